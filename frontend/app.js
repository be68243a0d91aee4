// tally's page: sign-in, the activity catalogue, the signed-in user's history, chart
// and score, the leaderboard and, for admins, a form to add activities. Everything
// comes from the service's JSON endpoints; the page keeps only the signed-in user
// (uid, name, role) in sessionStorage and a small map of uid to name in localStorage.
//
// Every text that comes from the service or the user reaches the DOM through
// textContent or createTextNode, never as markup.
(function () {
  'use strict';

  const SLOW_ANSWER_MS = 300;
  const ANSWER_TIMEOUT_MS = 15000;
  const NOTICE_SHOWN_MS = 6000;
  const CHART_DAYS = 28;
  const HISTORY_SHOWN = 8;
  const POINTS_MIN = 1;
  const POINTS_MAX = 10000;
  const NAME_MAX = 80;
  const SESSION_KEY = 'tally.session';
  const NAMES_KEY = 'tally.names';
  const NAMES_KEPT = 50;
  const SVG_NS = 'http://www.w3.org/2000/svg';

  const $ = (id) => document.getElementById(id);

  const state = {
    session: null,
    // Bumped at every sign-in and sign-out, so that an answer that arrives for an
    // earlier session is dropped.
    generation: 0,
    tasks: [],
    tasksLoaded: false,
    tasksFailed: false,
    history: [],
    // False until the history has been read once for this session: until then
    // the scores are unknown, not zero.
    historyLoaded: false,
    historyFailed: false,
    historyExpanded: false,
  };

  // ---------------------------------------------------------------------------
  // Exchanges with the service

  let slowAnswers = 0;

  function slowAnswerStarted() {
    slowAnswers += 1;
    $('progress').hidden = false;
  }

  function slowAnswerEnded() {
    slowAnswers -= 1;
    if (slowAnswers === 0) $('progress').hidden = true;
  }

  // One request to the service. Never throws: the outcome carries the HTTP status
  // (0 when no answer came, with timedOut telling why), the decoded JSON body
  // (undefined when the body was empty) and whether a non-empty body was JSON.
  async function exchange(method, path, body) {
    const controller = new AbortController();
    const timeout = setTimeout(() => controller.abort(), ANSWER_TIMEOUT_MS);
    let slow = false;
    const slowTimer = setTimeout(() => {
      slow = true;
      slowAnswerStarted();
    }, SLOW_ANSWER_MS);
    const options = { method, cache: 'no-store', signal: controller.signal };
    if (body !== undefined) {
      options.headers = { 'Content-Type': 'application/json' };
      options.body = JSON.stringify(body);
    }
    try {
      const response = await fetch(path, options);
      const text = await response.text();
      return { status: response.status, ...decodeBody(text) };
    } catch (error) {
      return { status: 0, timedOut: controller.signal.aborted, readable: false };
    } finally {
      clearTimeout(timeout);
      clearTimeout(slowTimer);
      if (slow) slowAnswerEnded();
    }
  }

  function decodeBody(text) {
    if (text === '') return { data: undefined, readable: true };
    try {
      return { data: JSON.parse(text), readable: true };
    } catch (error) {
      return { data: undefined, readable: false };
    }
  }

  // What went wrong, in words, for an outcome that is not the expected answer.
  // action completes "Could not ...".
  function failureMessage(outcome, action) {
    return `Could not ${action}: ${failureReason(outcome)}`;
  }

  function failureReason(outcome) {
    switch (outcome.status) {
      case 0:
        return outcome.timedOut
          ? 'tally took too long to answer. Please try again in a moment.'
          : 'tally cannot be reached. Check your connection and that the service is running, then try again.';
      case 200:
        return 'tally sent an answer that the page cannot read.';
      case 304:
        return 'the database refused the change (304). Nothing was saved.';
      case 400:
        return 'tally did not accept the request (400 Bad Request). Nothing was saved.';
      case 404:
        return 'tally could not read all of its data (404).';
      case 500:
        return 'something went wrong inside tally (500). Please try again later.';
      default:
        return `tally gave an unexpected answer (status ${outcome.status}).`;
    }
  }

  const isWhole = (value) => Number.isSafeInteger(value);

  function isTask(value) {
    return value !== null && typeof value === 'object' && isWhole(value.tid) &&
      typeof value.name === 'string' && isWhole(value.points);
  }

  function isCompletion(value) {
    return value !== null && typeof value === 'object' && isWhole(value.uid) &&
      isWhole(value.tid) && typeof value.time === 'string' && isWhole(value.pointsGained);
  }

  function isUser(value) {
    return value !== null && typeof value === 'object' && isWhole(value.uid) &&
      typeof value.name === 'string' && typeof value.role === 'string';
  }

  // Reads a list answer of getTasks or getHistory. 200 carries {member: [...] | null};
  // 404 carries the bare list of the rows read before one that could not be read.
  function readList(outcome, member, isItem) {
    if (outcome.status === 200 && outcome.readable && outcome.data !== null &&
        typeof outcome.data === 'object' && member in outcome.data) {
      const list = outcome.data[member];
      if (list === null) return { items: [], complete: true };
      if (Array.isArray(list)) return { items: list.filter(isItem), complete: true };
    }
    if (outcome.status === 404 && outcome.readable &&
        (outcome.data === null || Array.isArray(outcome.data))) {
      return { items: (outcome.data || []).filter(isItem), complete: false };
    }
    return null;
  }

  // ---------------------------------------------------------------------------
  // Storage: the session (never the password) and the names seen on this browser

  function readStored(storage, key) {
    try {
      const text = storage.getItem(key);
      return text === null ? null : JSON.parse(text);
    } catch (error) {
      return null;
    }
  }

  function writeStored(storage, key, value) {
    try {
      if (value === null) storage.removeItem(key);
      else storage.setItem(key, JSON.stringify(value));
    } catch (error) {
      // Storage can be full or switched off; the page still works without it.
    }
  }

  function readSession() {
    const stored = readStored(window.sessionStorage, SESSION_KEY);
    return isUser(stored) ? { uid: stored.uid, name: stored.name, role: stored.role } : null;
  }

  // The names of users who signed in on this browser, most recent first, as
  // [uid, name] pairs: the service has no listing of user names.
  function knownNames() {
    const stored = readStored(window.localStorage, NAMES_KEY);
    if (!Array.isArray(stored)) return new Map();
    return new Map(stored.filter((pair) => Array.isArray(pair) && isWhole(pair[0]) &&
      typeof pair[1] === 'string'));
  }

  function rememberName(uid, name) {
    const pairs = [[uid, name], ...[...knownNames()].filter(([known]) => known !== uid)];
    writeStored(window.localStorage, NAMES_KEY, pairs.slice(0, NAMES_KEPT));
  }

  function displayName(uid) {
    if (state.session && uid === state.session.uid) return state.session.name;
    return knownNames().get(uid) || `Player #${uid}`;
  }

  // ---------------------------------------------------------------------------
  // Messages

  let noticeTimer = 0;

  // Live regions announce a change of text; clearing first makes a repeated
  // message be announced again.
  function announce(element, text) {
    element.textContent = '';
    window.requestAnimationFrame(() => {
      element.textContent = text;
    });
  }

  function showNotice(text) {
    clearTimeout(noticeTimer);
    announce($('notice'), text);
    noticeTimer = setTimeout(() => {
      $('notice').textContent = '';
    }, NOTICE_SHOWN_MS);
  }

  function showAlert(text) {
    clearTimeout(noticeTimer);
    $('notice').textContent = '';
    announce($('alert'), text);
    $('alert-dismiss').hidden = false;
  }

  function clearMessages() {
    clearTimeout(noticeTimer);
    $('notice').textContent = '';
    $('alert').textContent = '';
    $('alert-dismiss').hidden = true;
  }

  // Marks a button busy for the length of work(): clicks on it are ignored, it
  // keeps its focus, and when the answer is slow it shows a spinner and busyLabel.
  async function whileBusy(button, busyLabel, work) {
    const label = button.querySelector('.button-label') || button;
    const idleLabel = label.textContent;
    button.setAttribute('aria-disabled', 'true');
    const slowTimer = setTimeout(() => {
      button.classList.add('is-slow');
      label.textContent = busyLabel;
    }, SLOW_ANSWER_MS);
    try {
      return await work();
    } finally {
      clearTimeout(slowTimer);
      button.classList.remove('is-slow');
      button.removeAttribute('aria-disabled');
      label.textContent = idleLabel;
    }
  }

  const isBusy = (button) => button.getAttribute('aria-disabled') === 'true';

  // ---------------------------------------------------------------------------
  // Dates: completions are grouped by the day of the viewer's own time zone

  function dayKey(date) {
    const month = String(date.getMonth() + 1).padStart(2, '0');
    const day = String(date.getDate()).padStart(2, '0');
    return `${date.getFullYear()}-${month}-${day}`;
  }

  // The last `count` days, oldest first, ending today.
  function lastDays(count) {
    const today = new Date();
    const days = [];
    for (let back = count - 1; back >= 0; back -= 1) {
      days.push(new Date(today.getFullYear(), today.getMonth(), today.getDate() - back));
    }
    return days;
  }

  function parseTime(text) {
    const time = new Date(text);
    return Number.isNaN(time.getTime()) ? null : time;
  }

  const formatDay = new Intl.DateTimeFormat(undefined, { weekday: 'short', day: 'numeric', month: 'short' });
  const formatShortDay = new Intl.DateTimeFormat(undefined, { day: 'numeric', month: 'short' });
  const formatWeekday = new Intl.DateTimeFormat(undefined, { weekday: 'long' });
  const formatClock = new Intl.DateTimeFormat(undefined, { hour: '2-digit', minute: '2-digit' });
  const formatNumber = new Intl.NumberFormat();

  // "Today at 07:30", "Yesterday at ...", "Monday at ..." within a week, else the date.
  function describeWhen(time) {
    const days = lastDays(7).map(dayKey);
    const key = dayKey(time);
    let day;
    if (key === days[6]) day = 'Today';
    else if (key === days[5]) day = 'Yesterday';
    else if (days.includes(key)) day = formatWeekday.format(time);
    else day = formatDay.format(time);
    return `${day} at ${formatClock.format(time)}`;
  }

  const pointsText = (points) => `${points > 0 ? '+' : ''}${formatNumber.format(points)}`;
  const pointsWord = (points) => (Math.abs(points) === 1 ? 'point' : 'points');

  // ---------------------------------------------------------------------------
  // Scores derived from the history

  const myCompletions = () => state.history.filter((entry) => entry.uid === state.session.uid);

  function pointsByDay(entries) {
    const byDay = new Map();
    for (const entry of entries) {
      const time = parseTime(entry.time);
      if (time === null) continue;
      const key = dayKey(time);
      byDay.set(key, (byDay.get(key) || 0) + entry.pointsGained);
    }
    return byDay;
  }

  // Days in a row with points, ending today, or ending yesterday while today has
  // none yet (the streak is still alive until the day is over).
  function streak(byDay) {
    const days = lastDays(366).map(dayKey).reverse();
    const start = (byDay.get(days[0]) || 0) > 0 ? 0 : 1;
    let count = 0;
    for (let i = start; i < days.length && (byDay.get(days[i]) || 0) > 0; i += 1) count += 1;
    return count;
  }

  // Every user with a completion, and the signed-in user, by total points;
  // equal totals share a rank.
  function leaderboard() {
    const totals = new Map([[state.session.uid, { points: 0, count: 0 }]]);
    for (const entry of state.history) {
      const total = totals.get(entry.uid) || { points: 0, count: 0 };
      total.points += entry.pointsGained;
      total.count += 1;
      totals.set(entry.uid, total);
    }
    const rows = [...totals].map(([uid, total]) => ({ uid, name: displayName(uid), ...total }));
    rows.sort((a, b) => b.points - a.points || a.name.localeCompare(b.name) || a.uid - b.uid);
    rows.forEach((row, i) => {
      row.rank = i > 0 && rows[i - 1].points === row.points ? rows[i - 1].rank : i + 1;
    });
    return rows;
  }

  // ---------------------------------------------------------------------------
  // Rendering

  function element(tag, className, text) {
    const node = document.createElement(tag);
    if (className) node.className = className;
    if (text !== undefined) node.textContent = text;
    return node;
  }

  function svgElement(tag, attributes) {
    const node = document.createElementNS(SVG_NS, tag);
    for (const [name, value] of Object.entries(attributes || {})) node.setAttribute(name, String(value));
    return node;
  }

  function taskName(tid) {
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

  function renderAccount() {
    const { name, role } = state.session;
    $('account-name').textContent = name;
    $('account-initial').textContent = Array.from(name)[0] || '?';
    const roleBadge = $('account-role');
    roleBadge.textContent = role === '' ? 'no role' : role;
    roleBadge.classList.toggle('is-admin', role === 'admin');
    $('account').hidden = false;
    $('greeting').textContent = `Hello, ${name}`;
    $('add-card').hidden = role !== 'admin';
  }

  function renderAll() {
    renderCatalogue();
    renderScores();
  }

  // Everything that depends on the history.
  function renderScores() {
    if (!state.historyLoaded) {
      renderUnknownScores();
      return;
    }
    const mine = myCompletions();
    const byDay = pointsByDay(mine);
    renderStats(mine, byDay);
    renderChart(byDay);
    renderLeaderboard();
    renderHistory(mine);
    renderDoneToday();
  }

  function renderUnknownScores() {
    for (const id of ['stat-total', 'stat-week', 'stat-streak', 'stat-rank']) $(id).textContent = '\u2013';
    $('greeting-line').textContent = 'Your scores appear here once they are loaded.';
    renderChart(null);
    $('leaderboard').replaceChildren();
    $('leaderboard-empty').hidden = !state.historyFailed;
    $('history').replaceChildren();
    $('history-summary').textContent = '';
    $('history-empty').textContent = 'Your history is not available right now.';
    $('history-empty').hidden = !state.historyFailed;
    $('history-more').hidden = true;
    renderDoneToday();
  }

  function renderStats(mine, byDay) {
    const total = mine.reduce((sum, entry) => sum + entry.pointsGained, 0);
    const week = lastDays(7).reduce((sum, day) => sum + (byDay.get(dayKey(day)) || 0), 0);
    const today = byDay.get(dayKey(new Date())) || 0;
    const rows = leaderboard();
    const me = rows.find((row) => row.uid === state.session.uid);
    $('stat-total').textContent = formatNumber.format(total);
    $('stat-week').textContent = formatNumber.format(week);
    $('stat-streak').textContent = formatNumber.format(streak(byDay));
    $('stat-rank').textContent = `#${me.rank} of ${rows.length}`;
    $('greeting-line').textContent = today > 0
      ? `${pointsText(today)} ${pointsWord(today)} today. Nice going!`
      : 'Nothing recorded today yet. What have you done?';
  }

  // Keeps the list items of activities that are still there, so that a button
  // does not lose the keyboard focus when the list is drawn again.
  function renderCatalogue() {
    const list = $('catalogue');
    const existing = new Map([...list.children].map((item) => [item.dataset.key, item]));
    state.tasks.forEach((task, index) => {
      const key = `${task.tid}:${task.name}:${task.points}`;
      const item = existing.get(key) || activityItem(task, key);
      existing.delete(key);
      if (list.children[index] !== item) list.insertBefore(item, list.children[index] || null);
    });
    for (const stale of existing.values()) stale.remove();
    const empty = $('catalogue-empty');
    empty.textContent = state.tasksLoaded
      ? 'There are no activities yet.' : 'The activities are not available right now.';
    empty.hidden = state.tasks.length > 0 || (!state.tasksLoaded && !state.tasksFailed);
  }

  function activityItem(task, key) {
    const item = element('li', 'activity');
    item.dataset.key = key;
    item.dataset.tid = String(task.tid);

    const icon = element('span', 'activity-icon', Array.from(task.name.trim())[0] || '?');
    icon.style.background = `hsl(${hueOf(task.name)} 52% 40%)`;
    icon.setAttribute('aria-hidden', 'true');

    const text = element('span', 'activity-text');
    const name = element('span', 'activity-name', task.name || '(no name)');
    const meta = element('span', 'activity-meta');
    meta.append(element('span', 'points', `${pointsText(task.points)} ${pointsWord(task.points)}`),
      element('span', 'done-today'));
    text.append(name, meta);

    const button = element('button', 'button button-primary');
    button.type = 'button';
    button.append(element('span', 'button-label', 'Record'),
      element('span', 'visually-hidden', ` ${task.name}`));
    button.addEventListener('click', () => recordCompletion(task, button));

    item.append(icon, text, button);
    return item;
  }

  function renderDoneToday() {
    const today = dayKey(new Date());
    const counts = new Map();
    for (const entry of myCompletions()) {
      const time = parseTime(entry.time);
      if (time !== null && dayKey(time) === today) counts.set(entry.tid, (counts.get(entry.tid) || 0) + 1);
    }
    for (const item of $('catalogue').children) {
      const count = counts.get(Number(item.dataset.tid)) || 0;
      item.querySelector('.done-today').textContent =
        count === 0 ? '' : count === 1 ? 'Done today' : `Done ${count}\u00d7 today`;
    }
  }

  function renderLeaderboard() {
    const list = $('leaderboard');
    $('leaderboard-empty').hidden = true;
    const rows = leaderboard();
    const top = Math.max(1, ...rows.map((row) => row.points));
    list.replaceChildren(...rows.map((row) => {
      const item = element('li', 'leader');
      item.dataset.uid = String(row.uid);
      const you = row.uid === state.session.uid;
      item.classList.toggle('is-you', you);

      const rank = element('span', 'leader-rank', String(row.rank));
      rank.setAttribute('aria-label', `Rank ${row.rank}`);
      const name = element('span', 'leader-name', row.name);
      if (you) name.append(element('span', 'you-tag', '(you)'));
      const score = element('span', 'leader-score', `${formatNumber.format(row.points)} ${pointsWord(row.points)}`);
      const meter = element('span', 'leader-meter');
      meter.setAttribute('aria-hidden', 'true');
      const fill = element('span');
      fill.style.width = `${Math.max(0, (row.points / top) * 100)}%`;
      meter.append(fill);

      item.append(rank, name, score, meter);
      return item;
    }));
  }

  function renderHistory(mine) {
    const ordered = mine.map((entry, index) => ({ entry, index, time: parseTime(entry.time) }));
    // Newest first; entries whose time cannot be read go last, in recorded order.
    ordered.sort((a, b) => {
      if (a.time && b.time) return b.time - a.time || b.index - a.index;
      if (a.time || b.time) return a.time ? -1 : 1;
      return a.index - b.index;
    });
    const shown = state.historyExpanded ? ordered : ordered.slice(0, HISTORY_SHOWN);
    $('history').replaceChildren(...shown.map(({ entry, time }) => {
      const item = element('li', 'history-entry');
      item.append(element('span', 'history-name', taskName(entry.tid)),
        element('span', 'points', `${pointsText(entry.pointsGained)}`),
        element('span', 'history-time', time ? describeWhen(time) : entry.time || 'no time given'));
      return item;
    }));
    $('history-empty').textContent = 'Nothing recorded yet. Pick an activity to get started.';
    $('history-empty').hidden = mine.length > 0;
    const count = mine.length;
    $('history-summary').textContent = count === 0 ? '' :
      `${formatNumber.format(count)} ${count === 1 ? 'completion' : 'completions'} in all.`;
    const more = $('history-more');
    more.hidden = count <= HISTORY_SHOWN;
    more.textContent = state.historyExpanded ? 'Show fewer' : `Show all ${formatNumber.format(count)}`;
    more.setAttribute('aria-expanded', String(state.historyExpanded));
  }

  // A round top for the chart's scale: 10, 20, 25, 50, 100, 200, ...
  function scaleTop(value) {
    if (value <= 10) return 10;
    const magnitude = 10 ** Math.floor(Math.log10(value));
    for (const step of [1, 2, 2.5, 5, 10]) {
      if (step * magnitude >= value) return step * magnitude;
    }
    return 10 * magnitude;
  }

  // The signed-in user's points per day for the last four weeks, as bars; drawn
  // at the container's width so that the text stays legible on a phone. byDay is
  // null while the history is not loaded.
  function renderChart(byDay) {
    const container = $('chart');
    const days = lastDays(CHART_DAYS).map((date) => ({
      date, key: dayKey(date), points: (byDay && byDay.get(dayKey(date))) || 0,
    }));
    const withPoints = days.filter((day) => day.points > 0);
    const total = withPoints.reduce((sum, day) => sum + day.points, 0);
    const best = withPoints.reduce((top, day) => (top && top.points >= day.points ? top : day), null);

    const summary = byDay === null
      ? (state.historyFailed ? 'Your points per day are not available right now.' : 'Loading\u2026')
      : withPoints.length === 0 ? 'No points in the last 4 weeks yet.'
      : `${formatNumber.format(total)} ${pointsWord(total)} on ${withPoints.length} of the last ${CHART_DAYS} days. ` +
        `Best day: ${formatDay.format(best.date)}, ${formatNumber.format(best.points)} ${pointsWord(best.points)}.`;
    $('chart-summary').textContent = summary;

    const width = Math.max(260, Math.round(container.clientWidth || 520));
    const height = 190;
    const pad = { top: 12, right: 4, bottom: 26, left: 34 };
    const plotWidth = width - pad.left - pad.right;
    const plotHeight = height - pad.top - pad.bottom;
    const top = scaleTop(Math.max(0, ...days.map((day) => day.points)));
    const slot = plotWidth / days.length;
    const barWidth = Math.max(3, Math.min(22, slot * 0.66));
    const yOf = (points) => pad.top + plotHeight - (points / top) * plotHeight;

    const svg = svgElement('svg', {
      viewBox: `0 0 ${width} ${height}`, width, height, role: 'img',
      'aria-labelledby': 'chart-svg-title chart-svg-desc',
    });
    const title = svgElement('title', { id: 'chart-svg-title' });
    title.textContent = 'Your points per day, last 4 weeks';
    const desc = svgElement('desc', { id: 'chart-svg-desc' });
    desc.textContent = summary;
    svg.append(title, desc);

    for (const value of [0, top / 2, top]) {
      const y = yOf(value);
      svg.append(svgElement('line', { class: 'grid-line', x1: pad.left, x2: width - pad.right, y1: y, y2: y }));
      const label = svgElement('text', { class: 'axis-label', x: pad.left - 8, y: y + 4, 'text-anchor': 'end' });
      label.textContent = formatNumber.format(value);
      svg.append(label);
    }

    days.forEach((day, i) => {
      const x = pad.left + i * slot + (slot - barWidth) / 2;
      svg.append(svgElement('rect', {
        class: 'day-slot', x, y: pad.top, width: barWidth, height: plotHeight, rx: 3,
      }));
      if (day.points > 0) {
        const barHeight = Math.max(3, (day.points / top) * plotHeight);
        const bar = svgElement('rect', {
          class: i === days.length - 1 ? 'bar is-today' : 'bar',
          x, y: pad.top + plotHeight - barHeight, width: barWidth, height: barHeight, rx: 3,
          'data-day': day.key, 'data-points': day.points,
        });
        const tip = svgElement('title');
        tip.textContent = `${formatDay.format(day.date)}: ${formatNumber.format(day.points)} ${pointsWord(day.points)}`;
        bar.append(tip);
        svg.append(bar);
      }
      // A date under the first day of each week, and "Today" under the last bar.
      const isToday = i === days.length - 1;
      if (i % 7 === 0 || isToday) {
        const label = svgElement('text', {
          class: 'axis-label', y: height - 6,
          x: i === 0 ? x : isToday ? x + barWidth : x + barWidth / 2,
          'text-anchor': i === 0 ? 'start' : isToday ? 'end' : 'middle',
        });
        label.textContent = isToday ? 'Today' : formatShortDay.format(day.date);
        svg.append(label);
      }
    });
    container.replaceChildren(svg);

    $('chart-rows').replaceChildren(...(withPoints.length === 0
      ? [tableRow(byDay === null ? 'Not available' : 'No points in the last 4 weeks', '')]
      : withPoints.slice().reverse().map((day) => tableRow(formatDay.format(day.date), formatNumber.format(day.points)))));
  }

  function tableRow(first, second) {
    const row = element('tr');
    row.append(element('td', '', first), element('td', '', second));
    return row;
  }

  function showLoading(id, loading) {
    $(id).hidden = !loading;
    $(id).closest('.card').setAttribute('aria-busy', String(loading));
  }

  // ---------------------------------------------------------------------------
  // Loading

  async function loadTasks() {
    const generation = state.generation;
    showLoading('catalogue-loading', state.tasks.length === 0);
    const outcome = await exchange('GET', '/getTasks');
    if (generation !== state.generation) return null;
    showLoading('catalogue-loading', false);
    const list = readList(outcome, 'tasks', isTask);
    if (list === null) {
      state.tasksFailed = true;
      renderCatalogue();
      return failureMessage(outcome, 'load the activities');
    }
    state.tasks = list.items;
    state.tasksLoaded = true;
    state.tasksFailed = false;
    renderCatalogue();
    return list.complete ? null : 'Some activities could not be read, so the list may be incomplete.';
  }

  async function loadHistory() {
    const generation = state.generation;
    const first = !state.historyLoaded;
    showLoading('leaderboard-loading', first);
    showLoading('history-loading', first);
    const outcome = await exchange('GET', '/getHistory');
    if (generation !== state.generation) return null;
    showLoading('leaderboard-loading', false);
    showLoading('history-loading', false);
    const list = readList(outcome, 'history', isCompletion);
    if (list === null) {
      state.historyFailed = true;
      renderScores();
      return failureMessage(outcome, 'load the scores');
    }
    state.historyFailed = false;
    state.history = list.items;
    state.historyLoaded = true;
    renderScores();
    return list.complete ? null : 'Some completions could not be read, so the scores may be incomplete.';
  }

  // Loads the catalogue and the history side by side, then draws the scores again:
  // the history names its activities from the catalogue. Returns the failures'
  // texts joined, or '' when both loaded.
  async function loadEverything() {
    const failures = await Promise.all([loadTasks(), loadHistory()]);
    renderScores();
    return failures.filter(Boolean).join(' ');
  }

  // ---------------------------------------------------------------------------
  // Actions

  async function signIn(event) {
    event.preventDefault();
    const button = $('sign-in-submit');
    if (isBusy(button)) return;
    const nameInput = $('sign-in-name');
    const passwordInput = $('sign-in-password');
    const name = nameInput.value.trim();
    const password = passwordInput.value;
    $('sign-in-status').textContent = '';
    nameInput.removeAttribute('aria-invalid');
    passwordInput.removeAttribute('aria-invalid');

    const missing = !name ? nameInput : !password ? passwordInput : null;
    if (missing) {
      missing.setAttribute('aria-invalid', 'true');
      announce($('sign-in-error'), missing === nameInput ? 'Enter your name.' : 'Enter your password.');
      missing.focus();
      return;
    }
    $('sign-in-error').textContent = '';

    const outcome = await whileBusy(button, 'Signing in\u2026', () => exchange('POST', '/login', { name, password }));
    if (outcome.status === 200 && isUser(outcome.data)) {
      passwordInput.value = '';
      startSession({ uid: outcome.data.uid, name: outcome.data.name, role: outcome.data.role });
      return;
    }
    let message;
    if (outcome.status === 404) {
      message = 'That name and password do not match. Check them and try again.';
      passwordInput.setAttribute('aria-invalid', 'true');
    } else {
      message = failureMessage(outcome, 'sign in');
    }
    announce($('sign-in-error'), message);
    passwordInput.focus();
    passwordInput.select();
  }

  function startSession(user) {
    state.session = user;
    state.generation += 1;
    writeStored(window.sessionStorage, SESSION_KEY, user);
    rememberName(user.uid, user.name);
    showDashboard(true);
  }

  async function showDashboard(focusGreeting) {
    state.tasks = [];
    state.tasksLoaded = false;
    state.tasksFailed = false;
    state.history = [];
    state.historyLoaded = false;
    state.historyFailed = false;
    state.historyExpanded = false;
    $('catalogue').replaceChildren();
    $('sign-in-view').hidden = true;
    $('dashboard').hidden = false;
    renderAccount();
    renderAll();
    document.title = `${state.session.name} \u00b7 tally`;
    // Focus moves to the greeting, so that a screen reader tells who is signed in
    // and the next Tab reaches the dashboard.
    if (focusGreeting) $('greeting').focus();
    const failures = await loadEverything();
    if (failures) showAlert(failures);
  }

  function signOut() {
    state.generation += 1;
    state.session = null;
    state.tasks = [];
    state.tasksLoaded = false;
    state.tasksFailed = false;
    state.history = [];
    state.historyLoaded = false;
    state.historyFailed = false;
    writeStored(window.sessionStorage, SESSION_KEY, null);
    clearMessages();
    showSignIn();
    announce($('sign-in-status'), 'You have signed out. See you soon!');
    $('sign-in-name').focus();
  }

  function showSignIn() {
    $('dashboard').hidden = true;
    $('account').hidden = true;
    $('sign-in-view').hidden = false;
    $('sign-in-error').textContent = '';
    document.title = 'tally';
    $('catalogue').replaceChildren();
    $('leaderboard').replaceChildren();
    $('history').replaceChildren();
    $('chart').replaceChildren();
  }

  async function recordCompletion(task, button) {
    if (isBusy(button) || !state.session) return;
    const generation = state.generation;
    const completion = {
      uid: state.session.uid,
      tid: task.tid,
      time: new Date().toISOString(),
      pointsGained: task.points,
    };
    const outcome = await whileBusy(button, 'Saving\u2026', () => exchange('POST', '/completeTask', completion));
    if (generation !== state.generation) return;
    if (outcome.status !== 200) {
      showAlert(failureMessage(outcome, `record \u201c${task.name}\u201d`));
      return;
    }
    $('alert').textContent = '';
    $('alert-dismiss').hidden = true;
    // Shown at once; the history is then read again, so that other people's new
    // completions reach the leaderboard too.
    if (state.historyLoaded) {
      state.history.push(completion);
      renderScores();
      bump($('stat-total'));
    }
    showNotice(`Recorded \u201c${task.name}\u201d: ${pointsText(task.points)} ${pointsWord(task.points)}. Well done!`);
    const failure = await loadHistory();
    if (failure) showAlert(failure);
  }

  function bump(node) {
    node.classList.remove('is-bumped');
    void node.offsetWidth; // restarts the animation
    node.classList.add('is-bumped');
  }

  // Checks the add form; returns the activity to send, or marks the fields that
  // need mending and returns null.
  function checkNewActivity() {
    const nameInput = $('add-name');
    const pointsInput = $('add-points');
    const name = nameInput.value.trim();
    const pointsTyped = pointsInput.value.trim();
    let nameError = '';
    if (name === '') nameError = 'Give the activity a name.';
    else if (name.length > NAME_MAX) nameError = `Keep the name to ${NAME_MAX} characters or fewer.`;
    else if (state.tasks.some((task) => task.name.trim().toLowerCase() === name.toLowerCase())) {
      nameError = `There is already an activity called \u201c${name}\u201d.`;
    }
    const points = /^[0-9]+$/.test(pointsTyped) ? Number(pointsTyped) : NaN;
    const pointsError = points >= POINTS_MIN && points <= POINTS_MAX
      ? '' : `Points must be a whole number from ${POINTS_MIN} to ${POINTS_MAX}.`;

    markField(nameInput, $('add-name-error'), nameError);
    markField(pointsInput, $('add-points-error'), pointsError);
    if (nameError || pointsError) {
      (nameError ? nameInput : pointsInput).focus();
      return null;
    }
    return { name, points };
  }

  function markField(input, errorNode, error) {
    errorNode.textContent = error;
    if (error) input.setAttribute('aria-invalid', 'true');
    else input.removeAttribute('aria-invalid');
  }

  async function addActivity(event) {
    event.preventDefault();
    const button = $('add-submit');
    if (isBusy(button) || !state.session) return;
    const activity = checkNewActivity();
    if (activity === null) return;
    const generation = state.generation;
    const known = new Set(state.tasks.map((task) => task.tid));
    const outcome = await whileBusy(button, 'Adding\u2026', () => exchange('POST', '/addTask', activity));
    if (generation !== state.generation) return;
    if (outcome.status !== 200) {
      showAlert(failureMessage(outcome, `add \u201c${activity.name}\u201d`));
      return;
    }
    $('add-form').reset();
    $('add-name').focus();
    showNotice(`Added \u201c${activity.name}\u201d (${pointsText(activity.points)} ${pointsWord(activity.points)}) to the activities.`);
    const failure = await loadTasks();
    if (failure) {
      showAlert(failure);
      return;
    }
    for (const item of $('catalogue').children) {
      if (!known.has(Number(item.dataset.tid))) item.classList.add('is-new');
    }
  }

  async function refresh() {
    const button = $('refresh');
    if (isBusy(button) || !state.session) return;
    const failures = await whileBusy(button, 'Refreshing\u2026', loadEverything);
    if (failures) showAlert(failures);
    else showNotice(`Scores brought up to date at ${formatClock.format(new Date())}.`);
  }

  // ---------------------------------------------------------------------------
  // Start

  function start() {
    $('noscript-note').hidden = true;
    $('sign-in-form').addEventListener('submit', signIn);
    $('sign-out').addEventListener('click', signOut);
    $('add-form').addEventListener('submit', addActivity);
    $('refresh').addEventListener('click', refresh);
    $('alert-dismiss').addEventListener('click', clearMessages);
    document.addEventListener('keydown', (event) => {
      if (event.key === 'Escape' && $('alert').textContent) clearMessages();
    });
    $('history-more').addEventListener('click', () => {
      state.historyExpanded = !state.historyExpanded;
      renderHistory(myCompletions());
    });
    // Other people record too: catch up when the page is looked at again.
    document.addEventListener('visibilitychange', async () => {
      if (document.visibilityState !== 'visible' || !state.session) return;
      const failures = await loadEverything();
      if (failures) showAlert(failures);
    });
    let chartWidth = 0;
    new ResizeObserver(([entry]) => {
      const width = Math.round(entry.contentRect.width);
      if (width !== chartWidth && state.session) {
        chartWidth = width;
        renderChart(pointsByDay(myCompletions()));
      }
    }).observe($('chart'));

    state.session = readSession();
    if (state.session) {
      state.generation += 1;
      showDashboard(false);
    } else {
      $('sign-in-view').hidden = false;
    }
  }

  start();
})();
