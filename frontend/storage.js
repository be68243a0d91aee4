// What the page keeps in the browser: the signed-in user (never the password)
// in session storage, and the names of the users who signed in on this browser
// in local storage, since the service has no listing of user names. Each
// function takes the storage object, so that any Storage-like object serves.
import { isWhole, userOf } from './records.js';

const SESSION_KEY = 'tally.session';
const NAMES_KEY = 'tally.names';
export const NAMES_KEPT = 50;

function readStored(storage, key) {
  try {
    const text = storage.getItem(key);
    return text === null ? null : JSON.parse(text);
  } catch (error) {
    return null;
  }
}

// Storage can be full or switched off; the page still works without it.
function writeStored(storage, key, value) {
  try {
    if (value === null) storage.removeItem(key);
    else storage.setItem(key, JSON.stringify(value));
  } catch (error) {
    // Nothing kept, nothing lost but the convenience.
  }
}

export const readSession = (storage) => userOf(readStored(storage, SESSION_KEY));

// user is { uid, name, role }, or null to forget the session.
export const writeSession = (storage, user) => writeStored(storage, SESSION_KEY, user);

// uid to name, most recent first: stored as [uid, name] pairs.
export function knownNames(storage) {
  const stored = readStored(storage, NAMES_KEY);
  if (!Array.isArray(stored)) return new Map();
  return new Map(stored.filter((pair) => Array.isArray(pair) && isWhole(pair[0]) &&
    typeof pair[1] === 'string'));
}

export function rememberName(storage, uid, name) {
  const others = [...knownNames(storage)].filter(([known]) => known !== uid);
  writeStored(storage, NAMES_KEY, [[uid, name], ...others].slice(0, NAMES_KEPT));
}
