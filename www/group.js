// A channel group's view: its form built from the template, the device's
// values taken into it, the marks of what the person changed and of what
// the device changed meanwhile, and the messages beside them.

import { SETTINGS, capital, levelHint, plural, refusal, shown } from './outcomes.js';

const $ = (id) => document.getElementById(id);
const template = $('channel-template');

// Text pieces, errors (with their links) and lists of them, as nodes.
export function pieces(...items) {
  return items.flat(Infinity).flatMap((item) => {
    if (item instanceof Error || item?.parts) return pieces(item.parts ?? item.message);
    if (typeof item === 'string') return item ? [item] : [];
    const link = document.createElement('a');
    link.href = item.href;
    link.textContent = item.text;
    return [link];
  });
}

// Puts a message into element; the same words are not put again, so that
// a live region speaks only what is new.
export function say(element, message, kind = '') {
  const nodes = pieces(message);
  if (element.textContent !== nodes.map((n) => n.textContent ?? n).join('') || nodes.some((n) => n.href)) {
    element.replaceChildren(...nodes);
  }
  element.className = `message ${kind}`;
}

export function controlOf(form, name) {
  return form.querySelector(`[data-setting="${name}"]`);
}

export function controls(form) {
  return SETTINGS.map(({ name }) => controlOf(form, name));
}

export const known = (control) => 'current' in control.dataset;
export const edited = (control) => known(control) && control.value !== control.dataset.current;
export const unsent = (form) => controls(form).filter(edited).length;
export const messageOf = (form) => form.querySelector('.message');

// A value the device holds that its list does not: shown as it is, marked.
function showValue(select, value) {
  for (const option of select.querySelectorAll('option.unlisted')) {
    if (option.value !== value && !option.selected) option.remove();
  }
  if (![...select.options].some((option) => option.value === value)) {
    const option = new Option(`${value} (not in the device's list)`, value);
    option.className = 'unlisted';
    select.add(option);
  }
}

// The words under a control: what the person changed and what the device
// did meanwhile, or that it was never read; a screen reader hears them as
// its description.
function describe(control) {
  const state = $(`${control.id}-state`);
  const field = control.closest('.field');
  const was = control.dataset.deviceWas;
  const current = control.dataset.current;
  let text = '';
  if (!known(control)) {
    text = 'not read';
  } else if (edited(control)) {
    text = `changed; the device holds ${shown(current)}`;
    if (was !== undefined) text += ` (it changed on the device from ${shown(was)})`;
  } else if (was !== undefined) {
    text = `changed on the device from ${shown(was)} to ${shown(current)}`;
  }
  if (state.textContent !== text) state.textContent = text;
  field.classList.toggle('changed', edited(control));
  field.classList.toggle('device-changed', was !== undefined);
}

// A group's marks, count of unsent changes and buttons, from its state.
// maxLevels: the profile list's MaxLevel of each profile; many: whether
// the page shows more than one channel.
export function update(form, { maxLevels, many }) {
  for (const control of controls(form)) describe(control);
  const profile = controlOf(form, 'profile').value;
  $(`${controlOf(form, 'profilelevel').id}-hint`).textContent = levelHint(profile, maxLevels.get(profile));
  const count = unsent(form);
  form.querySelector('[data-unsent]').textContent = count ? plural(count, 'unsent change', 'unsent changes') : '';
  const readable = controls(form).every(known);
  form.querySelector('fieldset').disabled = form.dataset.busy === 'true' || !readable;
  const gone = form.dataset.gone === 'true';
  for (const button of form.querySelectorAll('button[type="submit"]')) button.disabled = gone;
  form.querySelector('button[value="quad"]').hidden = !many;
}

export function refuse(control, message) {
  control.setAttribute('aria-invalid', 'true');
  $(`${control.id}-refused`).replaceChildren(...pieces(message));
}

export function clearRefusals(form) {
  for (const control of controls(form)) {
    control.removeAttribute('aria-invalid');
    $(`${control.id}-refused`).textContent = '';
  }
}

