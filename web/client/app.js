// The browser client: one page per part of the configuration, chosen by the address's #fragment.
import { loadSession, command, getJson, loadXml, entries, firstText, h, field, messageBox, run, table } from './api.js';
import { TRANSPORTS, VIDEO_TYPES } from './camera_codes.js';
import { logPage } from './logview.js';
import { storagePage, recordingRates } from './storage.js';
import { livePage } from './live.js';
import { eventsPage } from './events.js';
import { notifyPage } from './notify.js';
import { archivePage } from './archive.js';
import { fleetPage } from './fleet.js';
import { playbackPage } from './playback.js';
import { onvifAddForm } from './onvif.js';
import { testConnection } from './device_test.js';
import { schedulePage } from './schedule.js';
import { systemPage, backupPage } from './settings.js';
import { usersPage, accountPage } from './users.js';

const main = document.getElementById('main');
let refreshTimer = null;
let carriedAnswer = null;  // shown again after a page reloads itself
let leavePage = null;  // what the shown page stops when another is shown

// ---- Status: per camera its state and why, refreshed while shown.
function stateOf(c) {
  if (c.Recording && /record/i.test(c.Recording) && !/not/i.test(c.Recording)) return ['ok', c.Recording];
  if (/^connected/i.test(c.Connection || '')) return ['ok', c.Connection + (c.Recording ? ' · ' + c.Recording : '')];
  return ['err', [c.Connection, c.Recording].filter(Boolean).join(' · ') || 'Not connected'];
}

async function statusPage(root) {
  const box = messageBox();
  const body = h('div');
  root.append(h('section', {}, h('h2', {}, 'Status'), box.el, body,
    h('p', { class: 'hint' }, 'The recorder\'s log is on the ', h('a', { href: '#log' }, 'Log'), ' page.')));
  const refresh = async () => {
    const [answer, rates] = await Promise.all([getJson('/api/status'), recordingRates()]);
    const status = answer.ok && answer.code === 701 ? await loadXml('status.xml') : null;
    body.replaceChildren();
    if (status) {
      box.el.className = 'message';
      body.append(h('p', {}, 'Connected cameras: ', firstText(status, 'ConnectedCount') || '0'));
      body.append(table(['No.', 'Name', 'Address', 'State', 'Reason', 'FPS', 'Recording rate', 'Schedule'],
        entries(status, 'channel').map((c) => {
          const [kind, text] = stateOf(c);
          return [c.ChNo, c.CamName, c.CamAddr, h('span', { class: 'state-' + kind, 'data-testid': 'state-' + c.ChNo }, text),
            h('span', { 'data-testid': 'reason-' + c.ChNo }, c.Reason || ''), c.FPS,
            rates[c.ChNo] ? Math.round(rates[c.ChNo] * 8 / 86400 / 1000) + ' kbit/s' : '', c.Schedule];
        })));
    } else {
      box.error((answer.error || 'No live status from the recorder (answer ' + answer.code + ').')
        + ' The camera list below is read from device.xml.');
      const devices = entries(await loadXml('device.xml'), 'device');
      body.replaceChildren(devices.length
        ? table(['No.', 'Name', 'Address', 'Description'], devices.map((d) => [d.ChNo, d.CamName, d.CamAddr, d.CamDesc]))
        : h('p', { class: 'muted' }, 'No camera is configured yet.'));
    }
  };
  await refresh();
  refreshTimer = setInterval(() => { if (!document.hidden) refresh(); }, 5000);
}

// ---- Cameras: list, add, change, remove ("act=Device").
// A choice of codes shown as words; a stored code that is not in the list stays selectable.
function choice(name, options, value) {
  const known = options.some(([code]) => code === (value || ''));
  return h('select', { name }, [...options, ...(known ? [] : [[value, 'Other: ' + value]])]
    .map(([code, words]) => h('option', { value: code, selected: code === (value || '') }, words)));
}

// camera_options.xml's values by channel number ("3": {subStream, allowBasic}).
async function cameraOptions() {
  const answer = await getJson('/api/camera-options');
  return Object.fromEntries((answer.ok ? answer.cameras : []).map((o) => [String(o.ch), o]));
}

