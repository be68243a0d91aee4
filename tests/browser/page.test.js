// The page as a whole: it loads its own files only, a full visit leaves nothing
// on the console, and it fits a phone-sized screen, where a message over a
// button can be dismissed.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { browserAndFreshTally, dashboardLoaded, openPage, screenshot, signIn } from './harness.js';

const fixture = browserAndFreshTally();

test('a full visit loads only the service\'s own files and leaves no console error', async () => {
  const { page, problems } = await openPage(fixture.browser);
  const foreign = [];
  const failed = [];
  const origin = new URL(fixture.service.url).origin;
  page.on('request', (request) => {
    if (new URL(request.url()).origin !== origin) foreign.push(request.url());
  });
  page.on('response', (response) => {
    if (response.status() >= 400) failed.push(`${response.status()} ${response.url()}`);
  });
  await page.goto(fixture.service.url);
  assert.equal(await page.title(), 'tally');
  assert.ok(!(await page.content()).includes('{{'), 'the template comment is not in the page');
  assert.equal(await page.locator('#noscript-note').isVisible(), false, 'the script ran');

  await signIn(page, 'alex');
  await page.getByRole('heading', { name: 'Hello, alex' }).waitFor();
  await dashboardLoaded(page);
  await page.getByRole('button', { name: 'Record Read a chapter' }).click();
  await page.getByRole('status').getByText('Recorded “Read a chapter”').waitFor();
  await page.getByLabel('Activity name').fill('Feed the cat');
  await page.getByLabel('Points', { exact: true }).fill('2');
  await page.getByRole('button', { name: 'Add activity' }).click();
  await page.getByRole('button', { name: 'Record Feed the cat' }).waitFor();
  await page.getByText('Show the days as a table').click();
  await page.getByRole('button', { name: 'Refresh' }).click();
  await page.getByRole('status').getByText('Scores brought up to date').waitFor();
  await page.getByRole('button', { name: 'Sign out' }).click();
  await page.getByRole('heading', { name: 'Welcome to tally' }).waitFor();

  assert.deepEqual(foreign, [], 'no request leaves the service');
  assert.deepEqual(failed, []);
  assert.deepEqual(problems, []);
});

test('on a phone-sized screen the page fits the width and keeps the user in view', async () => {
  const { page, problems } = await openPage(fixture.browser, { viewport: { width: 375, height: 740 } });
  await page.goto(fixture.service.url);
  await screenshot(page, 'phone-sign-in');
  await signIn(page, 'sam');
  await page.locator('#chart svg rect.bar').first().waitFor();
  await screenshot(page, 'phone-dashboard');

  const widths = await page.evaluate(() => ({
    page: document.documentElement.scrollWidth,
    widest: Math.max(...[...document.querySelectorAll('main *, header *')]
      .map((node) => node.getBoundingClientRect().right)),
  }));
  assert.ok(widths.page <= 375, `the page is ${widths.page} px wide`);
  assert.ok(widths.widest <= 375, `an element reaches ${widths.widest} px`);
  for (const id of ['account-name', 'account-role', 'sign-out']) {
    assert.ok(await page.locator(`#${id}`).isVisible(), `${id} is shown on a phone`);
  }
  // Buttons stay big enough to tap.
  const small = await page.locator('#catalogue button').evaluateAll((buttons) =>
    buttons.filter((button) => button.getBoundingClientRect().height < 40).length);
  assert.equal(small, 0);
  assert.deepEqual(problems, []);
});

test('on a phone-sized screen the notice over the lowest Record button can be dismissed', async () => {
  const { page, problems } = await openPage(fixture.browser, { viewport: { width: 375, height: 740 } });
  await page.goto(fixture.service.url);
  await signIn(page, 'sam');
  const button = page.locator('#catalogue .activity').last().getByRole('button');
  await button.waitFor();
  // The button at the very bottom of the window, where the notice floats.
  await button.evaluate((node) => node.scrollIntoView({ block: 'end' }));
  await button.click();
  const notice = page.getByRole('status').getByText('Recorded “Help cook a meal”');
  await notice.waitFor();
  await screenshot(page, 'phone-notice');

  await page.getByRole('button', { name: 'Dismiss the notice' }).click();
  assert.equal(await page.locator('#notice').textContent(), '');
  assert.equal(await page.getByRole('button', { name: 'Dismiss the notice' }).count(), 0);
  const reachable = await button.evaluate((node) => {
    const box = node.getBoundingClientRect();
    return node.contains(document.elementFromPoint(box.x + box.width / 2, box.y + box.height / 2));
  });
  assert.ok(reachable, 'nothing covers the button once the notice is dismissed');
  // Well before the notice would have gone by itself.
  await button.click({ timeout: 2000 });
  await page.locator('#catalogue .activity').last().getByText('Done 2× today').waitFor();

  // Escape dismisses it too.
  await page.getByRole('status').getByText('Recorded “Help cook a meal”').waitFor();
  await page.keyboard.press('Escape');
  assert.equal(await page.locator('#notice').textContent(), '');
  assert.deepEqual(problems, []);
});
