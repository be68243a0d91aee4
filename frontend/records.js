// The shapes of the records the service sends: a value that does not have one
// of these shapes is left out rather than shown half-read.

export const isWhole = (value) => Number.isSafeInteger(value);

const isObject = (value) => value !== null && typeof value === 'object';

export function isTask(value) {
  return isObject(value) && isWhole(value.tid) && typeof value.name === 'string' &&
    isWhole(value.points);
}

export function isCompletion(value) {
  return isObject(value) && isWhole(value.uid) && isWhole(value.tid) &&
    typeof value.time === 'string' && isWhole(value.pointsGained);
}

export function isUser(value) {
  return isObject(value) && isWhole(value.uid) && typeof value.name === 'string' &&
    typeof value.role === 'string';
}

// A user with only the fields the page keeps, or null.
export const userOf = (value) =>
  (isUser(value) ? { uid: value.uid, name: value.name, role: value.role } : null);
