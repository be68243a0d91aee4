// Signing in and out: the one message of a failed login, who is shown once signed
// in, what the browser keeps of the session, and the keyboard path through it.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { browserAndFreshTally, demoUsers, openPage, screenshot, signIn, withoutFailedLoads } from './harness.js';

const fixture = browserAndFreshTally();

const focusedId = (page) => page.evaluate(() => document.activeElement?.id);

test('a wrong password shows one message; the right one shows the user until sign-out', async () => {
  const { page, problems } = await openPage(fixture.browser);
  await page.goto(fixture.service.url);
  await screenshot(page, 'sign-in');

  await signIn(page, 'sam', 'not-sams-password');
  const error = page.locator('#sign-in-error');
  await assert.doesNotReject(error.getByText('That name and password do not match').waitFor());
  assert.equal(await page.getByRole('alert').filter({ hasText: /\S/ }).count(), 1);
  assert.equal(await page.locator('#dashboard').isVisible(), false);
  assert.equal(await focusedId(page), 'sign-in-password');

  await signIn(page, 'sam');
  await page.getByRole('heading', { name: 'Hello, sam' }).waitFor();
  assert.equal(await page.locator('#account-name').textContent(), 'sam');
  assert.equal(await page.locator('#account-role').textContent(), 'player');
  assert.equal(await focusedId(page), 'greeting', 'focus moves to the greeting after sign-in');
  assert.equal(await error.textContent(), '');

  const stored = await page.evaluate(() => ({ ...sessionStorage }));
  assert.deepEqual(JSON.parse(stored['tally.session']), { uid: 2, name: 'sam', role: 'player' });
  const everythingStored = JSON.stringify(await page.evaluate(() => [{ ...sessionStorage }, { ...localStorage }]));
  assert.ok(!everythingStored.includes(demoUsers.sam.password), 'no password in the browser\'s storage');

  await page.reload();
  await page.getByRole('heading', { name: 'Hello, sam' }).waitFor();
  assert.equal(await page.locator('#account-role').textContent(), 'player');

  await page.getByRole('button', { name: 'Sign out' }).click();
  await page.getByRole('heading', { name: 'Welcome to tally' }).waitFor();
  assert.equal(await page.locator('#account').isVisible(), false);
  assert.equal(await focusedId(page), 'sign-in-name');
  assert.equal(await page.evaluate(() => sessionStorage.getItem('tally.session')), null);
  assert.deepEqual(withoutFailedLoads(problems), []);
});

test('an empty name or password is caught before anything is sent', async () => {
  const { page } = await openPage(fixture.browser);
  await page.goto(fixture.service.url);
  let logins = 0;
  page.on('request', (request) => {
    if (request.url().endsWith('/login')) logins += 1;
  });
  for (const [name, password, message, field] of [
    ['', 'x', 'Enter your name.', 'sign-in-name'],
    ['sam', '', 'Enter your password.', 'sign-in-password'],
  ]) {
    await signIn(page, name, password);
    await page.locator('#sign-in-error').getByText(message).waitFor();
    assert.equal(await focusedId(page), field);
    assert.equal(await page.locator(`#${field}`).getAttribute('aria-invalid'), 'true');
  }
  assert.equal(logins, 0);
});

test('the keyboard alone signs in and records an activity', async () => {
  const { page, problems } = await openPage(fixture.browser);
  await page.goto(fixture.service.url);
  await page.keyboard.press('Tab'); // the skip link
  await page.keyboard.press('Tab');
  assert.equal(await focusedId(page), 'sign-in-name');
  await page.keyboard.type('robin');
  await page.keyboard.press('Tab');
  await page.keyboard.type(demoUsers.robin.password);
  await page.keyboard.press('Enter');
  await page.getByRole('heading', { name: 'Hello, robin' }).waitFor();
  await page.locator('#catalogue .activity').first().waitFor();
  const totalBefore = Number(await page.locator('#stat-total').textContent());

  // From the greeting, Tab goes through the dashboard in reading order: the
  // refresh button comes first, then the first activity's button.
  await page.keyboard.press('Tab');
  assert.equal(await focusedId(page), 'refresh');
  await page.keyboard.press('Tab');
  const focusedName = await page.evaluate(() => document.activeElement.textContent);
  assert.equal(focusedName, 'Record Morning run');
  await page.keyboard.press('Enter');
  await page.getByRole('status').getByText('Recorded “Morning run”').waitFor();
  assert.equal(Number(await page.locator('#stat-total').textContent()), totalBefore + 10);
  assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Record Morning run',
    'the button keeps the focus after recording');
  assert.deepEqual(problems, []);
});
