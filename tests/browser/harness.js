// What every browser test needs: a tally of its own in a temporary directory
// (a copy of ./frontend and a fresh demo database), Debian's chromium driven by
// playwright-core, and a page that records what the browser reports as errors.
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { after, afterEach, before, beforeEach } from 'node:test';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
const repository = path.resolve(here, '../..');
const tallyBinary = path.resolve(here, process.env.TALLY_BINARY || '../../build/tally');

// tally always listens on port 8080; the tests therefore run one at a time
// (run.sh gives them a network namespace of their own as root).
const port = 8080;
export const serviceUrl = `http://127.0.0.1:${port}`;
export const outputDir = path.join(here, 'output');

export const demoUsers = {
  alex: { uid: 1, password: 'alex-demo', role: 'admin' },
  sam: { uid: 2, password: 'sam-demo', role: 'player' },
  robin: { uid: 3, password: 'robin-demo', role: 'player' },
};

function canConnect() {
  return new Promise((resolve) => {
    const socket = net.connect(port, '127.0.0.1');
    socket.once('connect', () => {
      socket.destroy();
      resolve(true);
    });
    socket.once('error', () => resolve(false));
  });
}

async function waitUntil(condition, what, timeoutMs) {
  const deadline = Date.now() + timeoutMs;
  while (!(await condition())) {
    if (Date.now() > deadline) throw new Error(`timed out after ${timeoutMs} ms waiting for ${what}`);
    await sleep(50);
  }
}

// Runs SQL on a database file with the sqlite3 tool.
export function runSql(databaseFile, sql) {
  execFileSync('sqlite3', [databaseFile], { input: sql });
}

// Starts build/tally in a fresh directory and waits until it listens.
// prepare(databaseFile) may change the demo database before the start.
export async function startTally({ prepare } = {}) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tally-browser-'));
  fs.cpSync(path.join(repository, 'frontend'), path.join(dir, 'frontend'), { recursive: true });
  const databaseFile = path.join(dir, 'database', 'data.db');
  execFileSync('bash', [path.join(repository, 'scripts', 'make-demo-database.sh'), databaseFile],
    { stdio: 'ignore' });
  if (prepare) prepare(databaseFile);

  const logFile = path.join(dir, 'tally.log');
  const readLog = () => (fs.existsSync(logFile) ? fs.readFileSync(logFile, 'utf8') : '');
  // tally exits with status 1 when it cannot listen: another program took the
  // port between the check and the start. That is worth another try, for a
  // while; any other exit is not.
  const deadline = Date.now() + 60000;
  let started;
  for (;;) {
    await waitUntil(async () => !(await canConnect()), `port ${port} to be free`, 30000);
    started = await spawnTally(dir, logFile);
    if (started.ok) break;
    if (started.exited().code !== 1 || Date.now() > deadline) {
      const failure = `tally stopped at start-up (${JSON.stringify(started.exited())}):\n${readLog()}`;
      fs.rmSync(dir, { recursive: true, force: true });
      throw new Error(failure);
    }
    await sleep(500);
  }
  const { child, exit, exited } = started;

  const service = {
    dir,
    databaseFile,
    url: `${serviceUrl}/`,
    log: readLog,
    async stop() {
      if (exited() === null) {
        child.kill('SIGTERM');
        const late = setTimeout(() => child.kill('SIGKILL'), 5000);
        await exit;
        clearTimeout(late);
      }
    },
    async dispose() {
      await service.stop();
      fs.rmSync(dir, { recursive: true, force: true });
    },
  };
  return service;
}

