// tally's page: sign-in, the activity catalogue, the signed-in user's history,
// chart and score, the leaderboard and, for admins, a form to add activities.
// This module holds the page's state and wires the page's controls to the
// service; dashboard.js draws the state, and the other modules are the pure
// parts both use.
import { createClient, failureMessage, readHistory, readTasks, readUser } from './api.js';
import { clockText } from './dates.js';
import {
  clearDashboard, markNewActivities, myCompletions, renderAccount, renderCatalogue, renderChart,
  renderHistory, renderScores, showLoading,
} from './dashboard.js';
import { announce, clearAlert, clearMessages, isBusy, listenForDismissal, showAlert, showNotice, whileBusy } from './messages.js';
import { pointsByDay, pointsText, pointsWord } from './scores.js';
import { readSession, rememberName, writeSession } from './storage.js';

const POINTS_MIN = 1;
const POINTS_MAX = 10000;
const NAME_MAX = 80;

const $ = (id) => document.getElementById(id);

// A thin bar under the top bar while any answer is slow to come.
let slowAnswers = 0;
const api = createClient({
  fetch: window.fetch.bind(window),
  progress: {
    start() {
      slowAnswers += 1;
      $('progress').hidden = false;
    },
    end() {
      slowAnswers -= 1;
      if (slowAnswers === 0) $('progress').hidden = true;
    },
  },
});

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

function forgetData() {
  Object.assign(state, {
    tasks: [], tasksLoaded: false, tasksFailed: false,
    history: [], historyLoaded: false, historyFailed: false, historyExpanded: false,
  });
}

const drawCatalogue = () => renderCatalogue(state, recordCompletion);
const drawScores = () => renderScores(state, new Date());

// ---------------------------------------------------------------------------
// Loading. Each loader returns the text of what went wrong, or null.

async function loadTasks() {
  const generation = state.generation;
  showLoading('catalogue-loading', state.tasks.length === 0);
  const outcome = await api.getTasks();
  if (generation !== state.generation) return null;
  showLoading('catalogue-loading', false);
  const list = readTasks(outcome);
  if (list === null) {
    state.tasksFailed = true;
    drawCatalogue();
    return failureMessage(outcome, 'load the activities');
  }
  Object.assign(state, { tasks: list.items, tasksLoaded: true, tasksFailed: false });
  drawCatalogue();
  return list.complete ? null : 'Some activities could not be read, so the list may be incomplete.';
}

async function loadHistory() {
  const generation = state.generation;
  const first = !state.historyLoaded;
  showLoading('leaderboard-loading', first);
  showLoading('history-loading', first);
  const outcome = await api.getHistory();
  if (generation !== state.generation) return null;
  showLoading('leaderboard-loading', false);
  showLoading('history-loading', false);
  const list = readHistory(outcome);
  if (list === null) {
    state.historyFailed = true;
    drawScores();
    return failureMessage(outcome, 'load the scores');
  }
  Object.assign(state, { history: list.items, historyLoaded: true, historyFailed: false });
  drawScores();
  return list.complete ? null : 'Some completions could not be read, so the scores may be incomplete.';
}

// Loads the catalogue and the history side by side, then draws the scores again:
// the history names its activities from the catalogue. Returns the failures'
// texts joined, or '' when both loaded.
async function loadEverything() {
  const failures = await Promise.all([loadTasks(), loadHistory()]);
  drawScores();
  return failures.filter(Boolean).join(' ');
}

// ---------------------------------------------------------------------------
// Signing in and out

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

  const outcome = await whileBusy(button, 'Signing in\u2026', () => api.login(name, password));
  const user = readUser(outcome);
  if (user !== null) {
    passwordInput.value = '';
    startSession(user);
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
  writeSession(window.sessionStorage, user);
  rememberName(window.localStorage, user.uid, user.name);
  showDashboard(true);
}

async function showDashboard(focusGreeting) {
  forgetData();
  $('catalogue').replaceChildren();
  $('sign-in-view').hidden = true;
  $('dashboard').hidden = false;
  renderAccount(state.session);
  drawCatalogue();
  drawScores();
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
  forgetData();
  writeSession(window.sessionStorage, null);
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
  clearDashboard();
}

// ---------------------------------------------------------------------------
// Recording and adding activities

async function recordCompletion(task, button) {
  if (isBusy(button) || !state.session) return;
  const generation = state.generation;
  const completion = {
    uid: state.session.uid,
    tid: task.tid,
    time: new Date().toISOString(),
    pointsGained: task.points,
  };
  const outcome = await whileBusy(button, 'Saving\u2026', () => api.completeTask(completion));
  if (generation !== state.generation) return;
  if (outcome.status !== 200) {
    showAlert(failureMessage(outcome, `record \u201c${task.name}\u201d`));
    return;
  }
  clearAlert();
  // Shown at once; the history is then read again, so that other people's new
  // completions reach the leaderboard too.
  if (state.historyLoaded) {
    state.history.push(completion);
    drawScores();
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
  const outcome = await whileBusy(button, 'Adding\u2026', () => api.addTask(activity));
  if (generation !== state.generation) return;
  if (outcome.status !== 200) {
    showAlert(failureMessage(outcome, `add \u201c${activity.name}\u201d`));
    return;
  }
  $('add-form').reset();
  $('add-name').focus();
  showNotice(`Added \u201c${activity.name}\u201d (${pointsText(activity.points)} ${pointsWord(activity.points)}) to the activities.`);
  const failure = await loadTasks();
  if (failure) showAlert(failure);
  else markNewActivities(known);
}

async function refresh() {
  const button = $('refresh');
  if (isBusy(button) || !state.session) return;
  const failures = await whileBusy(button, 'Refreshing\u2026', loadEverything);
  if (failures) showAlert(failures);
  else showNotice(`Scores brought up to date at ${clockText(new Date())}.`);
}

// ---------------------------------------------------------------------------
// Start

function start() {
  $('noscript-note').hidden = true;
  $('sign-in-form').addEventListener('submit', signIn);
  $('sign-out').addEventListener('click', signOut);
  $('add-form').addEventListener('submit', addActivity);
  $('refresh').addEventListener('click', refresh);
  listenForDismissal();
  $('history-more').addEventListener('click', () => {
    state.historyExpanded = !state.historyExpanded;
    renderHistory(state, myCompletions(state), new Date());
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
      const byDay = state.historyLoaded ? pointsByDay(myCompletions(state)) : null;
      renderChart(state, byDay, new Date());
    }
  }).observe($('chart'));

  state.session = readSession(window.sessionStorage);
  if (state.session) {
    state.generation += 1;
    showDashboard(false);
  } else {
    $('sign-in-view').hidden = false;
  }
}

start();
