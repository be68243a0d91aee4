// The signed-in user's scores: recording a completion, the history, the total,
// the leaderboard with the names this browser knows, and the chart of the last
// four weeks, each checked against what the service itself holds.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  askService, browserAndFreshTally, demoUsers, openPage, runSql, screenshot, signIn, startTally, utcDay,
} from './harness.js';

const fixture = browserAndFreshTally();

const totalOf = (history, uid) =>
  history.filter((entry) => entry.uid === uid).reduce((sum, entry) => sum + entry.pointsGained, 0);

async function leaderboardRows(page) {
  return page.locator('#leaderboard .leader').evaluateAll((items) => items.map((item) => ({
    uid: Number(item.dataset.uid),
    name: item.querySelector('.leader-name').firstChild.textContent,
    score: item.querySelector('.leader-score').textContent,
  })));
}

test('recording an activity updates the history, the total and the leaderboard', async () => {
  const { page, problems } = await openPage(fixture.browser);
  await page.goto(fixture.service.url);
  await signIn(page, 'sam');
  await page.locator('#catalogue .activity').first().waitFor();
  const before = (await askService('/getHistory')).history;
  const samBefore = totalOf(before, demoUsers.sam.uid);
  await page.locator('#stat-total').getByText(String(samBefore), { exact: true }).waitFor();
  await screenshot(page, 'player-dashboard');

  const clickedAt = Date.now();
  await page.getByRole('button', { name: 'Record Practise piano' }).click();
  await page.getByRole('status').getByText('Recorded “Practise piano”: +8 points.').waitFor();

  const afterRecording = (await askService('/getHistory')).history;
  assert.equal(afterRecording.length, before.length + 1);
  const added = afterRecording.at(-1);
  assert.equal(added.uid, demoUsers.sam.uid);
  assert.equal(added.tid, 3);
  assert.equal(added.pointsGained, 8);
  assert.match(added.time, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
  assert.ok(Math.abs(Date.parse(added.time) - clickedAt) < 60000, `time ${added.time} is now`);

  await page.locator('#stat-total').getByText(String(samBefore + 8), { exact: true }).waitFor();
  const newest = page.locator('#history .history-entry').first();
  assert.equal(await newest.locator('.history-name').textContent(), 'Practise piano');
  assert.equal(await newest.locator('.points').textContent(), '+8');
  assert.match(await newest.locator('.history-time').textContent(), /^Today at /);
  assert.equal(await page.locator('.activity[data-tid="3"] .done-today').textContent(), 'Done today');

  const rows = await leaderboardRows(page);
  const sam = rows.find((row) => row.uid === demoUsers.sam.uid);
  assert.equal(sam.score, `${samBefore + 8} points`);
  assert.equal(await page.locator('#leaderboard .is-you').getAttribute('data-uid'), '2');
  assert.deepEqual(problems, []);
});

test('the leaderboard ranks every user by total and names those who signed in here', async () => {
  const { page } = await openPage(fixture.browser);
  await page.goto(fixture.service.url);
  // robin signs in on this browser first, so this browser knows robin's name.
  await signIn(page, 'robin');
  await page.getByRole('heading', { name: 'Hello, robin' }).waitFor();
  await page.getByRole('button', { name: 'Sign out' }).click();
  await signIn(page, 'sam');
  await page.getByRole('heading', { name: 'Hello, sam' }).waitFor();

  const history = (await askService('/getHistory')).history;
  const uids = [...new Set(history.map((entry) => entry.uid))];
  const expected = uids.map((uid) => ({ uid, points: totalOf(history, uid) }))
    .sort((a, b) => b.points - a.points);
  const names = { 1: 'Player #1', 2: 'sam', 3: 'robin' };
  await page.locator('#leaderboard .leader').nth(expected.length - 1).waitFor();
  assert.deepEqual(await leaderboardRows(page), expected.map(({ uid, points }) =>
    ({ uid, name: names[uid], score: `${points} points` })));
});

test('the chart has one bar for each of the last 28 days with points, and a text alternative', async () => {
  const { page, problems } = await openPage(fixture.browser);
  await page.goto(fixture.service.url);
  await signIn(page, 'sam');
  await page.locator('#chart svg rect.bar').first().waitFor();

  const history = (await askService('/getHistory')).history;
  const today = new Date();
  const firstDay = utcDay(Date.UTC(today.getUTCFullYear(), today.getUTCMonth(), today.getUTCDate() - 27));
  const perDay = new Map();
  for (const entry of history) {
    const day = utcDay(entry.time);
    if (entry.uid === demoUsers.sam.uid && day >= firstDay && day <= utcDay(today)) {
      perDay.set(day, (perDay.get(day) || 0) + entry.pointsGained);
    }
  }
  assert.ok(perDay.size >= 10, 'the demo history gives sam points on many of the last days');

  const bars = await page.locator('#chart svg rect.bar').evaluateAll((rects) => rects.map((rect) => [
    rect.dataset.day, Number(rect.dataset.points), Number(rect.getAttribute('height')),
  ]));
  assert.deepEqual(new Map(bars.map(([day, points]) => [day, points])), perDay);
  // Taller bars for more points.
  const byPoints = bars.slice().sort((a, b) => a[1] - b[1]);
  for (let i = 1; i < byPoints.length; i += 1) {
    if (byPoints[i][1] > byPoints[i - 1][1]) assert.ok(byPoints[i][2] > byPoints[i - 1][2]);
  }

  const svg = page.locator('#chart svg');
  assert.equal(await svg.getAttribute('role'), 'img');
  const total = [...perDay.values()].reduce((sum, points) => sum + points, 0);
  assert.match(await svg.locator('desc').textContent(), new RegExp(`^${total} points on ${perDay.size} of the last 28 days`));
  assert.equal(await page.locator('#chart-rows tr').count(), perDay.size);

  // Recording adds today's bar (or makes it taller).
  const todayBefore = perDay.get(utcDay(today)) || 0;
  await page.getByRole('button', { name: 'Record Morning run' }).click();
  await page.locator(`#chart rect.bar.is-today[data-points="${todayBefore + 10}"]`).waitFor();
  assert.deepEqual(problems, []);
});

test('the chart\'s scale counts in whole numbers, and a completion of another year shows its year', async () => {
  // robin's best day gets 8 + 15 = 23 points, a scale whose half would be 12.5;
  // and one completion is years old.
  await fixture.service.dispose();
  fixture.service = await startTally({
    prepare: (db) => runSql(db, `INSERT INTO history (uid, taskid, time, pointsGained) VALUES
      (3, 3, strftime('%Y-%m-%dT%H:%M:%SZ', 'now', 'start of day', '-4 days', '+600 minutes'), 15),
      (3, 2, '2023-03-14T09:30:00Z', 5);`),
  });
  const { page, problems } = await openPage(fixture.browser);
  await page.goto(fixture.service.url);
  await signIn(page, 'robin');
  await page.locator('#chart rect.bar[data-points="23"]').waitFor();
  const marks = await page.locator('#chart svg line.grid-line + text.axis-label').allTextContents();
  assert.deepEqual(marks, ['0', '10', '20', '30']);

  await page.getByRole('button', { name: /^Show all/ }).click();
  const times = await page.locator('#history .history-time').allTextContents();
  assert.equal(times.at(-1), 'Tue, Mar 14, 2023 at 09:30 AM');
  const thisYear = String(new Date().getUTCFullYear());
  const history = (await askService('/getHistory')).history.filter((entry) => entry.uid === demoUsers.robin.uid);
  const ofThisYear = history.filter((entry) => entry.time.startsWith(thisYear)).length;
  assert.equal(times.filter((text) => !/\b\d{4}\b/.test(text)).length, ofThisYear,
    'only the days of another year say their year');
  assert.deepEqual(problems, []);
});
