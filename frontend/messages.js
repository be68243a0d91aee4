// The page's messages: a notice that something worked, which goes by itself
// after a while, and an alert that something failed, which stays. Both float
// at the bottom of the window and both can be dismissed, so that neither keeps
// a button under it out of reach. Also the busy state of a button whose
// action waits for the service.
import { SLOW_ANSWER_MS } from './api.js';

const NOTICE_SHOWN_MS = 6000;

const $ = (id) => document.getElementById(id);
let noticeTimer = 0;
// The frame that is yet to put a message's text in, by element.
const pendingTexts = new Map();

// Live regions announce a change of text; clearing first, and putting the text
// in a frame later, makes a repeated message be announced again.
export function announce(element, text, whenShown = () => {}) {
  silence(element);
  pendingTexts.set(element, window.requestAnimationFrame(() => {
    pendingTexts.delete(element);
    element.textContent = text;
    whenShown();
  }));
}

// Empties a message, including one that is still to be put in.
export function silence(element) {
  window.cancelAnimationFrame(pendingTexts.get(element));
  pendingTexts.delete(element);
  element.textContent = '';
}

function clearNotice() {
  clearTimeout(noticeTimer);
  silence($('notice'));
  $('notice-dismiss').hidden = true;
}

export function clearAlert() {
  silence($('alert'));
  $('alert-dismiss').hidden = true;
}

export function showNotice(text) {
  clearNotice();
  announce($('notice'), text, () => {
    $('notice-dismiss').hidden = false;
  });
  noticeTimer = setTimeout(clearNotice, NOTICE_SHOWN_MS);
}

export function showAlert(text) {
  clearNotice();
  announce($('alert'), text);
  $('alert-dismiss').hidden = false;
}

export function clearMessages() {
  clearNotice();
  clearAlert();
}

// The dismiss buttons, and Escape while a message shows.
export function listenForDismissal() {
  $('notice-dismiss').addEventListener('click', clearNotice);
  $('alert-dismiss').addEventListener('click', clearAlert);
  document.addEventListener('keydown', (event) => {
    if (event.key === 'Escape' && ($('alert').textContent || $('notice').textContent)) clearMessages();
  });
}

// Marks a button busy for the length of work(): clicks on it are ignored, it
// keeps its focus, and when the answer is slow it shows a spinner and busyLabel.
export async function whileBusy(button, busyLabel, work) {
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

export const isBusy = (button) => button.getAttribute('aria-disabled') === 'true';
