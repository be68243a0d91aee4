// Adding activities: an admin's form, checked before anything is sent, and no
// form at all for a player.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { askService, browserAndFreshTally, dashboardLoaded, openPage, screenshot, signIn } from './harness.js';

const fixture = browserAndFreshTally();

const catalogueNames = (page) => page.locator('#catalogue .activity-name').allTextContents();

test('an admin adds an activity and it appears in the catalogue', async () => {
  const { page, problems } = await openPage(fixture.browser);
  await page.goto(fixture.service.url);
  await signIn(page, 'alex');
  await page.getByRole('heading', { name: 'Add an activity' }).waitFor();
  await dashboardLoaded(page);
  await screenshot(page, 'admin-dashboard');
  const before = (await askService('/getTasks')).tasks;

  await page.getByLabel('Activity name').fill('  Water the plants  ');
  await page.getByLabel('Points', { exact: true }).fill('4');
  await page.getByRole('button', { name: 'Add activity' }).click();
  await page.getByRole('status').getByText('Added “Water the plants” (+4 points)').waitFor();

  const after = (await askService('/getTasks')).tasks;
  assert.equal(after.length, before.length + 1);
  const added = after.at(-1);
  assert.equal(added.name, 'Water the plants', 'the name is sent trimmed');
  assert.equal(added.points, 4);

  const item = page.locator(`#catalogue .activity[data-tid="${added.tid}"]`);
  await item.waitFor();
  assert.equal(await item.locator('.activity-name').textContent(), 'Water the plants');
  assert.equal(await item.locator('.points').textContent(), '+4 points');
  assert.deepEqual(await catalogueNames(page), after.map((task) => task.name));
  assert.equal(await page.getByLabel('Activity name').inputValue(), '', 'the form is cleared');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'add-name');

  // The new activity can be recorded at once, for its own tid and points.
  await item.getByRole('button', { name: 'Record Water the plants' }).click();
  await page.getByRole('status').getByText('Recorded “Water the plants”').waitFor();
  const last = (await askService('/getHistory')).history.at(-1);
  assert.deepEqual([last.uid, last.tid, last.pointsGained], [1, added.tid, 4]);
  assert.deepEqual(problems, []);
});

test('the add form refuses a missing name, a duplicate and points that are not a whole number', async () => {
  const { page } = await openPage(fixture.browser);
  await page.goto(fixture.service.url);
  await signIn(page, 'alex');
  await dashboardLoaded(page);
  let sent = 0;
  page.on('request', (request) => {
    if (request.url().endsWith('/addTask')) sent += 1;
  });
  const pointsError = 'Points must be a whole number from 1 to 10000.';
  for (const [name, points, field, message] of [
    ['   ', '5', 'add-name', 'Give the activity a name.'],
    ['morning RUN', '5', 'add-name', 'There is already an activity called “morning RUN”.'],
    ['Swim', '', 'add-points', pointsError],
    ['Swim', '1.5', 'add-points', pointsError],
    ['Swim', '1e3', 'add-points', pointsError],
    ['Swim', 'five', 'add-points', pointsError],
    ['Swim', '-3', 'add-points', pointsError],
    ['Swim', '0', 'add-points', pointsError],
    ['Swim', '10001', 'add-points', pointsError],
  ]) {
    await page.getByLabel('Activity name').fill(name);
    await page.getByLabel('Points', { exact: true }).fill(points);
    await page.getByRole('button', { name: 'Add activity' }).click();
    const error = page.locator(`#${field}-error`);
    assert.equal(await error.textContent(), message, `${name} / ${points}`);
    assert.equal(await page.locator(`#${field}`).getAttribute('aria-invalid'), 'true');
    assert.equal(await page.evaluate(() => document.activeElement.id), field);
  }
  assert.equal(sent, 0, 'nothing invalid reaches the service');
  assert.equal((await askService('/getTasks')).tasks.length, 8);
});

test('a player sees no form to add an activity', async () => {
  const { page } = await openPage(fixture.browser);
  await page.goto(fixture.service.url);
  await signIn(page, 'sam');
  await page.locator('#catalogue .activity').first().waitFor();
  assert.equal(await page.getByRole('heading', { name: 'Add an activity' }).count(), 0);
  assert.equal(await page.getByRole('button', { name: 'Add activity' }).count(), 0);
  assert.equal(await page.locator('#add-card').isVisible(), false);

  // Nor does it linger after an admin signs out and a player signs in.
  await page.getByRole('button', { name: 'Sign out' }).click();
  await signIn(page, 'alex');
  await page.getByRole('heading', { name: 'Add an activity' }).waitFor();
  await page.getByRole('button', { name: 'Sign out' }).click();
  await signIn(page, 'robin');
  await page.getByRole('heading', { name: 'Hello, robin' }).waitFor();
  assert.equal(await page.locator('#add-card').isVisible(), false);
});
