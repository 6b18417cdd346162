// The camera form's "Test connection": the form's address, port, transport and credentials go
// to the web server, which opens the camera once; a picture or the reason comes back. Nothing
// is saved. For a stored camera a blank password means its stored one, which the web server
// fills in itself (it never comes to the browser).
import { getJson, h } from './api.js';
import { statusWords } from './messages.js';

const FIELDS = ['CamAddr', 'CamPort', 'StreamMethod', 'UserID', 'UserPW', 'ClearUserPW', 'AllowBasic'];

// What the test of the form's fields shows: the camera's picture, or why there is none.
// storedChNo: the channel of the camera being changed ('' for a new one).
export async function testConnection(form, storedChNo = '') {
  const all = new FormData(form);
  const body = new URLSearchParams();
  for (const name of FIELDS) body.set(name, all.get(name) || '');
  body.set('ChNo', storedChNo || '');
  try {
    const session = await getJson('/api/session');
    const res = await fetch('/api/device/test', { method: 'POST', body, credentials: 'same-origin',
      headers: { 'X-CSRF-Token': session.csrf || '' } });
    if (res.ok && (res.headers.get('Content-Type') || '').startsWith('image/')) {
      const url = URL.createObjectURL(await res.blob());
      return h('img', { src: url, alt: 'The camera\'s picture', 'data-testid': 'test-picture',
        onload: () => URL.revokeObjectURL(url) });
    }
    let answer = {};
    try { answer = await res.json(); } catch { answer = {}; }
    return h('p', { class: 'message err', 'data-testid': 'test-reason' }, answer.error || statusWords(res.status));
  } catch {
    return h('p', { class: 'message err', 'data-testid': 'test-reason' }, 'The web server cannot be reached.');
  }
}
