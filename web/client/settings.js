// System settings ("act=System"), the administrator password, and backup / restore of
// the configuration files.
import { command, getJson, loadXml, firstText, h, field, messageBox, run } from './api.js';

export async function systemPage(root) {
  const box = messageBox();
  const system = await loadXml('system.xml');
  const text = (name, type) => h('input', { type: type || 'text', name, value: firstText(system, name) });
  const form = h('form', {},
    field('Web port', h('input', { type: 'number', name: 'WebPort', min: 1, max: 65535, value: firstText(system, 'WebPort') })),
    field('Remote (stream) port', h('input', { type: 'number', name: 'RemotePort', min: 1, max: 65535, value: firstText(system, 'RemotePort') })),
    field('Dynamic DNS', h('input', { type: 'checkbox', name: 'DDNSEn', value: '1', checked: firstText(system, 'DDNSEn') === '1' })),
    field('Host name', text('DDNSName')),
    field('Account', text('DDNSID')),
    field('Account password', h('input', { type: 'password', name: 'DDNSPW', placeholder: 'unchanged', autocomplete: 'new-password' })),
    field('Clear the account password', h('input', { type: 'checkbox', name: 'ClearDDNSPW', value: '1' })),
    h('button', { type: 'submit' }, 'Save settings'));
  form.addEventListener('submit', (ev) => {
    ev.preventDefault();
    const f = Object.fromEntries(new FormData(form));
    f.DDNSEn = f.DDNSEn ? '1' : '0';
    run(box, root, 'Saving; the recorder restarts the web server if its port changed…', '/api/system', f);
  });
  const addresses = h('p', { class: 'muted' },
    'Address of this recorder: ', typeof DefURL === 'string' && DefURL ? 'http://' + DefURL : 'unknown',
    typeof RouterURL === 'string' && RouterURL ? ' · from outside: http://' + RouterURL : '');
  root.append(h('section', {}, h('h2', {}, 'System'), addresses, form, box.el), passwordSection(), await streamUsersSection(), metricsTokenSection());
}

// One's own password (the current one is needed); the page reloads into a new session.
export function passwordSection(title = 'Administrator password') {
  const box = messageBox();
  const form = h('form', {},
    field('Current password', h('input', { type: 'password', name: 'old', autocomplete: 'current-password', required: true })),
    field('New password', h('input', { type: 'password', name: 'password', autocomplete: 'new-password', minlength: 8, required: true })),
    h('button', { type: 'submit' }, 'Change password'));
  form.addEventListener('submit', async (ev) => {
    ev.preventDefault();
    const answer = await command('/api/password', Object.fromEntries(new FormData(form)));
    if (answer.ok) { box.ok('Password changed.'); location.reload(); }
    else box.show(answer, '/api/password');
  });
  return h('section', {}, h('h2', {}, title), form, box.el);
}

// Who may watch the relay's RTSP streams; the server keeps only a digest of each password.
async function streamUsersSection() {
  const box = messageBox();
  const list = h('ul', { 'data-testid': 'stream-users' });
  const show = (answer) => {
    if (!answer.ok) { box.error(answer.error); return; }
    list.replaceChildren(...(answer.users.length ? answer.users.map((u) => h('li', {}, u, ' ',
      h('button', { type: 'button', class: 'secondary', onclick: async () => {
        if (confirm('Remove stream user ' + u + '?')) show(await command('/api/stream-users/remove', { user: u }));
      } }, 'Remove'))) : [h('li', { class: 'muted' }, 'No stream user yet.')]));
  };
  const form = h('form', { 'data-testid': 'stream-user-form' },
    field('User name', h('input', { type: 'text', name: 'user', autocomplete: 'off', maxlength: 64, required: true })),
    field('Password', h('input', { type: 'password', name: 'password', autocomplete: 'new-password', maxlength: 256, required: true })),
    h('button', { type: 'submit' }, 'Set stream user'));
  form.addEventListener('submit', async (ev) => {
    ev.preventDefault();
    const answer = await command('/api/stream-users', Object.fromEntries(new FormData(form)));
    if (answer.ok) { box.el.className = 'message ok'; box.el.textContent = 'Stream user saved.'; form.reset(); show(answer); }
    else box.error(answer.error);
  });
  show(await getJson('/api/stream-users'));
  return h('section', {}, h('h2', {}, 'Stream access'),
    h('p', { class: 'hint' }, 'User names and passwords for the RTSP streams of the stream relay (Digest login).'),
    list, form, box.el);
}

// The scrape token of GET /metrics: a new one replaces the old and is shown only now.
function metricsTokenSection() {
  const box = messageBox();
  const make = async () => {
    if (!confirm('Make a new scrape token? The old one stops working.')) return;
    const answer = await command('/api/metrics-token', {});
    if (answer.ok) { box.el.className = 'message ok'; box.el.textContent = 'Scrape token (shown once): ' + answer.token; }
    else box.error(answer.error);
  };
  return h('section', {}, h('h2', {}, 'Metrics'),
    h('p', { class: 'hint' }, 'Prometheus scrapes /metrics with "Authorization: Bearer <token>".'),
    h('button', { type: 'button', onclick: make }, 'New scrape token'), box.el);
}

export async function backupPage(root) {
  const box = messageBox();
  const file = h('input', { type: 'file', accept: '.xml,application/xml' });
  const restore = async () => {
    if (!file.files.length) { box.error('Choose a backup file first.'); return; }
    if (!confirm('Restore this configuration? The recorder restarts.')) return;
    const data = new FormData();
    data.append('backup', file.files[0]);
    await run(box, root, 'Restoring; the recorder restarts…', '/api/restore', data);
  };
  root.append(h('section', {}, h('h2', {}, 'Backup'),
    h('p', { class: 'muted' }, 'Downloads every configuration file in one file. Stored passwords are left out; '
      + 'a restore keeps the passwords stored now for the same cameras.'),
    h('a', { href: '/api/backup', download: 'zeb-nvr-backup.xml', class: 'button' }, 'Download backup')),
  h('section', {}, h('h2', {}, 'Restore'), file, ' ', h('button', { onclick: restore }, 'Restore'), box.el));
}
