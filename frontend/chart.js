// The chart of one user's points per day over the last four weeks: the days
// and their texts, a scale of whole numbers, the geometry of an SVG drawn at
// the container's width (so that its text stays legible on a phone), and the
// drawing of that geometry.
import { dayKey, dayText, lastDays, shortDayText } from './dates.js';
import { numberText, pointsWord } from './scores.js';

export const CHART_DAYS = 28;
const HEIGHT = 190;
const MIN_WIDTH = 260;
const FALLBACK_WIDTH = 520;
const PAD = { top: 12, right: 4, bottom: 26, left: 34 };
const MAX_INTERVALS = 4;
const SVG_NS = 'http://www.w3.org/2000/svg';

// [{ date, key, points }] for the last CHART_DAYS days, oldest first; byDay
// maps day keys to points, or is null while they are not known.
export function chartDays(byDay, now) {
  return lastDays(CHART_DAYS, now).map((date) => {
    const key = dayKey(date);
    return { date, key, points: (byDay && byDay.get(key)) || 0 };
  });
}

const daysWithPoints = (days) => days.filter((day) => day.points > 0);

// One sentence for the chart's caption and its text alternative.
export function chartSummary(days, now) {
  const withPoints = daysWithPoints(days);
  if (withPoints.length === 0) return 'No points in the last 4 weeks yet.';
  const total = withPoints.reduce((sum, day) => sum + day.points, 0);
  const best = withPoints.reduce((top, day) => (top.points >= day.points ? top : day));
  return `${numberText(total)} ${pointsWord(total)} on ${withPoints.length} of the last ${days.length} days. ` +
    `Best day: ${dayText(best.date, now)}, ${numberText(best.points)} ${pointsWord(best.points)}.`;
}

// [day, points] texts of the days with points, newest first, for the table
// that stands in for the chart.
export const chartTableRows = (days, now) =>
  daysWithPoints(days).reverse().map((day) => [dayText(day.date, now), numberText(day.points)]);

// Steps that read well on an axis and are whole numbers: 1, 2, 5, 10, 20, 25,
// 50, 100, 200, 250, 500, ...
function* roundSteps() {
  yield* [1, 2, 5];
  for (let magnitude = 10; ; magnitude *= 10) {
    for (const factor of [1, 2, 2.5, 5]) yield factor * magnitude;
  }
}

// The smallest round step that reaches `top` in MAX_INTERVALS steps or fewer.
function stepFor(top) {
  for (const step of roundSteps()) {
    if (Math.ceil(top / step) <= MAX_INTERVALS) return step;
  }
  return top; // not reached: the steps grow without end
}

// The values of the scale's marks: from 0 in equal whole steps, at most
// MAX_INTERVALS of them, up to the first mark at or above `highest`. A scale
// reaches 10 at least, so that a few points do not fill the whole height.
export function axisTicks(highest) {
  const top = Math.max(10, highest);
  const step = stepFor(top);
  const ticks = [];
  for (let value = 0; ticks.length === 0 || ticks.at(-1) < top; value += step) ticks.push(value);
  return ticks;
}

// Where everything goes in an SVG `width` wide (the container's width, within
// limits): the scale's marks, a slot for every day, a bar for every day with
// points, and a date under the first day of each week and "Today" under the last.
export function chartLayout(days, containerWidth, now) {
  const width = Math.max(MIN_WIDTH, Math.round(containerWidth || FALLBACK_WIDTH));
  const plotWidth = width - PAD.left - PAD.right;
  const plotHeight = HEIGHT - PAD.top - PAD.bottom;
  const ticks = axisTicks(Math.max(0, ...days.map((day) => day.points)));
  const top = ticks.at(-1);
  const slot = plotWidth / days.length;
  const barWidth = Math.max(3, Math.min(22, slot * 0.66));
  const yOf = (points) => PAD.top + plotHeight - (points / top) * plotHeight;
  const last = days.length - 1;

  return {
    width,
    height: HEIGHT,
    gridLines: ticks.map((value) => ({ x1: PAD.left, x2: width - PAD.right, y: yOf(value), text: numberText(value) })),
    labelX: PAD.left - 8,
    days: days.map((day, i) => {
      const x = PAD.left + i * slot + (slot - barWidth) / 2;
      const barHeight = Math.max(3, (day.points / top) * plotHeight);
      return {
        key: day.key,
        points: day.points,
        isToday: i === last,
        slot: { x, y: PAD.top, width: barWidth, height: plotHeight },
        bar: day.points > 0 ? {
          x, y: PAD.top + plotHeight - barHeight, width: barWidth, height: barHeight,
          tip: `${dayText(day.date, now)}: ${numberText(day.points)} ${pointsWord(day.points)}`,
        } : null,
        label: dayLabel(day, i, last, x, barWidth),
      };
    }),
  };
}

function dayLabel(day, i, last, x, barWidth) {
  if (i === last) return { text: 'Today', x: x + barWidth, y: HEIGHT - 6, anchor: 'end' };
  if (i === 0) return { text: shortDayText(day.date), x, y: HEIGHT - 6, anchor: 'start' };
  if (i % 7 === 0) return { text: shortDayText(day.date), x: x + barWidth / 2, y: HEIGHT - 6, anchor: 'middle' };
  return null;
}

function svgElement(document, tag, attributes = {}, text = undefined) {
  const node = document.createElementNS(SVG_NS, tag);
  for (const [name, value] of Object.entries(attributes)) node.setAttribute(name, String(value));
  if (text !== undefined) node.textContent = text;
  return node;
}

// The SVG of a layout; title and description name it for assistive technology.
export function drawChart(document, layout, { title, description }) {
  const make = (tag, attributes, text) => svgElement(document, tag, attributes, text);
  const { width, height } = layout;
  const svg = make('svg', {
    viewBox: `0 0 ${width} ${height}`, width, height, role: 'img',
    'aria-labelledby': 'chart-svg-title chart-svg-desc',
  });
  svg.append(make('title', { id: 'chart-svg-title' }, title), make('desc', { id: 'chart-svg-desc' }, description));

  for (const line of layout.gridLines) {
    svg.append(make('line', { class: 'grid-line', x1: line.x1, x2: line.x2, y1: line.y, y2: line.y }),
      make('text', { class: 'axis-label', x: layout.labelX, y: line.y + 4, 'text-anchor': 'end' }, line.text));
  }
  for (const day of layout.days) {
    svg.append(make('rect', { class: 'day-slot', ...day.slot, rx: 3 }));
    if (day.bar) {
      const { tip, ...box } = day.bar;
      const bar = make('rect', {
        class: day.isToday ? 'bar is-today' : 'bar', ...box, rx: 3, 'data-day': day.key, 'data-points': day.points,
      });
      bar.append(make('title', {}, tip));
      svg.append(bar);
    }
    if (day.label) {
      const { text, x, y, anchor } = day.label;
      svg.append(make('text', { class: 'axis-label', x, y, 'text-anchor': anchor }, text));
    }
  }
  return svg;
}
