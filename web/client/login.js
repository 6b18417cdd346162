// First use sets the administrator password (of the account "admin"); later visits log in with
// a user name and password, then go on to the page that was asked for (the #fragment the app
// passed along).
const $ = (id) => document.getElementById(id);
const back = () => location.replace('/client/index.html' + location.hash);

function show(text, kind) {
  const m = $('message');
  m.textContent = text;
  m.className = 'message ' + kind;
}

async function post(path, body) {
  const res = await fetch(path, { method: 'POST', body: new URLSearchParams(body), credentials: 'same-origin' });
  let data = {};
  try { data = await res.json(); } catch { data = { error: 'No answer from the web server.' }; }
  return { status: res.status, data };
}

async function start() {
  const res = await fetch('/api/session', { credentials: 'same-origin' });
  const state = await res.json();
  if (state.loggedIn) { back(); return; }
  const setup = state.setupNeeded;
  if (setup) {
    $('title').textContent = 'Set the administrator password';
    $('intro').textContent = 'This is the first visit: choose a password of at least 8 characters. '
      + 'It is needed for every later visit. The setup code is printed by the web server when it '
      + 'starts (in the recorder\'s terminal) and kept in ZEB NVR/WebServer/setup-code.';
    $('userRow').classList.add('hidden');
    $('codeRow').classList.remove('hidden');
    $('code').required = true;
    $('repeatRow').classList.remove('hidden');
    $('password').autocomplete = 'new-password';
    $('submit').textContent = 'Set password';
  }
  $('form').addEventListener('submit', async (ev) => {
    ev.preventDefault();
    const password = $('password').value;
    if (setup && password !== $('repeat').value) { show('The two passwords differ.', 'err'); return; }
    $('submit').disabled = true;
    show(setup ? 'Storing the password…' : 'Logging in…', 'wait');
    const body = setup ? { password, code: $('code').value.trim() } : { user: $('user').value.trim(), password };
    const { status, data } = await post(setup ? '/api/setup' : '/api/login', body);
    $('submit').disabled = false;
    if (status === 200) { back(); return; }
    show(data.error || ('Refused (' + status + ').'), 'err');
  });
}

start().catch(() => show('The web server cannot be reached.', 'err'));