// Starts tally and waits until it listens, or until it exits.
async function spawnTally(dir, logFile) {
  const log = fs.openSync(logFile, 'a');
  const child = spawn(tallyBinary, [], { cwd: dir, stdio: ['ignore', log, log] });
  fs.closeSync(log);
  let exited = null;
  const exit = new Promise((resolve) => {
    child.once('exit', (code, signal) => {
      exited = { code, signal };
      resolve();
    });
    child.once('error', (error) => {
      exited = { error: error.message };
      resolve();
    });
  });
  try {
    await waitUntil(async () => exited !== null || (await canConnect()), 'tally to listen', 15000);
    // A connection may reach another server that holds the port: ours must
    // still be running a moment later.
    await sleep(100);
  } catch (error) {
    child.kill('SIGKILL');
    throw error;
  }
  return { ok: exited === null, child, exit, exited: () => exited };
}

// Asks the service directly, as a second client beside the page.
export async function askService(pathName) {
  const response = await fetch(`${serviceUrl}${pathName}`);
  return response.json();
}

function findOnPath(names) {
  for (const dir of (process.env.PATH || '').split(path.delimiter)) {
    for (const name of names) {
      const candidate = path.join(dir, name);
      try {
        fs.accessSync(candidate, fs.constants.X_OK);
        return candidate;
      } catch {
        // not here
      }
    }
  }
  return null;
}

// Debian's chromium, or the browser named by TALLY_CHROMIUM.
export function chromiumExecutable() {
  const found = process.env.TALLY_CHROMIUM ||
    findOnPath(['chromium', 'chromium-browser', 'google-chrome', 'google-chrome-stable']);
  if (!found) throw new Error('no chromium found: install Debian\'s chromium or set TALLY_CHROMIUM');
  return found;
}

// The hooks most test files share: one chromium for the whole file and a
// fresh tally for each test. Read `fixture.browser` and `fixture.service`
// inside a test.
export function browserAndFreshTally() {
  const fixture = { browser: null, service: null };
  before(async () => {
    fixture.browser = await launchBrowser();
  });
  after(async () => {
    await fixture.browser?.close();
  });
  beforeEach(async () => {
    fixture.service = await startTally();
  });
  afterEach(async () => {
    await fixture.service?.dispose();
  });
  return fixture;
}

export function launchBrowser() {
  const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync'];
  // Chromium refuses to start as root with its sandbox on.
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  return chromium.launch({ executablePath: chromiumExecutable(), args });
}

// A page in a context of its own (fresh storage), in UTC so that the tests can
// work out the days of the chart; problems lists every console error and
// uncaught exception the page had.
export async function openPage(browser, options = {}) {
  const context = await browser.newContext({
    viewport: options.viewport || { width: 1280, height: 900 },
    timezoneId: 'UTC',
    locale: 'en-US',
    reducedMotion: 'reduce',
  });
  const page = await context.newPage();
  const problems = [];
  page.on('console', (message) => {
    if (message.type() === 'error') problems.push(`console: ${message.text()}`);
  });
  page.on('pageerror', (error) => problems.push(`exception: ${error.message}`));
  return { context, page, problems };
}

// The browser reports a failure answer of fetch on the console by itself; the
// tests of failure answers leave those lines out, and nothing else.
export const withoutFailedLoads = (problems) =>
  problems.filter((line) => !/^console: Failed to load resource/.test(line));

export async function signIn(page, name, password = demoUsers[name].password) {
  await page.getByLabel('Name', { exact: true }).fill(name);
  await page.getByLabel('Password').fill(password);
  await page.getByRole('button', { name: 'Sign in' }).click();
}

// Waits until the dashboard shows its activities and none of its cards is
// loading any more. Until then an answer may still draw the page again (the
// scores, the chart, what was done today), and a redraw that moves a button
// between the press and the release of a click takes the click away.
export async function dashboardLoaded(page) {
  await page.locator('#catalogue .activity').first().waitFor();
  await page.locator('#dashboard .card[aria-busy="true"]').first().waitFor({ state: 'detached' });
}

export async function screenshot(page, name) {
  fs.mkdirSync(outputDir, { recursive: true });
  await page.screenshot({ path: path.join(outputDir, `${name}.png`), fullPage: true });
}

// The day of a time, in UTC (the page's time zone in these tests).
export const utcDay = (time) => new Date(time).toISOString().slice(0, 10);
