// Days and times in the viewer's time zone. The times are made with local
// constructors, so that the tests hold in any time zone.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { dayKey, dayText, describeWhen, lastDays, parseTime } from '../../frontend/dates.js';

const at = (year, month, day, hour = 12, minute = 0) => new Date(year, month - 1, day, hour, minute);
const hasYear = (text, year) => text.includes(String(year));

test('a day key is the local date, zero-padded', () => {
  assert.equal(dayKey(at(2026, 3, 4, 0, 0)), '2026-03-04');
  assert.equal(dayKey(at(2026, 12, 31, 23, 59)), '2026-12-31');
});

test('the last days end with the day of now, oldest first, across month and year ends', () => {
  const days = lastDays(7, at(2027, 1, 3, 23, 30));
  assert.deepEqual(days.map(dayKey),
    ['2026-12-28', '2026-12-29', '2026-12-30', '2026-12-31', '2027-01-01', '2027-01-02', '2027-01-03']);
  assert.ok(days.every((day) => day.getHours() === 0 && day.getMinutes() === 0), 'each is its midnight');
  assert.deepEqual(lastDays(3, at(2028, 3, 1)).map(dayKey), ['2028-02-28', '2028-02-29', '2028-03-01']);
  assert.deepEqual(lastDays(1, at(2026, 6, 1)).map(dayKey), ['2026-06-01']);
});

test('a time text is read as a time, or as none', () => {
  assert.equal(parseTime('2026-12-20T07:30:00.000Z').toISOString(), '2026-12-20T07:30:00.000Z');
  for (const text of ['', 'yesterday', '2026-13-45T99:00:00Z', undefined]) assert.equal(parseTime(text), null, text);
});

test('a time is told relative to now within a week, and by its day before that', () => {
  const now = at(2027, 1, 3, 9, 0); // a Sunday
  const weekday = (time) => new Intl.DateTimeFormat(undefined, { weekday: 'long' }).format(time);
  for (const [time, starts] of [
    [at(2027, 1, 3, 7, 30), 'Today at '],
    [at(2027, 1, 3, 23, 59), 'Today at '],
    [at(2027, 1, 2, 23, 59), 'Yesterday at '],
    [at(2027, 1, 2, 0, 0), 'Yesterday at '],
    [at(2026, 12, 28, 8, 0), `${weekday(at(2026, 12, 28))} at `],
  ]) {
    const text = describeWhen(time, now);
    assert.ok(text.startsWith(starts), `${time}: ${text}`);
  }
  // Seven days back is no longer "last week's Sunday" but a date.
  const weekAgo = describeWhen(at(2026, 12, 27, 8, 0), now);
  assert.ok(!weekAgo.startsWith(weekday(at(2026, 12, 27))), weekAgo);
  assert.ok(weekAgo.includes('27'), weekAgo);
});

test('a day of another year than now\'s says its year; a day of this year does not', () => {
  for (const [time, now, year, shown] of [
    [at(2026, 12, 27), at(2027, 1, 3), 2026, true],
    [at(2024, 5, 4), at(2026, 6, 1), 2024, true],
    [at(2027, 2, 1), at(2026, 12, 30), 2027, true], // a clock ahead of the viewer's
    [at(2026, 1, 2), at(2026, 12, 30), 2026, false],
  ]) {
    for (const text of [dayText(time, now), describeWhen(time, now)]) {
      assert.equal(hasYear(text, year), shown, `${text} (now ${dayKey(now)})`);
    }
  }
});
