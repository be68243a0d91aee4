// What the page keeps in the browser's storage, with stand-ins for Storage.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { NAMES_KEPT, knownNames, readSession, rememberName, writeSession } from '../../frontend/storage.js';

// A Storage of texts, as the browser's is.
function memoryStorage(entries = {}) {
  const items = new Map(Object.entries(entries));
  return {
    items,
    getItem: (key) => (items.has(key) ? items.get(key) : null),
    setItem: (key, value) => items.set(key, String(value)),
    removeItem: (key) => items.delete(key),
  };
}

// Storage switched off or full: every call throws.
const refusingStorage = {
  getItem() { throw new Error('SecurityError'); },
  setItem() { throw new Error('QuotaExceededError'); },
  removeItem() { throw new Error('SecurityError'); },
};

const sam = { uid: 2, name: 'sam', role: 'player' };

test('the session is kept, read back and forgotten', () => {
  const storage = memoryStorage();
  assert.equal(readSession(storage), null);
  writeSession(storage, sam);
  assert.deepEqual(readSession(storage), sam);
  writeSession(storage, null);
  assert.equal(readSession(storage), null);
  assert.equal(storage.items.size, 0, 'forgetting removes the entry');
});

test('a stored session that is not a user is no session', () => {
  for (const text of ['not json', '{"uid":"2","name":"sam","role":"player"}', 'null', '[2,"sam"]', '{"uid":2}']) {
    assert.equal(readSession(memoryStorage({ 'tally.session': text })), null, text);
  }
  const padded = memoryStorage({ 'tally.session': JSON.stringify({ ...sam, password: 'x' }) });
  assert.deepEqual(readSession(padded), sam, 'only the user\'s own fields are taken');
});

test('names are remembered most recent first, once per user, up to a limit', () => {
  const storage = memoryStorage();
  rememberName(storage, 1, 'alex');
  rememberName(storage, 2, 'sam');
  rememberName(storage, 1, 'alexandra');
  assert.deepEqual([...knownNames(storage)], [[1, 'alexandra'], [2, 'sam']]);

  for (let uid = 10; uid < 10 + NAMES_KEPT; uid += 1) rememberName(storage, uid, `user ${uid}`);
  const names = knownNames(storage);
  assert.equal(names.size, NAMES_KEPT);
  assert.equal(names.has(2), false, 'the least recent go first');
  assert.equal([...names.keys()][0], 10 + NAMES_KEPT - 1);
});

test('stored names that are not [uid, name] pairs are left out', () => {
  const stored = JSON.stringify([[1, 'alex'], [2], ['3', 'robin'], [4, 4], 'sam', null, [5, 'kim']]);
  assert.deepEqual([...knownNames(memoryStorage({ 'tally.names': stored }))], [[1, 'alex'], [5, 'kim']]);
  assert.equal(knownNames(memoryStorage({ 'tally.names': '{"1":"alex"}' })).size, 0);
});

test('storage that refuses every call leaves the page without a session or names, and throws nothing', () => {
  assert.doesNotThrow(() => writeSession(refusingStorage, sam));
  assert.doesNotThrow(() => writeSession(refusingStorage, null));
  assert.doesNotThrow(() => rememberName(refusingStorage, 2, 'sam'));
  assert.equal(readSession(refusingStorage), null);
  assert.equal(knownNames(refusingStorage).size, 0);
});
