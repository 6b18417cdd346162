// Adding an ONVIF camera from the Camera search page: its credentials, the
// camera's profiles (asked by the web server), a profile for recording and
// where motion comes from. The add is the ordinary device command; the
// ONVIF settings of the channel follow it.
import { command, loadXml, entries, h, field } from './api.js';
import { videoTypeOf } from './camera_codes.js';

const EVENTS = [['recorder', 'The recorder\'s own motion detection'], ['camera', 'The camera\'s events'],
  ['both', 'Both']];

export async function onvifAddForm(box, found, onDone) {
  const devices = entries(await loadXml('device.xml'), 'device');
  const used = new Set(devices.map((d) => d.ChNo));
  const input = (name, value, attrs) => h('input', { type: 'text', name, value: value ?? '', ...(attrs || {}) });
  const profiles = h('select', { name: 'Profile', 'data-testid': 'onvif-profile' });
  const second = h('div', { class: 'hidden' },
    field('Profile', profiles),
    field('Channel', h('select', { name: 'ChNo' }, Array.from({ length: 32 }, (_, i) => String(i + 1))
      .filter((n) => !used.has(n)).map((n) => h('option', { value: n }, n)))),
    field('Name', input('CamName', found.CamName, { maxlength: 80 })),
    field('Events', h('select', { name: 'Events' }, EVENTS.map(([v, t]) => h('option', { value: v }, t)))),
    h('button', { type: 'submit', 'data-testid': 'onvif-add' }, 'Add camera'));
  let camera = null;
  const form = h('form', { 'data-testid': 'onvif-form' },
    h('h2', {}, 'Add an ONVIF camera'),
    field('Address', input('Address', found.DeviceUrl || '', { required: true, placeholder: '192.168.1.20 or 192.168.1.20:8080' })),
    field('User name', input('UserID', '', { autocomplete: 'off' })),
    field('Password', h('input', { type: 'password', name: 'UserPW', autocomplete: 'new-password' })),
    h('div', {}, h('button', { type: 'button', 'data-testid': 'onvif-profiles', onclick: () => ask() }, 'Get profiles'),
      h('button', { type: 'button', class: 'secondary', onclick: () => onDone(false) }, 'Cancel')),
    second);
  const value = (name) => form.querySelector('[name=' + name + ']').value;
  const ask = async () => {
    box.wait('Asking the camera for its profiles…');
    const answer = await command('/api/onvif/profiles', { Address: value('Address'), UserID: value('UserID'), UserPW: value('UserPW') });
    if (!answer.ok) { box.error(answer.error || 'The camera did not answer.'); return; }
    camera = answer;
    box.el.className = 'message ok';
    box.el.textContent = (answer.manufacturer + ' ' + answer.model).trim() + (answer.clock ? ' (' + answer.clock + ')' : '');
    profiles.replaceChildren(...answer.profiles.map((p, i) => h('option', { value: String(i) },
      (p.name || p.token) + ' (' + p.encoding + ' ' + p.width + '×' + p.height + ')')));
    second.classList.remove('hidden');
  };
  form.addEventListener('submit', async (ev) => {
    ev.preventDefault();
    if (!camera) return;
    const p = camera.profiles[Number(value('Profile'))];
    const port = new URL(camera.deviceUrl).port || '80';
    box.wait('Waiting for the recorder…');
    const answer = await command('/api/device', { Mode: '1', ChNo: value('ChNo'), CamName: value('CamName'),
      CamAddr: p.uri, CamPort: port, CamDesc: '', CamManufacture: camera.manufacturer, CamModel: camera.model,
      StreamMethod: 'TRANSFER_RTPTCP', StreamCodec: videoTypeOf(p.encoding), UserID: value('UserID'),
      UserPW: value('UserPW') });
    box.show(answer, '/api/device');
    if (!answer.ok) return;
    const saved = await command('/api/onvif/camera', { ChNo: value('ChNo'), DeviceUrl: camera.deviceUrl,
      Profile: p.token, Events: value('Events') });
    if (!saved.ok) { box.error('The camera was added, its ONVIF settings were not saved: ' + saved.error); return; }
    onDone(answer);
  });
  return form;
}
