// Talking to the web server: the session's CSRF token, commands with their
// answers, the configuration files as XML, and small DOM helpers.
import { explain } from './messages.js';

let csrf = '';

// To the login page, which comes back to the page asked for (the #fragment).
function toLogin() { location.replace('/client/login.html' + location.hash); }

async function sessionState() {
  const res = await fetch('/api/session', { credentials: 'same-origin' });
  return res.json();
}

// The session ({user, role, …}), or false on the way to the login page.
export async function loadSession() {
  const state = await sessionState();
  if (!state.loggedIn) { toLogin(); return false; }
  csrf = state.csrf;
  return state;
}

// The answer with its HTTP status. A 401 of a live session is a refusal of the request
// itself (a wrong current password), not an ended session.
async function answerOf(res) {
  let body = null;
  try { body = await res.json(); } catch { body = null; }
  if (res.status === 401 && !(await sessionState().then((s) => s.loggedIn, () => false))) {
    toLogin();
    return { ok: false, status: 401, error: 'Please log in.' };
  }
  return body ? { ...body, status: res.status } : { ok: false, status: res.status, error: 'No readable answer (' + res.status + ').' };
}

// POSTs form fields (or a FormData) and returns {ok, code, meaning} or {ok:false, error}.
export async function command(path, fields) {
  const body = fields instanceof FormData ? fields : new URLSearchParams(fields || {});
  try {
    const res = await fetch(path, { method: 'POST', body, credentials: 'same-origin', headers: { 'X-CSRF-Token': csrf } });
    return await answerOf(res);
  } catch {
    return { ok: false, error: 'The web server cannot be reached.' };
  }
}

export async function getJson(path) {
  try { return await answerOf(await fetch(path, { credentials: 'same-origin' })); }
  catch { return { ok: false, error: 'The web server cannot be reached.' }; }
}

// A configuration file as a DOM document, or null.
export async function loadXml(name) {
  const res = await fetch('/xml/' + name, { credentials: 'same-origin', cache: 'no-store' });
  if (!res.ok) return null;
  const doc = new DOMParser().parseFromString(await res.text(), 'application/xml');
  return doc.getElementsByTagName('parsererror').length ? null : doc;
}

// Every element of that name as an object of its children's texts.
export function entries(doc, name) {
  if (!doc) return [];
  return [...doc.getElementsByTagName(name)].map((el) => {
    const o = {};
    for (const c of el.children) if (!(c.tagName in o)) o[c.tagName] = c.textContent;
    return o;
  });
}

export function firstText(doc, name) {
  const el = doc && doc.getElementsByTagName(name)[0];
  return el ? el.textContent : '';
}

// Builds an element: h('td', {class: 'x'}, 'text', child…). Texts never become markup.
export function h(tag, attrs, ...children) {
  const el = document.createElement(tag);
  for (const [k, v] of Object.entries(attrs || {})) {
    if (k.startsWith('on')) el.addEventListener(k.slice(2), v);
    else if (v === true) el.setAttribute(k, '');
    else if (v !== false && v !== null && v !== undefined) el.setAttribute(k, v);
  }
  for (const c of children.flat()) if (c !== null && c !== undefined) el.append(c instanceof Node ? c : String(c));
  return el;
}

// A recorder id as the archive's keys begin with it (a lower-case UUID); anything else taken
// from an address or another recorder's registration is not used.
export function isRecorderId(text) {
  return typeof text === 'string' && /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/.test(text);
}

export function field(label, input) { return h('label', {}, h('span', {}, label), input); }

// The message box of a page: progress while waiting, then the answer.
export function messageBox() {
  const el = h('div', { class: 'message', role: 'status', 'data-testid': 'message' });
  return {
    el,
    wait(text) { el.className = 'message wait'; el.textContent = text; },
    // path: the request answered, for the words of its refusals.
    show(answer, path) {
      el.className = 'message ' + (answer.ok ? 'ok' : 'err');
      el.textContent = explain(path, answer);
    },
    ok(text) { el.className = 'message ok'; el.textContent = text; },
    error(text) { el.className = 'message err'; el.textContent = text; },
  };
}

// Runs a command with the page's buttons disabled and its answer shown.
export async function run(box, root, waitText, path, fields) {
  const buttons = [...root.querySelectorAll('button')];
  buttons.forEach((b) => { b.disabled = true; });
  box.wait(waitText);
  const answer = await command(path, fields);
  buttons.forEach((b) => { b.disabled = false; });
  box.show(answer, path);
  return answer;
}

// A table of texts (or elements) with a header row; it scrolls inside its box on a narrow screen.
export function table(headers, rows) {
  return h('div', { class: 'table-wrap' }, h('table', {}, h('thead', {}, h('tr', {}, headers.map((t) => h('th', {}, t)))),
    h('tbody', {}, rows.map((r) => h('tr', {}, r.map((c) => h('td', {}, c instanceof Node ? c : (c ?? ''))))))));
}

// 1234567 -> "1.2 MB".
export function bytesText(n) {
  if (n === undefined || n === null) return '';
  const units = ['bytes', 'KB', 'MB', 'GB', 'TB'];
  let v = Number(n);
  let i = 0;
  while (v >= 1000 && i < units.length - 1) { v /= 1000; i++; }
  return (i === 0 ? String(v) : v.toFixed(v < 10 ? 1 : 0)) + ' ' + units[i];
}