function cameraForm(root, box, camera, usedChannels, options, onDone) {
  const editing = !!camera;
  const c = camera || {};
  const o = (editing && options[c.ChNo]) || {};
  const input = (name, value, attrs) => h('input', { type: 'text', name, value: value ?? '', ...(attrs || {}) });
  const channel = h('select', { name: 'ChNo', disabled: editing },
    Array.from({ length: 32 }, (_, i) => i + 1)
      .filter((n) => editing ? String(n) === c.ChNo : !usedChannels.has(String(n)))
      .map((n) => h('option', { value: n }, String(n))));
  const tested = h('div', { 'data-testid': 'test-result', role: 'status' });
  const test = async (ev) => {
    const button = ev.currentTarget;
    button.disabled = true;
    tested.replaceChildren(h('p', { class: 'message wait' }, 'Asking the camera for a picture (up to 10 seconds)…'));
    tested.replaceChildren(await testConnection(form, editing ? c.ChNo : ''));
    button.disabled = false;
  };
  const form = h('form', { 'data-testid': 'camera-form' },
    h('h2', {}, editing ? 'Change camera on channel ' + c.ChNo : 'Add a camera'),
    field('Channel', channel),
    field('Name', input('CamName', c.CamName, { maxlength: 80 })),
    field('Address', input('CamAddr', c.CamAddr, { required: true, placeholder: '192.168.1.20 or rtsp://…' })),
    field('Port', h('input', { type: 'number', name: 'CamPort', value: c.CamPort || '80', min: 1, max: 65535, required: true })),
    h('p', { class: 'hint', 'data-testid': 'port-hint' },
      'Port is the camera\'s web (HTTP) port: the recorder asks it for the camera\'s model there. ' +
      'A full rtsp:// or http:// address is used as it is: no model is asked for and Port is not used.'),
    field('Description', input('CamDesc', c.CamDesc, { maxlength: 80 })),
    field('Maker', input('CamManufacture', c.CamManufacture || 'ZEB')),
    field('Model', input('CamModel', c.CamModel)),
    field('Transport', choice('StreamMethod', TRANSPORTS, c.CamProtocol)),
    field('Video type', choice('StreamCodec', VIDEO_TYPES, c.CamVideoType)),
    field('User name', input('UserID', c.UserID, { autocomplete: 'off' })),
    field('Password', h('input', { type: 'password', name: 'UserPW', autocomplete: 'new-password',
      placeholder: editing ? 'unchanged' : '' })),
    editing ? field('Clear the password', h('input', { type: 'checkbox', name: 'ClearUserPW', value: '1' })) : null,
    field('Sub stream address', input('SubStream', o.subStream, { maxlength: 255, placeholder: 'rtsp://… (optional)',
      'data-testid': 'sub-stream' })),
    h('p', { class: 'hint' }, 'A second, smaller stream of the camera (say 640×360): motion is detected on it and the ' +
      'live view\'s tiles show it; the recording stays the main stream. Give it without user name and password: ' +
      'the camera\'s own are used.'),
    field('Allow Basic credentials over plain RTSP/HTTP', h('input', { type: 'checkbox', name: 'AllowBasic', value: '1',
      checked: !!o.allowBasic, 'data-testid': 'allow-basic' })),
    h('div', {}, h('button', { type: 'submit' }, editing ? 'Save changes' : 'Add camera'),
      h('button', { type: 'button', class: 'secondary', onclick: test, 'data-testid': 'test-camera' }, 'Test connection'),
      h('button', { type: 'button', class: 'secondary', onclick: () => onDone(false) }, 'Cancel')), tested);
  form.addEventListener('submit', async (ev) => {
    ev.preventDefault();
    const fields = Object.fromEntries(new FormData(form));
    fields.Mode = editing ? '2' : '1';
    if (editing) fields.ChNo = c.ChNo;
    // The options first: the recorder reads them when it takes the camera command.
    const extra = { ChNo: fields.ChNo, SubStream: fields.SubStream || '', AllowBasic: fields.AllowBasic || '0' };
    delete fields.SubStream;
    delete fields.AllowBasic;
    const saved = await command('/api/camera-options', extra);
    if (!saved.ok) { box.error(saved.error || 'The camera options were not saved.'); return; }
    const answer = await run(box, root, 'Waiting for the recorder: it asks the camera for its model (a few seconds)…',
      '/api/device', fields);
    if (answer.ok) onDone(answer);
  });
  return form;
}

