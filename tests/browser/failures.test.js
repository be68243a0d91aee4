// Every failure answer of the service reaches the user as a clear message: a
// query that cannot run (500), an insert that fails (304), a body the service
// refuses (400), rows it cannot read (404), no service at all, and slow answers.
import assert from 'node:assert/strict';
import { after, afterEach, before, test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';
import { askService, dashboardLoaded, launchBrowser, openPage, runSql, signIn, startTally, withoutFailedLoads } from './harness.js';

let browser;
let service;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});
afterEach(async () => {
  await service?.dispose();
  service = null;
});

const alertText = (page) => page.locator('#alert').textContent();

test('without a history table: the scores fail to load (500) and recording fails (304)', async () => {
  service = await startTally({ prepare: (db) => runSql(db, 'DROP TABLE history;') });
  const { page, problems } = await openPage(browser);
  await page.goto(service.url);
  await signIn(page, 'sam');
  await page.getByRole('alert').getByText('Could not load the scores').waitFor();
  assert.equal(await alertText(page),
    'Could not load the scores: something went wrong inside tally (500). Please try again later.');
  // The catalogue still loads and is still usable.
  assert.equal(await page.locator('#catalogue .activity').count(), 8);

  await page.getByRole('button', { name: 'Record Morning run' }).click();
  await page.getByRole('alert').getByText('Could not record “Morning run”').waitFor();
  assert.equal(await alertText(page),
    'Could not record “Morning run”: the database refused the change (304). Nothing was saved.');
  assert.equal(await page.locator('#stat-total').textContent(), '–', 'no score is made up');
  assert.equal(await page.locator('#history-empty').textContent(), 'Your history is not available right now.');
  assert.equal(await page.locator('#notice').textContent(), '');

  await page.getByRole('button', { name: 'Dismiss the message' }).click();
  assert.equal(await alertText(page), '');
  assert.deepEqual(withoutFailedLoads(problems), []);
});

test('without an activities table: the catalogue fails to load (500) and adding fails (304)', async () => {
  service = await startTally({ prepare: (db) => runSql(db, 'DROP TABLE activities;') });
  const { page } = await openPage(browser);
  await page.goto(service.url);
  await signIn(page, 'alex');
  await page.getByRole('alert').getByText('Could not load the activities').waitFor();
  assert.equal(await alertText(page),
    'Could not load the activities: something went wrong inside tally (500). Please try again later.');
  assert.equal(await page.locator('#catalogue-empty').textContent(), 'The activities are not available right now.');
  // The scores do not depend on the catalogue; their activities go by number.
  assert.match(await page.locator('#history .history-name').first().textContent(), /^Activity #\d+/);

  await page.getByLabel('Activity name').fill('Swim');
  await page.getByLabel('Points', { exact: true }).fill('6');
  await page.getByRole('button', { name: 'Add activity' }).click();
  await page.getByRole('alert').getByText('Could not add “Swim”').waitFor();
  assert.equal(await alertText(page),
    'Could not add “Swim”: the database refused the change (304). Nothing was saved.');
});

test('without a users table, signing in fails with the service\'s 500', async () => {
  service = await startTally({ prepare: (db) => runSql(db, 'DROP TABLE users;') });
  const { page } = await openPage(browser);
  await page.goto(service.url);
  await signIn(page, 'sam');
  await page.locator('#sign-in-error').getByText('Could not sign in').waitFor();
  assert.equal(await page.locator('#sign-in-error').textContent(),
    'Could not sign in: something went wrong inside tally (500). Please try again later.');
  assert.equal(await page.locator('#dashboard').isVisible(), false);
});

test('an activity row that cannot be read: the rows before it are shown, with a warning (404)', async () => {
  // A copy of the table without its NOT NULL, so that a NULL name can be stored last.
  service = await startTally({
    prepare: (db) => runSql(db, `
      CREATE TABLE loose (id INTEGER PRIMARY KEY, name TEXT, points INTEGER);
      INSERT INTO loose SELECT * FROM activities;
      DROP TABLE activities;
      ALTER TABLE loose RENAME TO activities;
      INSERT INTO activities (name, points) VALUES (NULL, 2);`),
  });
  const { page } = await openPage(browser);
  await page.goto(service.url);
  await signIn(page, 'sam');
  await page.getByRole('alert').getByText('Some activities could not be read, so the list may be incomplete.').waitFor();
  assert.equal(await page.locator('#catalogue .activity').count(), 8);
});

test('a body the service refuses is reported as such (400)', async () => {
  service = await startTally();
  const { page } = await openPage(browser);
  await page.goto(service.url);
  await signIn(page, 'alex');
  await dashboardLoaded(page);
  // The page never sends fractional points; the request is changed on its way
  // so that the service itself gives its answer to one.
  await page.route('**/addTask', (route) => route.continue({ postData: '{"name":"Swim","points":1.5}' }));
  await page.getByLabel('Activity name').fill('Swim');
  await page.getByLabel('Points', { exact: true }).fill('2');
  await page.getByRole('button', { name: 'Add activity' }).click();
  await page.getByRole('alert').getByText('Could not add “Swim”').waitFor();
  assert.equal(await alertText(page),
    'Could not add “Swim”: tally did not accept the request (400 Bad Request). Nothing was saved.');
  assert.equal(await page.getByLabel('Activity name').inputValue(), 'Swim', 'the form keeps what was typed');
  assert.equal((await askService('/getTasks')).tasks.length, 8);
});

test('a service that has gone away is reported, and what was shown stays', async () => {
  service = await startTally();
  const { page, problems } = await openPage(browser);
  await page.goto(service.url);
  await signIn(page, 'sam');
  await dashboardLoaded(page);
  await service.stop();

  await page.getByRole('button', { name: 'Record Walk the dog' }).click();
  await page.getByRole('alert').getByText('Could not record “Walk the dog”').waitFor();
  assert.equal(await alertText(page), 'Could not record “Walk the dog”: tally cannot be reached. ' +
    'Check your connection and that the service is running, then try again.');
  await page.getByRole('button', { name: 'Refresh' }).click();
  await page.getByRole('alert').getByText('Could not load the activities: tally cannot be reached.').waitFor();
  assert.equal(await page.locator('#catalogue .activity').count(), 8, 'what was shown stays');
  assert.deepEqual(withoutFailedLoads(problems), []);
});

test('a slow answer shows that the page is working, then the result', async () => {
  service = await startTally();
  const { page } = await openPage(browser);
  await page.goto(service.url);
  await signIn(page, 'sam');
  await dashboardLoaded(page);
  let release;
  const held = new Promise((resolve) => {
    release = resolve;
  });
  await page.route('**/completeTask', async (route) => {
    await held;
    await route.continue();
  });

  const button = page.getByRole('button', { name: /Morning run$/ });
  await button.click();
  await page.locator('#progress').waitFor({ state: 'visible' });
  assert.equal(await button.locator('.button-label').textContent(), 'Saving…');
  assert.equal(await button.getAttribute('aria-disabled'), 'true');
  // A second click while the first is pending records nothing more.
  await button.click();
  await sleep(100);
  release();

  await page.getByRole('status').getByText('Recorded “Morning run”').waitFor();
  await page.locator('#progress').waitFor({ state: 'hidden' });
  assert.equal(await button.locator('.button-label').textContent(), 'Record');
  assert.equal(await button.getAttribute('aria-disabled'), null);
  const mine = (await askService('/getHistory')).history.filter((entry) => entry.uid === 2);
  assert.equal(mine.filter((entry) => Date.now() - Date.parse(entry.time) < 60000).length, 1);
});
