// The chart of the last four weeks: its days, its texts, its scale and where
// everything goes. Days are made with local constructors, so that the tests
// hold in any time zone.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { CHART_DAYS, axisTicks, chartDays, chartLayout, chartSummary, chartTableRows } from '../../frontend/chart.js';
import { dayKey } from '../../frontend/dates.js';

const now = new Date(2027, 0, 3, 9, 0);
const daysAgo = (count) => dayKey(new Date(2027, 0, 3 - count));
const byDayOf = (pointsByDaysAgo) => new Map(Object.entries(pointsByDaysAgo).map(([back, points]) => [daysAgo(back), points]));

describe('days and texts', () => {
  test('the chart has the last 28 days, oldest first, with their points or none', () => {
    const days = chartDays(byDayOf({ 0: 5, 3: 8, 27: 2, 28: 99 }), now);
    assert.equal(days.length, CHART_DAYS);
    assert.deepEqual([days[0].key, days.at(-1).key], [daysAgo(27), daysAgo(0)]);
    assert.deepEqual(days.filter((day) => day.points > 0).map((day) => [day.key, day.points]),
      [[daysAgo(27), 2], [daysAgo(3), 8], [daysAgo(0), 5]]);
    assert.ok(chartDays(null, now).every((day) => day.points === 0), 'unknown points draw no bars');
  });

  test('the summary gives the total, the days with points and the best day, with its year when that is another', () => {
    const days = chartDays(byDayOf({ 0: 5, 7: 12, 8: 12, 20: 1 }), now);
    const summary = chartSummary(days, now);
    assert.match(summary, /^30 points on 4 of the last 28 days\. Best day: .*, 12 points\.$/);
    assert.ok(summary.includes('26') && summary.includes('2026'), `the earlier of the best days: ${summary}`);
    assert.equal(chartSummary(chartDays(byDayOf({ 2: 1 }), now), now).split('.')[0], '1 point on 1 of the last 28 days');
    assert.equal(chartSummary(chartDays(new Map(), now), now), 'No points in the last 4 weeks yet.');
  });

  test('the table lists the days with points, newest first, with the year of days in another year', () => {
    const rows = chartTableRows(chartDays(byDayOf({ 0: 5, 5: 1200 }), now), now);
    assert.equal(rows.length, 2);
    assert.ok(rows[0][0].includes('3') && !rows[0][0].includes('2027'), rows[0][0]);
    assert.ok(rows[1][0].includes('29') && rows[1][0].includes('2026'), rows[1][0]);
    assert.deepEqual(rows.map((row) => row[1].replace(/\D/g, '')), ['5', '1200']);
  });
});

describe('scale', () => {
  test('the marks are whole numbers in equal steps from 0 to the first mark at or above the highest day', () => {
    for (const highest of [0, 1, 7, 10, 11, 16, 21, 23, 25, 26, 49, 99, 100, 101, 240, 999, 1001, 2600, 123456]) {
      const ticks = axisTicks(highest);
      const step = ticks[1];
      assert.ok(ticks.every(Number.isInteger), `${highest}: ${ticks}`);
      assert.equal(ticks[0], 0);
      assert.ok(ticks.length >= 3 && ticks.length <= 5, `${highest}: ${ticks}`);
      assert.ok(ticks.every((tick, i) => tick === i * step), `${highest}: even steps ${ticks}`);
      assert.ok(ticks.at(-1) >= highest && ticks.at(-2) < Math.max(10, highest), `${highest}: ${ticks}`);
    }
  });

  test('the steps read well, and a few points do not fill the whole height', () => {
    for (const [highest, expected] of [
      [0, [0, 5, 10]], [3, [0, 5, 10]], [10, [0, 5, 10]], [16, [0, 5, 10, 15, 20]],
      [23, [0, 10, 20, 30]], [100, [0, 25, 50, 75, 100]], [160, [0, 50, 100, 150, 200]],
    ]) {
      assert.deepEqual(axisTicks(highest), expected, `highest ${highest}`);
    }
  });
});

describe('layout', () => {
  const days = chartDays(byDayOf({ 0: 6, 1: 23, 9: 1, 14: 12 }), now);

  test('a slot for every day, a bar for every day with points, taller for more, inside the plot', () => {
    const layout = chartLayout(days, 400, now);
    assert.equal(layout.width, 400);
    assert.equal(layout.days.length, CHART_DAYS);
    const bars = layout.days.filter((day) => day.bar);
    assert.deepEqual(bars.map((day) => day.points), [12, 1, 23, 6]);
    const plotBottom = layout.days[0].slot.y + layout.days[0].slot.height;
    for (const { bar, slot } of bars) {
      assert.ok(bar.y >= slot.y && Math.abs(bar.y + bar.height - plotBottom) < 1e-9, 'stands on the bottom');
      assert.equal(bar.x, slot.x);
      assert.ok(bar.x + bar.width <= layout.width);
    }
    const heightOf = (points) => bars.find((day) => day.points === points).bar.height;
    assert.ok(heightOf(23) > heightOf(12) && heightOf(12) > heightOf(6) && heightOf(6) > heightOf(1));
    assert.ok(heightOf(1) >= 3, 'the smallest bar stays visible');
    // The scale reaches 30: a bar of 23 points is 23/30 of the plot.
    assert.ok(Math.abs(heightOf(23) - (23 / 30) * layout.days[0].slot.height) < 1e-9);
    assert.match(bars.at(-1).bar.tip, /: 6 points$/);
    assert.ok(layout.days.at(-1).isToday && layout.days.filter((day) => day.isToday).length === 1);
  });

  test('the grid lines are the marks of the scale, from the bottom of the plot up, labelled as whole numbers', () => {
    const layout = chartLayout(days, 400, now);
    assert.deepEqual(layout.gridLines.map((line) => line.text), ['0', '10', '20', '30']);
    const ys = layout.gridLines.map((line) => line.y);
    assert.ok(ys.every((y, i) => i === 0 || y < ys[i - 1]), `${ys}`);
    assert.equal(ys[0], layout.days[0].slot.y + layout.days[0].slot.height);
    assert.equal(ys.at(-1), layout.days[0].slot.y);
  });

  test('dates under the first day of each week and "Today" under the last, within the width', () => {
    for (const width of [0, 100, 320, 1000]) {
      const layout = chartLayout(days, width, now);
      assert.equal(layout.width, width === 0 ? 520 : Math.max(260, width));
      const labelled = layout.days.map((day, i) => [i, day.label]).filter(([, label]) => label);
      assert.deepEqual(labelled.map(([i]) => i), [0, 7, 14, 21, 27]);
      assert.equal(labelled.at(-1)[1].text, 'Today');
      assert.equal(labelled.at(-1)[1].anchor, 'end');
      assert.equal(labelled[0][1].anchor, 'start');
      assert.ok(labelled.every(([, label]) => label.x >= 0 && label.x <= layout.width));
    }
  });
});
