// Scores worked out from completions: days, streaks, the stat tiles, the
// leaderboard, what was done today and the history's order. Times are made
// with local constructors, so that the tests hold in any time zone.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  doneToday, leaderboard, newestFirst, personalScores, pointsByDay, pointsText, pointsWord, streak,
} from '../../frontend/scores.js';

const now = new Date(2027, 0, 3, 9, 0);
// A completion `daysAgo` days before now's day, at the given hour.
const done = (daysAgo, points, { uid = 2, tid = 1, hour = 8 } = {}) => ({
  uid, tid, pointsGained: points, time: new Date(2027, 0, 3 - daysAgo, hour).toISOString(),
});

test('points add up per local day; a time that cannot be read counts for no day', () => {
  const byDay = pointsByDay([
    done(0, 5, { hour: 0 }), done(0, 3, { hour: 23 }), done(1, 4), done(5, -2), done(5, 2),
    { uid: 2, tid: 1, pointsGained: 100, time: 'sometime' },
  ]);
  assert.deepEqual([...byDay], [['2027-01-03', 8], ['2027-01-02', 4], ['2026-12-29', 0]]);
});

test('a streak counts days in a row with points, up to today or, while today has none, yesterday', () => {
  for (const [daysWithPoints, expected] of [
    [[0, 1, 2], 3],
    [[1, 2, 3], 3],
    [[0, 2, 3], 1],
    [[2, 3], 0],
    [[], 0],
    [[0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14], 15], // across the turn of the year
  ]) {
    const byDay = pointsByDay(daysWithPoints.map((daysAgo) => done(daysAgo, 5)));
    assert.equal(streak(byDay, now), expected, `points ${daysWithPoints} days ago`);
  }
  // A day whose points cancel out breaks the streak.
  assert.equal(streak(pointsByDay([done(0, 5), done(1, 3), done(1, -3), done(2, 5)]), now), 1);
});

test('the stat tiles: the total of all, the last seven days with today, and today', () => {
  const scores = personalScores([done(0, 5), done(0, 2), done(6, 10), done(7, 100), done(400, 1000)], now);
  assert.equal(scores.total, 1117);
  assert.equal(scores.week, 17, 'six days ago is in the week, seven is not');
  assert.equal(scores.today, 7);
  assert.equal(scores.streak, 1);
  assert.deepEqual(personalScores([], now), { byDay: new Map(), total: 0, week: 0, today: 0, streak: 0 });
});

test('the leaderboard ranks by total, equal totals share a rank, and the viewer is always on it', () => {
  const names = new Map([[1, 'alex'], [2, 'sam'], [3, 'robin'], [4, 'kim']]);
  const history = [
    done(1, 10, { uid: 1 }), done(2, 5, { uid: 3 }), done(3, 5, { uid: 3 }),
    done(1, 10, { uid: 4 }), done(1, 4, { uid: 2 }),
  ];
  const rows = leaderboard(history, 5, (uid) => names.get(uid) || `Player #${uid}`);
  assert.deepEqual(rows.map(({ uid, name, points, count, rank }) => [uid, name, points, count, rank]), [
    [1, 'alex', 10, 1, 1],
    [4, 'kim', 10, 1, 1],
    [3, 'robin', 10, 2, 1],
    [2, 'sam', 4, 1, 4],
    [5, 'Player #5', 0, 0, 5],
  ]);
  // Equal names too: the lower number first.
  const twins = leaderboard([done(0, 3, { uid: 9 }), done(0, 3, { uid: 8 })], 8, () => 'Player');
  assert.deepEqual(twins.map((row) => [row.uid, row.rank]), [[8, 1], [9, 1]]);
});

test('done today counts each activity\'s completions of the day of now', () => {
  const counts = doneToday([
    done(0, 5, { tid: 1 }), done(0, 5, { tid: 1, hour: 0 }), done(0, 3, { tid: 2 }), done(1, 5, { tid: 3, hour: 23 }),
    { uid: 2, tid: 4, pointsGained: 1, time: '' },
  ], now);
  assert.deepEqual([...counts], [[1, 2], [2, 1]]);
});

test('the history is newest first; equal times keep the later recorded first; unreadable times go last', () => {
  const entries = [
    { tid: 1, time: '2027-01-01T08:00:00Z' },
    { tid: 2, time: 'garbled' },
    { tid: 3, time: '2027-01-02T08:00:00Z' },
    { tid: 4, time: '2027-01-01T08:00:00Z' },
    { tid: 5, time: '' },
  ];
  const ordered = newestFirst(entries);
  assert.deepEqual(ordered.map(({ entry }) => entry.tid), [3, 4, 1, 2, 5]);
  assert.equal(ordered[0].time.toISOString(), '2027-01-02T08:00:00.000Z');
  assert.equal(ordered.at(-1).time, null);
});

test('points read with their sign and their word', () => {
  for (const [points, text, word] of [[8, '+8', 'points'], [1, '+1', 'point'], [0, '0', 'points'],
    [-1, '-1', 'point'], [-3, '-3', 'points']]) {
    assert.deepEqual([pointsText(points), pointsWord(points)], [text, word]);
  }
  assert.match(pointsText(12000), /^\+12.000$/, 'large numbers are grouped');
});
