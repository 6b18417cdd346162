// Users (administrators only): the accounts of the web interface with their roles, added,
// changed, given a new password or deleted. My account: one's own password.
import { command, getJson, h, field, messageBox, table } from './api.js';
import { passwordSection } from './settings.js';

const ROLES = [['viewer', 'Viewer: watches live and recorded video'], ['admin', 'Administrator: changes everything']];

function roleChoice(value, attrs) {
  return h('select', { name: 'role', ...(attrs || {}) },
    ROLES.map(([role, words]) => h('option', { value: role, selected: role === value }, words)));
}

function passwordFields() {
  const input = (name) => h('input', { type: 'password', name, autocomplete: 'new-password', minlength: 8, maxlength: 256, required: true });
  return [field('Password', input('password')), field('Repeat password', input('repeat'))];
}

// The two password inputs of a form hold the same text, else the box says so.
function samePasswords(form, box) {
  if (form.elements.password.value === form.elements.repeat.value) return true;
  box.error('The two passwords differ.');
  return false;
}

export async function usersPage(root) {
  const box = messageBox();
  const list = h('div', { 'data-testid': 'users' });
  const resetName = h('select', { name: 'name' });
  let shown = { users: [], me: '' };
  const render = (answer) => {
    shown = answer;
    list.replaceChildren(table(['User', 'Role', ''], answer.users.map((u) => [
      u.name + (u.name === answer.me ? ' (you)' : ''),
      roleChoice(u.role, { 'data-testid': 'role-' + u.name, onchange: (ev) => change('/api/users/role', { name: u.name, role: ev.target.value }, 'Role changed.') }),
      h('button', { class: 'secondary', 'data-testid': 'delete-' + u.name, onclick: () => remove(u.name) }, 'Delete')])));
    resetName.replaceChildren(...answer.users.map((u) => h('option', { value: u.name }, u.name)));
  };
  const change = async (path, fields, done) => {
    const answer = await command(path, fields);
    if (answer.ok) { box.ok(done); render(answer); } else { box.show(answer, path); render(shown); }
    return answer;
  };
  const remove = async (name) => {
    if (confirm('Delete the account ' + name + '?')) await change('/api/users/remove', { name }, 'Account ' + name + ' deleted.');
  };

  const add = h('form', { 'data-testid': 'add-user' }, h('h3', {}, 'Add an account'),
    field('User name', h('input', { type: 'text', name: 'name', maxlength: 32, required: true, autocomplete: 'off', spellcheck: 'false',
      pattern: '[A-Za-z0-9][A-Za-z0-9._\\-]*', title: 'Letters, digits, ".", "_" or "-", starting with a letter or digit' })),
    field('Role', roleChoice('viewer')), ...passwordFields(), h('button', { type: 'submit' }, 'Add account'));
  add.addEventListener('submit', async (ev) => {
    ev.preventDefault();
    if (!samePasswords(add, box)) return;
    const fields = Object.fromEntries(new FormData(add));
    if ((await change('/api/users/add', fields, 'Account ' + fields.name + ' added.')).ok) add.reset();
  });
  const reset = h('form', { 'data-testid': 'reset-password' }, h('h3', {}, 'Set a new password'),
    field('User', resetName), ...passwordFields(), h('button', { type: 'submit' }, 'Set password'));
  reset.addEventListener('submit', async (ev) => {
    ev.preventDefault();
    if (!samePasswords(reset, box)) return;
    const fields = Object.fromEntries(new FormData(reset));
    if ((await change('/api/users/password', fields, 'New password set for ' + fields.name + '; its sessions ended.')).ok) reset.reset();
  });

  root.append(h('section', {}, h('h2', {}, 'Users'),
    h('p', { class: 'muted' }, 'A viewer watches live and recorded video, events and status, and changes nothing. '
      + 'An administrator changes every setting. At least one administrator always remains.'),
    box.el, list, add, reset));
  const answer = await getJson('/api/users');
  if (answer.ok) render(answer); else box.show(answer, '/api/users');
}

export async function accountPage(root) {
  root.append(passwordSection('My password'));
}
