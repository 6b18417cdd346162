// The camera form's "Test connection": the form's address, port, transport and credentials go
// to the web server, which opens the camera once; a picture or the reason comes back. Nothing
// is saved.
import { getJson, h } from './api.js';
import { statusWords } from './messages.js';

const FIELDS = ['CamAddr', 'CamPort', 'StreamMethod', 'UserID', 'UserPW'];

// What the test of the form's fields shows: the camera's picture, or why there is none.
export async function testConnection(form) {
  const all = new FormData(form);
  const body = new URLSearchParams();
  for (const name of FIELDS) body.set(name, all.get(name) || '');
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
