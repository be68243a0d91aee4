// Days and times as the viewer sees them: completions are grouped by the day
// of the viewer's own time zone, and `now` is always passed in, so that what
// "today" is stays one decision of the caller.

// The day of a time as "YYYY-MM-DD", in the viewer's time zone.
export function dayKey(date) {
  const month = String(date.getMonth() + 1).padStart(2, '0');
  const day = String(date.getDate()).padStart(2, '0');
  return `${date.getFullYear()}-${month}-${day}`;
}

// The last `count` days, oldest first, ending with the day of `now`; each is
// that day's local midnight.
export function lastDays(count, now) {
  const days = [];
  for (let back = count - 1; back >= 0; back -= 1) {
    days.push(new Date(now.getFullYear(), now.getMonth(), now.getDate() - back));
  }
  return days;
}

// A Date for the service's time text, or null when it names no time.
export function parseTime(text) {
  const time = new Date(text);
  return Number.isNaN(time.getTime()) ? null : time;
}

const withoutYear = new Intl.DateTimeFormat(undefined, { weekday: 'short', day: 'numeric', month: 'short' });
const withYear = new Intl.DateTimeFormat(undefined,
  { weekday: 'short', day: 'numeric', month: 'short', year: 'numeric' });
const shortDay = new Intl.DateTimeFormat(undefined, { day: 'numeric', month: 'short' });
const weekday = new Intl.DateTimeFormat(undefined, { weekday: 'long' });
const clock = new Intl.DateTimeFormat(undefined, { hour: '2-digit', minute: '2-digit' });

// "Mon, Dec 7"; a day of another year than now's says its year.
export const dayText = (date, now) =>
  (date.getFullYear() === now.getFullYear() ? withoutYear : withYear).format(date);

// "Dec 7", for marks along a run of recent days.
export const shortDayText = (date) => shortDay.format(date);

export const clockText = (time) => clock.format(time);

// "Today at 07:30", "Yesterday at ...", "Monday at ..." within the last week,
// else the day itself.
export function describeWhen(time, now) {
  const week = lastDays(7, now).map(dayKey);
  const key = dayKey(time);
  let day;
  if (key === week[6]) day = 'Today';
  else if (key === week[5]) day = 'Yesterday';
  else if (week.includes(key)) day = weekday.format(time);
  else day = dayText(time, now);
  return `${day} at ${clockText(time)}`;
}
