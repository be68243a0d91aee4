// The service's endpoints as the page calls them, and how their answers are read.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { createClient, failureMessage, readHistory, readTasks, readUser } from '../../frontend/api.js';

// A fetch stand-in that records its requests and answers with `answer(path,
// options)`: a Response, or a promise of one.
function fakeFetch(answer) {
  const requests = [];
  const fetch = (path, options) => {
    requests.push({ path, ...options, body: options.body === undefined ? undefined : JSON.parse(options.body) });
    return answer(path, options);
  };
  return { fetch, requests };
}

// The progress calls in order, and `started`, a promise kept at the first start.
function watchedProgress() {
  const events = [];
  let markStarted;
  const started = new Promise((resolve) => {
    markStarted = resolve;
  });
  const start = () => {
    events.push('start');
    markStarted();
  };
  return { events, started, progress: { start, end: () => events.push('end') } };
}

const client = (fetch, options = {}) => createClient({ fetch, progress: watchedProgress().progress, ...options });

describe('calls', () => {
  test('each call sends its method, path and JSON body, and never a cached answer', async () => {
    const { fetch, requests } = fakeFetch(() => new Response('{}'));
    const api = client(fetch);
    const completion = { uid: 2, tid: 3, time: '2026-12-20T07:30:00.000Z', pointsGained: 8 };
    await api.login('sam', 'pw');
    await api.getTasks();
    await api.getHistory();
    await api.completeTask(completion);
    await api.addTask({ name: 'Swim', points: 6 });
    assert.deepEqual(requests.map(({ method, path, body, cache }) => [method, path, body, cache]), [
      ['POST', '/login', { name: 'sam', password: 'pw' }, 'no-store'],
      ['GET', '/getTasks', undefined, 'no-store'],
      ['GET', '/getHistory', undefined, 'no-store'],
      ['POST', '/completeTask', completion, 'no-store'],
      ['POST', '/addTask', { name: 'Swim', points: 6 }, 'no-store'],
    ]);
    for (const request of requests) {
      assert.deepEqual(request.headers, request.method === 'POST' ? { 'Content-Type': 'application/json' } : undefined);
    }
  });

  test('an outcome carries the status and the body, read as JSON where it is JSON', async () => {
    for (const [status, body, expected] of [
      [200, '{"tasks":null}', { status: 200, data: { tasks: null }, readable: true }],
      [200, '', { status: 200, data: undefined, readable: true }],
      [500, '', { status: 500, data: undefined, readable: true }],
      [200, '<html>', { status: 200, data: undefined, readable: false }],
      [404, '[{"tid":1}]', { status: 404, data: [{ tid: 1 }], readable: true }],
    ]) {
      const { fetch } = fakeFetch(() => new Response(body, { status }));
      assert.deepEqual(await client(fetch).getTasks(), expected, `${status} ${body}`);
    }
  });

  test('no answer gives status 0, and tells a timeout from a connection that failed', async () => {
    const refused = fakeFetch(() => Promise.reject(new TypeError('Failed to fetch')));
    assert.deepEqual(await client(refused.fetch).getTasks(), { status: 0, timedOut: false, readable: false });

    const hanging = fakeFetch((path, { signal }) => new Promise((resolve, reject) => {
      signal.addEventListener('abort', () => reject(signal.reason));
    }));
    assert.deepEqual(await client(hanging.fetch, { timeoutMs: 30 }).getTasks(),
      { status: 0, timedOut: true, readable: false });
  });

  // A progress that never starts holds the slow answers back: the time limit fails the test then.
  test('a slow answer starts the progress once and ends it when it comes; a fast one leaves it alone', { timeout: 10000 }, async () => {
    // An answer that is there at once, with time to spare before slowMs.
    const fast = watchedProgress();
    await createClient({ fetch: fakeFetch(() => new Response('{}')).fetch, progress: fast.progress, slowMs: 10000 })
      .getTasks();
    assert.deepEqual(fast.events, [], 'an answer at once');
    // Answers that come, or fail, only once the progress has started.
    for (const [what, answer] of [['an answer', () => new Response('{}')], ['no answer at all', () => Promise.reject(new Error('gone'))]]) {
      const { events, started, progress } = watchedProgress();
      await createClient({ fetch: () => started.then(answer), progress, slowMs: 20 }).getHistory();
      assert.deepEqual(events, ['start', 'end'], what);
    }
  });
});

describe('readers', () => {
  const task = { tid: 1, name: 'Morning run', points: 10 };
  const completion = { uid: 2, tid: 1, time: '2026-12-20T07:30:00Z', pointsGained: 10 };
  const ok = (data) => ({ status: 200, data, readable: true });

  test('a list answer gives its well-formed items, and says whether the list is complete', () => {
    for (const [read, member, item] of [[readTasks, 'tasks', task], [readHistory, 'history', completion]]) {
      for (const [outcome, expected] of [
        [ok({ [member]: [item, item] }), { items: [item, item], complete: true }],
        [ok({ [member]: null }), { items: [], complete: true }],
        [ok({ [member]: [item, { ...item, tid: 'x' }, null] }), { items: [item], complete: true }],
        // 404: the rows read before one that could not be read.
        [{ status: 404, data: [item], readable: true }, { items: [item], complete: false }],
        [{ status: 404, data: null, readable: true }, { items: [], complete: false }],
        [ok({}), null],
        [ok({ [member]: 'many' }), null],
        [ok(null), null],
        [ok([item]), null],
        [{ status: 200, data: undefined, readable: false }, null],
        [{ status: 404, data: { [member]: [item] }, readable: true }, null],
        [{ status: 500, data: undefined, readable: true }, null],
        [{ status: 0, timedOut: false, readable: false }, null],
      ]) {
        assert.deepEqual(read(outcome), expected, `${read.name} of ${JSON.stringify(outcome)}`);
      }
    }
  });

  test('a login answer gives the user only when it is a 200 with a user in it', () => {
    const user = { uid: 2, name: 'sam', role: 'player' };
    assert.deepEqual(readUser(ok({ ...user, token: 'x' })), user);
    assert.equal(readUser({ status: 404, data: user, readable: true }), null);
    assert.equal(readUser(ok({ uid: 2, name: 'sam' })), null);
    assert.equal(readUser({ status: 200, data: undefined, readable: false }), null);
  });

  test('a failure is told in words that name the action and what went wrong', () => {
    for (const [outcome, reason] of [
      [{ status: 0, timedOut: true }, 'tally took too long to answer. Please try again in a moment.'],
      [{ status: 0, timedOut: false }, 'tally cannot be reached. Check your connection and that the service is running, then try again.'],
      [{ status: 200 }, 'tally sent an answer that the page cannot read.'],
      [{ status: 304 }, 'the database refused the change (304). Nothing was saved.'],
      [{ status: 400 }, 'tally did not accept the request (400 Bad Request). Nothing was saved.'],
      [{ status: 404 }, 'tally could not read all of its data (404).'],
      [{ status: 500 }, 'something went wrong inside tally (500). Please try again later.'],
      [{ status: 502 }, 'tally gave an unexpected answer (status 502).'],
    ]) {
      assert.equal(failureMessage(outcome, 'load the scores'), `Could not load the scores: ${reason}`);
    }
  });
});
