// The record shapes decide what of the service's answers the page shows.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { isCompletion, isTask, isUser, userOf } from '../../frontend/records.js';

const task = { tid: 3, name: 'Practise piano', points: 8 };
const completion = { uid: 2, tid: 3, time: '2026-12-20T07:30:00Z', pointsGained: 8 };
const user = { uid: 2, name: 'sam', role: 'player' };

test('a record of the right shape passes; a missing, mistyped or unsafe field fails it', () => {
  for (const [check, good, bad] of [
    [isTask, task, [
      { ...task, tid: '3' }, { ...task, tid: 1.5 }, { ...task, name: null }, { ...task, points: undefined },
      { name: 'x', points: 1 }, { ...task, points: 2 ** 53 },
    ]],
    [isCompletion, completion, [
      { ...completion, uid: null }, { ...completion, tid: '3' }, { ...completion, time: 0 },
      { ...completion, pointsGained: 8.5 }, { ...completion, pointsGained: NaN },
    ]],
    [isUser, user, [{ ...user, uid: '2' }, { ...user, name: 7 }, { uid: 2, name: 'sam' }]],
  ]) {
    assert.equal(check(good), true, `${check.name} of ${JSON.stringify(good)}`);
    for (const value of [...bad, null, undefined, 'text', 5, []]) {
      assert.equal(check(value), false, `${check.name} of ${JSON.stringify(value)}`);
    }
  }
});

test('negative numbers and empty texts are of the shape: the service may hold them', () => {
  assert.equal(isTask({ tid: -1, name: '', points: -5 }), true);
  assert.equal(isCompletion({ uid: 0, tid: -1, time: '', pointsGained: -5 }), true);
  assert.equal(isUser({ uid: -1, name: '', role: '' }), true);
});

test('userOf keeps the three fields of a user and nothing else', () => {
  assert.deepEqual(userOf({ ...user, password: 'secret', extra: 1 }), user);
  assert.equal(userOf({ ...user, role: null }), null);
});
