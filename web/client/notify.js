// Notifications: MQTT and a webhook for the recorder's events (/api/notify). The MQTT password
// and the webhook secret are never shown: an empty field keeps the stored one.
import { command, getJson, h, field, messageBox } from './api.js';

export async function notifyPage(root) {
  const box = messageBox();
  const s = await getJson('/api/notify');
  const input = (name, value, attrs) => h('input', { name, value: value ?? '', ...attrs });
  const check = (name, on) => h('input', { type: 'checkbox', name, checked: !!on });
  const secret = (name, isSet) => input(name, '', { type: 'password', autocomplete: 'new-password',
    placeholder: isSet ? 'stored (leave empty to keep)' : '' });
  const form = h('form', { 'data-testid': 'notify-form' },
    h('h3', {}, 'MQTT'),
    field('Publish to MQTT', check('mqttEnabled', s.mqttEnabled)),
    field('Broker host', input('mqttHost', s.mqttHost)),
    field('Port', input('mqttPort', s.mqttPort || 1883, { type: 'number', min: 1, max: 65535 })),
    field('User', input('mqttUser', s.mqttUser, { autocomplete: 'off' })),
    field('Password', secret('mqttPassword', s.mqttPasswordSet)),
    field('Forget the password', check('mqttPasswordClear', false)),
    field('Topic', input('mqttTopic', s.mqttTopic || 'zeb-nvr')),
    h('p', { class: 'muted' }, 'Topics: <topic>/availability (online/offline, retained), <topic>/camera/<n>/motion (ON/OFF, retained), <topic>/camera/<n>/event (JSON).'),
    h('h3', {}, 'Webhook'),
    field('Post events', check('webhookEnabled', s.webhookEnabled)),
    field('Address', input('webhookUrl', s.webhookUrl, { type: 'url' })),
    field('Shared secret', secret('webhookSecret', s.webhookSecretSet)),
    field('Forget the secret', check('webhookSecretClear', false)),
    h('p', { class: 'muted' }, 'Each POST carries X-ZEB-Signature: sha256=<HMAC-SHA256 of the body with the secret>.'),
    h('h3', {}, 'Snapshot links'),
    field('Web address', input('webUrl', s.webUrl, { type: 'url', placeholder: 'http://192.168.1.5:8080' })),
    h('button', { type: 'submit' }, 'Save'));
  form.addEventListener('submit', async (ev) => {
    ev.preventDefault();
    const fields = {};
    for (const el of form.elements) {
      if (!el.name) continue;
      fields[el.name] = el.type === 'checkbox' ? (el.checked ? '1' : '0') : el.value;
    }
    const answer = await command('/api/notify', fields);
    if (answer.ok) { box.el.className = 'message ok'; box.el.textContent = 'Saved. The recorder uses them within seconds.'; }
    else box.error(answer.error || 'The settings could not be saved.');
  });
  root.append(h('section', {}, h('h2', {}, 'Notifications'),
    s.ok ? null : h('p', { class: 'message err' }, s.error || 'The settings could not be read.'), box.el, form));
}