async function camerasPage(root, prefill) {
  const box = messageBox();
  if (carriedAnswer) { box.show(carriedAnswer); carriedAnswer = null; }
  const [devices, options] = await Promise.all([loadXml('device.xml').then((doc) => entries(doc, 'device')),
    cameraOptions()]);
  const used = new Set(devices.map((d) => d.ChNo));
  const formHolder = h('section', { class: 'hidden' });
  const reload = (answer) => {
    if (answer) { carriedAnswer = answer; show('cameras'); } else formHolder.classList.add('hidden');
  };
  const openForm = (camera) => {
    formHolder.replaceChildren(cameraForm(root, box, camera, used, options, reload));
    formHolder.classList.remove('hidden');
  };
  const remove = async (d) => {
    if (!confirm('Remove camera ' + d.ChNo + ' (' + d.CamName + ')?')) return;
    const answer = await run(box, root, 'Waiting for the recorder…', '/api/device', { Mode: '3', ChNo: d.ChNo });
    if (answer.ok) reload(answer);
  };
  const rows = devices.map((d) => [d.ChNo, d.CamName, d.CamAddr, d.CamPort, d.CamModel, d.CamDesc,
    h('span', {}, h('button', { class: 'secondary', onclick: () => openForm(d) }, 'Edit'),
      h('button', { class: 'secondary', onclick: () => remove(d) }, 'Remove'))]);
  root.append(h('section', {}, h('h2', {}, 'Cameras'), box.el,
    devices.length ? table(['No.', 'Name', 'Address', 'Port', 'Model', 'Description', ''], rows)
      : h('p', { class: 'muted' }, 'No camera is configured yet.'),
    h('p', {}, h('button', { onclick: () => openForm(null), 'data-testid': 'add-camera' }, 'Add camera'))), formHolder);
  if (prefill) {
    openForm(null);
    for (const [k, v] of Object.entries(prefill)) { const el = formHolder.querySelector('[name=' + k + ']'); if (el) el.value = v; }
  }
}

const SEARCH_POLLS = 15;  // every 2 s: the finders answer within 30 s

// ---- Camera search ("act=SearchDevice", then searchdevice.xml (UPnP) and onvifdevice.xml (ONVIF) as they fill).
async function searchPage(root) {
  const box = messageBox();
  const results = h('div');
  const formHolder = h('section', { class: 'hidden' });
  const addOnvif = async (d) => {
    formHolder.replaceChildren(await onvifAddForm(box, d, (answer) => {
      if (answer) { carriedAnswer = answer; show('cameras'); } else formHolder.classList.add('hidden');
    }));
    formHolder.classList.remove('hidden');
  };
  const render = async () => {
    const upnp = entries(await loadXml('searchdevice.xml'), 'searchdevice').map((d) => [d.SearchIndex, 'UPnP',
      d.CamModel, d.CamIP, d.CamPort, h('button', { class: 'secondary', onclick: () => show('cameras',
        { CamAddr: d.CamIP, CamPort: d.CamPort || '80', CamModel: d.CamModel }) }, 'Add')]);
    const onvif = entries(await loadXml('onvifdevice.xml'), 'onvifdevice').map((d) => [d.SearchIndex, 'ONVIF',
      [d.CamName, d.CamModel].filter(Boolean).join(' · '), d.CamIP, d.CamPort,
      h('button', { class: 'secondary', 'data-testid': 'onvif-add-found', onclick: () => addOnvif(d) }, 'Add')]);
    const found = [...upnp, ...onvif];
    count = found.length;
    results.replaceChildren(found.length ? table(['#', 'Kind', 'Model', 'Address', 'Port', ''], found)
      : h('p', { class: 'muted' }, 'No camera found yet.'));
  };
  let count = 0;
  const progress = h('p', { class: 'muted', 'data-testid': 'search-progress', role: 'status' });
  const start = async () => {
    const answer = await run(box, root, 'Starting the search…', '/api/search', {});
    if (!answer.ok) return;
    let polls = 0;
    clearInterval(refreshTimer);
    progress.textContent = 'Searching… (30 s)';
    refreshTimer = setInterval(async () => {
      await render();
      if (++polls < SEARCH_POLLS) {
        progress.textContent = 'Searching… ' + (SEARCH_POLLS - polls) * 2 + ' s left, ' + count + ' found so far.';
        return;
      }
      clearInterval(refreshTimer);
      progress.textContent = 'Search finished: ' + (count ? count + (count === 1 ? ' camera' : ' cameras') + ' found.'
        : 'no camera answered.');
    }, 2000);
  };
  root.append(h('section', {}, h('h2', {}, 'Camera search'),
    h('p', { class: 'muted' }, 'Looks for cameras on the local network (UPnP and ONVIF). Results appear as cameras answer.'),
    h('button', { onclick: start }, 'Search'),
    h('button', { class: 'secondary', 'data-testid': 'onvif-add-address', onclick: () => addOnvif({}) }, 'Add an ONVIF camera by address'),
    box.el, progress, results), formHolder);
  await render();
}