// A new group for channel, its choices from lists; onEdit(form) after
// every change of a control, onApply(form, everyChannel, button) and
// onRevert(form) for its buttons.
export function buildGroup(channel, lists, { onEdit, onApply, onRevert }) {
  const form = template.content.firstElementChild.cloneNode(true);
  const prefix = `channel${channel}`;
  form.dataset.channel = channel;
  const legend = form.querySelector('legend');
  legend.textContent = `Channel ${channel}`;
  legend.id = `${prefix}-legend`;
  const stale = form.querySelector('[data-stale]');
  stale.id = `${prefix}-stale`;
  form.querySelector('fieldset').setAttribute('aria-describedby', stale.id);
  for (const { name, label: words, list, pattern, hint } of SETTINGS) {
    const control = controlOf(form, name);
    const label = form.querySelector(`label[data-for="${name}"]`);
    label.textContent = words;
    control.id = `${prefix}-${name}`;
    label.htmlFor = control.id;
    label.id = `${control.id}-label`;
    // The label and the channel: "Strength Channel 2", one name per group.
    control.setAttribute('aria-labelledby', `${label.id} ${legend.id}`);
    const notes = ['refused', 'state', ...(hint ? ['hint'] : [])].map((kind) => {
      const note = document.createElement('small');
      note.className = kind;
      note.id = `${control.id}-${kind}`;
      if (kind === 'hint') note.textContent = hint;
      return note;
    });
    control.after(...notes);
    control.setAttribute('aria-describedby', notes.map((n) => n.id).join(' '));
    if (pattern) Object.assign(control, { pattern, required: true });
    for (const value of list ? lists[list] : []) control.add(new Option(value, value));
    // Not read yet: no value shown.
    if (control.tagName === 'SELECT') control.selectedIndex = -1;
    const edit = () => {
      control.removeAttribute('aria-invalid');
      $(`${control.id}-refused`).textContent = '';
      delete control.dataset.deviceWas;
      onEdit(form);
    };
    control.addEventListener('input', edit);
    control.addEventListener('change', edit);
  }
  // The visible words first, then which channel.
  const label = (value, text) => form.querySelector(`button[value="${value}"]`).setAttribute('aria-label', text);
  label('channel', `Apply channel ${channel}`);
  label('quad', `Apply to every channel from channel ${channel}`);
  label('revert', `Revert channel ${channel}'s changes`);
  form.querySelector('button[value="revert"]').addEventListener('click', () => onRevert(form));
  form.addEventListener('submit', (event) => {
    event.preventDefault();
    onApply(form, event.submitter?.value === 'quad', event.submitter);
  });
  return form;
}

// Takes the device's values into a group. A control the person changed
// keeps the change unless its setting is in taken (written by this page
// and held by the device); a value that changed on the device otherwise is
// pointed out.
export function fill(form, values, taken = []) {
  for (const { name } of SETTINGS) {
    const control = controlOf(form, name);
    const before = control.dataset.current;
    const value = values[name];
    const change = edited(control);
    if (before !== undefined && before !== value && !taken.includes(name)) {
      if (control.dataset.deviceWas === undefined) control.dataset.deviceWas = before;
      if (control.dataset.deviceWas === value) delete control.dataset.deviceWas;
    }
    if (taken.includes(name)) delete control.dataset.deviceWas;
    control.dataset.current = value;
    if (control.tagName === 'SELECT') showValue(control, value);
    if (!change || taken.includes(name)) control.value = value;
  }
}

export function markStale(form, text) {
  const stale = form.querySelector('[data-stale]');
  stale.textContent = text;
  stale.hidden = false;
  form.querySelector('fieldset').classList.add('out-of-date');
}

export function clearStale(form) {
  const stale = form.querySelector('[data-stale]');
  stale.textContent = '';
  stale.hidden = true;
  form.querySelector('fieldset').classList.remove('out-of-date');
}

// The changed settings of a group, checked as the interface checks them:
// { changed: [[name, value]] }, or { control, why } for the first value
// that the page does not send.
export function changedSettings(form) {
  const changed = [];
  for (const { name } of SETTINGS) {
    const control = controlOf(form, name);
    if (!edited(control)) continue;
    const why = refusal(name, control.value);
    if (why) return { control, name, why };
    changed.push([name, control.value]);
  }
  return { changed };
}

export const refusedNote = (why) => `${capital(why)}.`;
export const settingOf = (code) => SETTINGS.find((s) => s.code === code) ?? null;
