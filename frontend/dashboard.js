// The signed-in dashboard drawn from the page's state: the account, the
// activity catalogue, the stat tiles, the chart, the leaderboard and the
// history. Every text that comes from the service or the user reaches the
// DOM through textContent, never as markup.
import { chartDays, chartLayout, chartSummary, chartTableRows, drawChart } from './chart.js';
import { describeWhen } from './dates.js';
import { doneToday, leaderboard, newestFirst, numberText, personalScores, pointsText, pointsWord } from './scores.js';
import { knownNames } from './storage.js';

const HISTORY_SHOWN = 8;

const $ = (id) => document.getElementById(id);

function element(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

export const myCompletions = (state) => state.history.filter((entry) => entry.uid === state.session.uid);

// The service has no listing of names: those of users who signed in on this
// browser stand in, and a number for anyone else.
function displayName(state, uid) {
  if (uid === state.session.uid) return state.session.name;
  return knownNames(window.localStorage).get(uid) || `Player #${uid}`;
}

function taskName(state, tid) {
  const task = state.tasks.find((candidate) => candidate.tid === tid);
  if (task) return task.name;
  return state.tasksLoaded ? `Activity #${tid} (no longer listed)` : `Activity #${tid}`;
}

// A colour of its own for each activity, from its name.
function hueOf(text) {
  let hash = 0;
  for (const char of text) hash = (hash * 31 + char.codePointAt(0)) % 360;
  return hash;
}

export function renderAccount({ name, role }) {
  $('account-name').textContent = name;
  $('account-initial').textContent = Array.from(name)[0] || '?';
  const roleBadge = $('account-role');
  roleBadge.textContent = role === '' ? 'no role' : role;
  roleBadge.classList.toggle('is-admin', role === 'admin');
  $('account').hidden = false;
  $('greeting').textContent = `Hello, ${name}`;
  $('add-card').hidden = role !== 'admin';
}

// Shows or hides a card's loading placeholder, and tells whether the card is busy.
export function showLoading(id, loading) {
  $(id).hidden = !loading;
  $(id).closest('.card').setAttribute('aria-busy', String(loading));
}

// Keeps the list items of activities that are still there, so that a button
// does not lose the keyboard focus when the list is drawn again. onRecord(task,
// button) runs when an activity's Record button is pressed.
export function renderCatalogue(state, onRecord) {
  const list = $('catalogue');
  const existing = new Map([...list.children].map((item) => [item.dataset.key, item]));
  state.tasks.forEach((task, index) => {
    const key = `${task.tid}:${task.name}:${task.points}`;
    const item = existing.get(key) || activityItem(task, key, onRecord);
    existing.delete(key);
    if (list.children[index] !== item) list.insertBefore(item, list.children[index] || null);
  });
  for (const stale of existing.values()) stale.remove();
  const empty = $('catalogue-empty');
  empty.textContent = state.tasksLoaded
    ? 'There are no activities yet.' : 'The activities are not available right now.';
  empty.hidden = state.tasks.length > 0 || (!state.tasksLoaded && !state.tasksFailed);
}

function activityItem(task, key, onRecord) {
  const item = element('li', 'activity');
  item.dataset.key = key;
  item.dataset.tid = String(task.tid);

  const icon = element('span', 'activity-icon', Array.from(task.name.trim())[0] || '?');
  icon.style.background = `hsl(${hueOf(task.name)} 52% 40%)`;
  icon.setAttribute('aria-hidden', 'true');

  const text = element('span', 'activity-text');
  const meta = element('span', 'activity-meta');
  meta.append(element('span', 'points', `${pointsText(task.points)} ${pointsWord(task.points)}`),
    element('span', 'done-today'));
  text.append(element('span', 'activity-name', task.name || '(no name)'), meta);

  const button = element('button', 'button button-primary');
  button.type = 'button';
  button.append(element('span', 'button-label', 'Record'),
    element('span', 'visually-hidden', ` ${task.name}`));
  button.addEventListener('click', () => onRecord(task, button));

  item.append(icon, text, button);
  return item;
}

// Marks the catalogue's activities whose numbers are not in `known` as new.
export function markNewActivities(known) {
  for (const item of $('catalogue').children) {
    if (!known.has(Number(item.dataset.tid))) item.classList.add('is-new');
  }
}

// Everything that depends on the history.
export function renderScores(state, now) {
  if (!state.historyLoaded) {
    renderUnknownScores(state, now);
    return;
  }
  const mine = myCompletions(state);
  const scores = personalScores(mine, now);
  const rows = leaderboard(state.history, state.session.uid, (uid) => displayName(state, uid));
  renderStats(scores, rows, state.session.uid);
  renderChart(state, scores.byDay, now);
  renderLeaderboard(rows, state.session.uid);
  renderHistory(state, mine, now);
  renderDoneToday(mine, now);
}

// Until the history has been read, the scores are unknown, not zero.
function renderUnknownScores(state, now) {
  for (const id of ['stat-total', 'stat-week', 'stat-streak', 'stat-rank']) $(id).textContent = '\u2013';
  $('greeting-line').textContent = 'Your scores appear here once they are loaded.';
  renderChart(state, null, now);
  $('leaderboard').replaceChildren();
  $('leaderboard-empty').hidden = !state.historyFailed;
  $('history').replaceChildren();
  $('history-summary').textContent = '';
  $('history-empty').textContent = 'Your history is not available right now.';
  $('history-empty').hidden = !state.historyFailed;
  $('history-more').hidden = true;
  renderDoneToday([], now);
}

function renderStats(scores, rows, youUid) {
  const you = rows.find((row) => row.uid === youUid);
  $('stat-total').textContent = numberText(scores.total);
  $('stat-week').textContent = numberText(scores.week);
  $('stat-streak').textContent = numberText(scores.streak);
  $('stat-rank').textContent = `#${you.rank} of ${rows.length}`;
  $('greeting-line').textContent = scores.today > 0
    ? `${pointsText(scores.today)} ${pointsWord(scores.today)} today. Nice going!`
    : 'Nothing recorded today yet. What have you done?';
}

function renderDoneToday(mine, now) {
  const counts = doneToday(mine, now);
  for (const item of $('catalogue').children) {
    const count = counts.get(Number(item.dataset.tid)) || 0;
    item.querySelector('.done-today').textContent =
      count === 0 ? '' : count === 1 ? 'Done today' : `Done ${count}\u00d7 today`;
  }
}

function renderLeaderboard(rows, youUid) {
  $('leaderboard-empty').hidden = true;
  const top = Math.max(1, ...rows.map((row) => row.points));
  $('leaderboard').replaceChildren(...rows.map((row) => {
    const item = element('li', 'leader');
    item.dataset.uid = String(row.uid);
    const you = row.uid === youUid;
    item.classList.toggle('is-you', you);

    const rank = element('span', 'leader-rank', String(row.rank));
    rank.setAttribute('aria-label', `Rank ${row.rank}`);
    const name = element('span', 'leader-name', row.name);
    if (you) name.append(element('span', 'you-tag', '(you)'));
    const score = element('span', 'leader-score', `${numberText(row.points)} ${pointsWord(row.points)}`);
    const meter = element('span', 'leader-meter');
    meter.setAttribute('aria-hidden', 'true');
    const fill = element('span');
    fill.style.width = `${Math.max(0, (row.points / top) * 100)}%`;
    meter.append(fill);

    item.append(rank, name, score, meter);
    return item;
  }));
}

export function renderHistory(state, mine, now) {
  const ordered = newestFirst(mine);
  const shown = state.historyExpanded ? ordered : ordered.slice(0, HISTORY_SHOWN);
  $('history').replaceChildren(...shown.map(({ entry, time }) => {
    const item = element('li', 'history-entry');
    item.append(element('span', 'history-name', taskName(state, entry.tid)),
      element('span', 'points', pointsText(entry.pointsGained)),
      element('span', 'history-time', time ? describeWhen(time, now) : entry.time || 'no time given'));
    return item;
  }));
  $('history-empty').textContent = 'Nothing recorded yet. Pick an activity to get started.';
  $('history-empty').hidden = mine.length > 0;
  const count = mine.length;
  $('history-summary').textContent = count === 0 ? '' :
    `${numberText(count)} ${count === 1 ? 'completion' : 'completions'} in all.`;
  const more = $('history-more');
  more.hidden = count <= HISTORY_SHOWN;
  more.textContent = state.historyExpanded ? 'Show fewer' : `Show all ${numberText(count)}`;
  more.setAttribute('aria-expanded', String(state.historyExpanded));
}

// byDay is null while the history is not loaded.
export function renderChart(state, byDay, now) {
  const days = chartDays(byDay, now);
  const summary = byDay !== null ? chartSummary(days, now)
    : state.historyFailed ? 'Your points per day are not available right now.' : 'Loading\u2026';
  $('chart-summary').textContent = summary;
  const container = $('chart');
  container.replaceChildren(drawChart(document, chartLayout(days, container.clientWidth, now),
    { title: 'Your points per day, last 4 weeks', description: summary }));

  const rows = chartTableRows(days, now);
  $('chart-rows').replaceChildren(...(rows.length === 0
    ? [tableRow(byDay === null ? 'Not available' : 'No points in the last 4 weeks', '')]
    : rows.map(([day, points]) => tableRow(day, points))));
}

function tableRow(first, second) {
  const row = element('tr');
  row.append(element('td', '', first), element('td', '', second));
  return row;
}

// Empties what belonged to a session that has ended.
export function clearDashboard() {
  for (const id of ['catalogue', 'leaderboard', 'history', 'chart']) $(id).replaceChildren();
}