const PAGES = { live: livePage, playback: playbackPage, events: eventsPage, status: statusPage, log: logPage, cameras: camerasPage,
  schedule: schedulePage, storage: storagePage, system: systemPage, notify: notifyPage, archive: archivePage, fleet: fleetPage, search: searchPage, backup: backupPage,
  users: usersPage, account: accountPage };
// A viewer's pages; the server refuses a viewer everything else anyway.
const VIEWER_PAGES = new Set(['live', 'playback', 'events', 'status', 'fleet', 'account']);
let isAdmin = false;

// ---- Unsaved changes: a form typed into and not saved is not left without asking.
let unsaved = false;
let shown = '';
main.addEventListener('input', (ev) => { if (ev.target.closest('form:not([data-no-guard])')) unsaved = true; });
main.addEventListener('submit', () => { unsaved = false; }, true);
window.addEventListener('beforeunload', (ev) => { if (unsaved) { ev.preventDefault(); ev.returnValue = ''; } });
function mayLeave() {
  if (!unsaved || confirm('This page has changes that are not saved. Leave it anyway?')) { unsaved = false; return true; }
  return false;
}

async function show(fragment, prefill) {
  // A page may keep its state after "?" in the fragment (#playback?ch=1&t=…).
  let name = (fragment || '').split('?')[0];
  if (!PAGES[name] || (!isAdmin && !VIEWER_PAGES.has(name))) name = 'live';
  shown = name;
  unsaved = false;
  clearInterval(refreshTimer);
  refreshTimer = null;
  if (leavePage) leavePage();
  leavePage = null;
  if (location.hash.split('?')[0] !== '#' + name) history.replaceState(null, '', '#' + name);
  for (const a of document.querySelectorAll('#nav a')) a.classList.toggle('active', a.getAttribute('href') === '#' + name);
  // Each page draws into a box of its own: one still loading when another is shown draws
  // into a box no longer on the page, and its end is called at once.
  const box = document.createElement('div');
  main.replaceChildren(box);
  const leave = await PAGES[name](box, prefill);
  if (typeof leave !== 'function') return;
  if (box.isConnected) leavePage = leave; else leave();
}

async function start() {
  const session = await loadSession();
  if (!session) return;
  isAdmin = session.role === 'admin';
  if (!isAdmin) for (const a of document.querySelectorAll('#nav [data-admin]')) a.remove();
  document.getElementById('logout').textContent = 'Log out ' + (session.user || '');
  if (typeof DefURL === 'string' && DefURL) document.getElementById('address').textContent = 'Recorder: ' + DefURL;
  document.getElementById('logout').addEventListener('click', async () => {
    await command('/api/logout', {});
    location.replace('/client/login.html');
  });
  window.addEventListener('hashchange', () => {
    if (mayLeave()) show(location.hash.slice(1)); else history.replaceState(null, '', '#' + shown);
  });
  await show(location.hash.slice(1));
}

start();
