// The service's JSON endpoints. A call never throws: it gives an outcome with
// the HTTP status (0 when no answer came, timedOut telling why), the decoded
// body (undefined when it was empty) and whether a non-empty body was JSON.
// The readers below turn an outcome into what the page shows, or null.
import { isCompletion, isTask, userOf } from './records.js';

export const SLOW_ANSWER_MS = 300;
export const ANSWER_TIMEOUT_MS = 15000;

// fetch is the browser's fetch or a stand-in. progress.start() runs when an
// answer is slower than slowMs and progress.end() once it has come.
export function createClient({ fetch, progress, slowMs = SLOW_ANSWER_MS, timeoutMs = ANSWER_TIMEOUT_MS }) {
  const send = (method, path, body) => exchange({ fetch, progress, slowMs, timeoutMs }, method, path, body);
  return {
    login: (name, password) => send('POST', '/login', { name, password }),
    getTasks: () => send('GET', '/getTasks'),
    getHistory: () => send('GET', '/getHistory'),
    completeTask: (completion) => send('POST', '/completeTask', completion),
    addTask: (activity) => send('POST', '/addTask', activity),
  };
}

async function exchange({ fetch, progress, slowMs, timeoutMs }, method, path, body) {
  const controller = new AbortController();
  const timeout = setTimeout(() => controller.abort(), timeoutMs);
  let slow = false;
  const slowTimer = setTimeout(() => {
    slow = true;
    progress.start();
  }, slowMs);
  const options = { method, cache: 'no-store', signal: controller.signal };
  if (body !== undefined) {
    options.headers = { 'Content-Type': 'application/json' };
    options.body = JSON.stringify(body);
  }
  try {
    const response = await fetch(path, options);
    const text = await response.text();
    return { status: response.status, ...decodeBody(text) };
  } catch (error) {
    return { status: 0, timedOut: controller.signal.aborted, readable: false };
  } finally {
    clearTimeout(timeout);
    clearTimeout(slowTimer);
    if (slow) progress.end();
  }
}

function decodeBody(text) {
  if (text === '') return { data: undefined, readable: true };
  try {
    return { data: JSON.parse(text), readable: true };
  } catch (error) {
    return { data: undefined, readable: false };
  }
}

// The signed-in user of a login answer, or null.
export const readUser = (outcome) => (outcome.status === 200 ? userOf(outcome.data) : null);

// { items, complete } of a getTasks answer, or null when it carries no list.
export const readTasks = (outcome) => readList(outcome, 'tasks', isTask);

// { items, complete } of a getHistory answer, or null when it carries no list.
export const readHistory = (outcome) => readList(outcome, 'history', isCompletion);

// 200 carries {member: [...] | null}; 404 carries the bare list of the rows
// read before one that could not be read, so that list is incomplete.
function readList(outcome, member, isItem) {
  const { status, readable, data } = outcome;
  if (status === 200 && readable && data !== null && typeof data === 'object' && member in data) {
    const list = data[member];
    if (list === null) return { items: [], complete: true };
    if (Array.isArray(list)) return { items: list.filter(isItem), complete: true };
  }
  if (status === 404 && readable && (data === null || Array.isArray(data))) {
    return { items: (data || []).filter(isItem), complete: false };
  }
  return null;
}

// What went wrong, in words, for an outcome that is not the expected answer.
// action completes "Could not ...".
export function failureMessage(outcome, action) {
  return `Could not ${action}: ${failureReason(outcome)}`;
}

function failureReason(outcome) {
  switch (outcome.status) {
    case 0:
      return outcome.timedOut
        ? 'tally took too long to answer. Please try again in a moment.'
        : 'tally cannot be reached. Check your connection and that the service is running, then try again.';
    case 200:
      return 'tally sent an answer that the page cannot read.';
    case 304:
      return 'the database refused the change (304). Nothing was saved.';
    case 400:
      return 'tally did not accept the request (400 Bad Request). Nothing was saved.';
    case 404:
      return 'tally could not read all of its data (404).';
    case 500:
      return 'something went wrong inside tally (500). Please try again later.';
    default:
      return `tally gave an unexpected answer (status ${outcome.status}).`;
  }
}
