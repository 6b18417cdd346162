// Archive: closed recordings copied to an S3-compatible bucket (/api/archive). The secret key is
// never shown: an empty field keeps the stored one. Test writes, reads and deletes one object.
import { command, getJson, h, field, messageBox } from './api.js';

export async function archivePage(root) {
  const box = messageBox();
  const s = await getJson('/api/archive');
  const input = (name, value, attrs) => h('input', { name, value: value ?? '', ...attrs });
  const check = (name, on) => h('input', { type: 'checkbox', name, checked: !!on });
  const form = h('form', { 'data-testid': 'archive-form' },
    field('Archive recordings', check('enabled', s.enabled)),
    field('Endpoint', input('endpoint', s.endpoint, { type: 'url', placeholder: 'https://rgw.example.lan:7480' })),
    field('Region', input('region', s.region || 'us-east-1')),
    field('Bucket', input('bucket', s.bucket)),
    field('Access key', input('accessKey', s.accessKey, { autocomplete: 'off' })),
    field('Secret key', input('secretKey', '', { type: 'password', autocomplete: 'new-password',
      placeholder: s.secretKeySet ? 'stored (leave empty to keep)' : '' })),
    field('Forget the secret key', check('secretKeyClear', false)),
    field('Verify the certificate', check('verifyTls', s.verifyTls ?? true)),
    field('Bandwidth cap (bytes/s, 0 = none)', input('maxBytesPerSec', s.maxBytesPerSec || 0, { type: 'number', min: 0 })),
    field('Days kept in the archive (0 = keep)', input('archiveDays', s.archiveDays || 0, { type: 'number', min: 0, max: 36500 })),
    field('Public web address (for the Fleet page)', input('publicUrl', s.publicUrl, { type: 'url',
      placeholder: 'https://nvr1.example.lan:8443/ (empty: the web server\'s listen address)' })),
    h('p', { class: 'muted', 'data-testid': 'archive-recorder-id' },
      'Recorder id: ' + (s.recorderId || 'not yet made') + '. Objects are named <recorder id>/<channel>/<UTC day>/<segment>.'),
    h('p', { class: 'muted' }, 'A recording is deleted from the local drive only once the archive holds it; when the archive is down and the drive is full, the oldest go as before.'),
    h('button', { type: 'submit' }, 'Save'),
    h('button', { type: 'button', class: 'secondary', 'data-testid': 'archive-test', onclick: () => test() }, 'Test'));
  const fields = () => {
    const out = {};
    for (const el of form.elements) {
      if (!el.name) continue;
      out[el.name] = el.type === 'checkbox' ? (el.checked ? '1' : '0') : el.value;
    }
    return out;
  };
  async function test() {
    box.wait('Writing, reading and deleting a test object…');
    const answer = await command('/api/archive/test', fields());
    if (!answer.ok) box.error(answer.error || 'The test could not be run.');
    else if (answer.passed) box.ok(answer.answer);
    else box.error(answer.answer);
  }
  form.addEventListener('submit', async (ev) => {
    ev.preventDefault();
    const answer = await command('/api/archive', fields());
    if (answer.ok) box.ok('Saved. The recorder uses them within seconds.');
    else box.error(answer.error || 'The settings could not be saved.');
  });
  root.append(h('section', {}, h('h2', {}, 'Archive'),
    s.ok ? null : h('p', { class: 'message err' }, s.error || 'The settings could not be read.'), box.el, form));
}
