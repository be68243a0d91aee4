// Scores worked out from the history: the service keeps completions only, so
// totals, streaks and ranks are the page's own sums. `now` is passed in.
import { dayKey, lastDays, parseTime } from './dates.js';

const numberFormat = new Intl.NumberFormat();

export const numberText = (value) => numberFormat.format(value);

// "+8", "0", "-3": points gained.
export const pointsText = (points) => `${points > 0 ? '+' : ''}${numberText(points)}`;

export const pointsWord = (points) => (Math.abs(points) === 1 ? 'point' : 'points');

// Day key to the points of that day; entries whose time cannot be read count
// for no day.
export function pointsByDay(entries) {
  const byDay = new Map();
  for (const entry of entries) {
    const time = parseTime(entry.time);
    if (time === null) continue;
    const key = dayKey(time);
    byDay.set(key, (byDay.get(key) || 0) + entry.pointsGained);
  }
  return byDay;
}

const pointsOn = (byDay, date) => byDay.get(dayKey(date)) || 0;

// Days in a row with points, ending today, or ending yesterday while today has
// none yet: the streak is still alive until the day is over.
export function streak(byDay, now) {
  const days = lastDays(366, now).reverse();
  const start = pointsOn(byDay, days[0]) > 0 ? 0 : 1;
  let count = 0;
  for (let i = start; i < days.length && pointsOn(byDay, days[i]) > 0; i += 1) count += 1;
  return count;
}

// The stat tiles of one user's own completions.
export function personalScores(entries, now) {
  const byDay = pointsByDay(entries);
  return {
    byDay,
    total: entries.reduce((sum, entry) => sum + entry.pointsGained, 0),
    week: lastDays(7, now).reduce((sum, day) => sum + pointsOn(byDay, day), 0),
    today: pointsOn(byDay, now),
    streak: streak(byDay, now),
  };
}

// Every user with a completion, and the user `youUid` even without one, by
// total points: { uid, name, points, count, rank }. Equal totals share a rank;
// within it names, then numbers, give the order.
export function leaderboard(history, youUid, nameOf) {
  const totals = new Map([[youUid, { points: 0, count: 0 }]]);
  for (const entry of history) {
    const total = totals.get(entry.uid) || { points: 0, count: 0 };
    total.points += entry.pointsGained;
    total.count += 1;
    totals.set(entry.uid, total);
  }
  const rows = [...totals].map(([uid, total]) => ({ uid, name: nameOf(uid), ...total }));
  rows.sort((a, b) => b.points - a.points || a.name.localeCompare(b.name) || a.uid - b.uid);
  rows.forEach((row, i) => {
    row.rank = i > 0 && rows[i - 1].points === row.points ? rows[i - 1].rank : i + 1;
  });
  return rows;
}

// Activity number to how often it was done on the day of `now`.
export function doneToday(entries, now) {
  const today = dayKey(now);
  const counts = new Map();
  for (const entry of entries) {
    const time = parseTime(entry.time);
    if (time !== null && dayKey(time) === today) counts.set(entry.tid, (counts.get(entry.tid) || 0) + 1);
  }
  return counts;
}

// [{ entry, time }] newest first; entries whose time cannot be read (time is
// null) go last, in the order they were recorded.
export function newestFirst(entries) {
  const ordered = entries.map((entry, index) => ({ entry, index, time: parseTime(entry.time) }));
  ordered.sort((a, b) => {
    if (a.time && b.time) return b.time - a.time || b.index - a.index;
    if (a.time || b.time) return a.time ? -1 : 1;
    return a.index - b.index;
  });
  return ordered.map(({ entry, time }) => ({ entry, time }));
}
