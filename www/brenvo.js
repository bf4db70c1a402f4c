// The settings page: reads the interface's documents with fetch and
// DOMParser, shows one group per channel, and posts the changed settings of
// a group to setbrenvo.cgi as a form. The device is the only source of
// truth: choices come from the list requests, values from the status, and
// errors from the error document. After every set the page reads the
// status again and tells, per channel, what the device now holds.

const BASE = '/cgi-bin/brenvo/';
const SCHEMA_VERSION = '1.3';
// The programs answer within BRENVO_DEADLINE (5 s unless the server sets
// it); a read that takes longer than this has gone wrong on the way.
const READ_LIMIT_MS = 7000;
// A set may wait for the browser's password prompt: time for a person to
// type the administrator's credentials.
const SET_LIMIT_MS = 60000;
// The status is read again this often while the page is visible.
const REREAD_MS = 10000;
// A status of every channel that fails is followed by one read per
// channel; the banner waits this long for them before it tells that the
// device does not answer (one unreadable channel answers at once).
const BANNER_GRACE_MS = 1000;
// The most channels the page looks for when it reads channel by channel.
const MAX_CHANNELS = 1024;

// The settings in the interface's order: the order setbrenvo.cgi writes
// them in and the status reports them in; code is the error that refuses
// the setting's value, number that the device holds it as a number.
const SETTINGS = [
  { name: 'strength', element: 'Strength', list: 'strengths', code: 50 },
  { name: 'gopmode', element: 'GopMode', list: 'gopmodes', code: 60 },
  { name: 'maxgoplength', element: 'MaxGopLength', code: 70, number: true },
  { name: 'fpsmode', element: 'FpsMode', list: 'fpsmodes', code: 80 },
  { name: 'minfps', element: 'MinFps', code: 90 },
  { name: 'profile', element: 'Profile', list: 'profiles', code: 100 },
  { name: 'profilelevel', element: 'ProfileLevel', code: 110, number: true },
];

// Each list request and the element that holds one allowed value.
const LISTS = {
  strengths: ['liststrengths.cgi', 'Strength'],
  gopmodes: ['listgopmodes.cgi', 'GopMode'],
  fpsmodes: ['listfpsmodes.cgi', 'FpsMode'],
  profiles: ['listprofiles.cgi', 'Name'],
};

const $ = (id) => document.getElementById(id);
const main = $('channels');
const deviceMessage = $('device-message');
const readAgain = $('read-again');
const banner = $('banner');
const template = $('channel-template');
const dialog = $('confirm-every');
const groups = new Map(); // channel number (text) -> its form
let lists = null;
let maxLevels = new Map(); // profile -> MaxLevel from the list
let lastAnswer = null; // when the device last gave a status
let failing = false;
let reads = 0; // reads running that the page waits for (aria-busy)
let readNumber = 0;
let shownRead = 0;
let applying = 0;
let timer = null;
let graceTimer = null;
const pageStart = new Date();

class RequestFailed extends Error {
  // code: the interface's error code; status: an HTTP status other than
  // 200; parts: the message as text and links.
  constructor(parts, { code = null, status = null } = {}) {
    const list = Array.isArray(parts) ? parts : [parts];
    super(list.map((p) => p.text ?? p).join(''));
    Object.assign(this, { parts: list, code, status });
  }
}

// Text pieces, errors (with their links) and lists of them, as nodes.
function pieces(...items) {
  return items.flat(Infinity).flatMap((item) => {
    if (item instanceof RequestFailed) return pieces(item.parts);
    if (typeof item === 'string') return item ? [item] : [];
    const link = document.createElement('a');
    link.href = item.href;
    link.textContent = item.text;
    return [link];
  });
}

function say(element, message, kind = '') {
  const nodes = pieces(message);
  if (element.textContent !== nodes.map((n) => n.textContent ?? n).join('') || nodes.some((n) => n.href)) {
    element.replaceChildren(...nodes);
  }
  element.className = `message ${kind}`;
}

function texts(doc, name) {
  return Array.from(doc.getElementsByTagNameNS('*', name), (e) => e.textContent);
}

function plural(count, one, many) {
  return `${count} ${count === 1 ? one : many}`;
}

function listWords(words) {
  return words.length < 2 ? words.join('') : `${words.slice(0, -1).join(', ')} and ${words.at(-1)}`;
}

function channelsText(numbers) {
  return numbers.length === 1 ? `channel ${numbers[0]}` : `channels ${listWords(numbers)}`;
}

function capital(text) {
  return text.charAt(0).toUpperCase() + text.slice(1);
}

function clock(date) {
  return [date.getHours(), date.getMinutes(), date.getSeconds()]
    .map((n) => String(n).padStart(2, '0'))
    .join(':');
}

function httpFailure(status, post) {
  switch (status) {
    case 401:
      return post
        ? "The device did not accept the user name and password (401 Unauthorized): apply again to give the administrator's credentials."
        : 'The device did not accept the user name and password (401 Unauthorized).';
    case 403: {
      if (!post || location.protocol !== 'http:') return 'The device refused the request (403 Forbidden).';
      const secure = `https://${location.hostname}${location.pathname}${location.search}`;
      return [
        'The device refused the change (403 Forbidden): changes are accepted only over HTTPS. Open ',
        { href: secure, text: secure },
        ' and apply again.',
      ];
    }
    case 404:
      return 'The device does not have this request (404 Not Found): the interface is not installed at /cgi-bin/brenvo/.';
    case 500:
      return "The device's web server could not run the request (500 Internal Server Error).";
    default:
      return `The device answered with HTTP status ${status}.`;
  }
}

// One request of the interface; resolves to its success document, or
// rejects with a RequestFailed whose message a person understands.
// The reads of the first load may take the answers that index.html
// preloads; every later read goes to the device.
let preloaded = true;

async function request(program, params = new URLSearchParams(), post = false) {
  const controller = new AbortController();
  const limit = post ? SET_LIMIT_MS : READ_LIMIT_MS;
  const timeout = setTimeout(() => controller.abort(), limit);
  const cache = preloaded && !post ? 'default' : 'no-store';
  const options = { credentials: 'same-origin', cache, signal: controller.signal };
  let url = BASE + program;
  if (post) Object.assign(options, { method: 'POST', body: params });
  else if (params.toString()) url += `?${params}`;
  let response;
  let text;
  try {
    response = await fetch(url, options);
    text = await response.text();
  } catch {
    throw new RequestFailed(
      controller.signal.aborted
        ? `The device did not answer within ${limit / 1000} seconds.`
        : 'The device could not be reached: check the network connection.',
    );
  } finally {
    clearTimeout(timeout);
  }
  if (!response.ok) throw new RequestFailed(httpFailure(response.status, post), { status: response.status });
  const doc = new DOMParser().parseFromString(text, 'application/xml');
  const broken = doc.getElementsByTagNameNS('*', 'parsererror').length > 0;
  if (broken || doc.documentElement.localName !== 'BrenvoResponse') {
    throw new RequestFailed('The device answered with something that is not a document of the interface.');
  }
  if (doc.getElementsByTagNameNS('*', 'GeneralError').length) {
    const [code] = texts(doc, 'ErrorCode');
    const [description] = [...texts(doc, 'Description'), ...texts(doc, 'ErrorDescription')];
    throw new RequestFailed(`Error ${code}: ${description}`, { code: Number(code) });
  }
  return doc;
}

const version = () => new URLSearchParams({ schemaversion: SCHEMA_VERSION });

async function checkSchema() {
  const versions = texts(await request('getschemaversions.cgi'), 'VersionNumber');
  if (!versions.includes(SCHEMA_VERSION)) {
    throw new RequestFailed(
      `This device does not speak schema version ${SCHEMA_VERSION} of the Brenvo interface ` +
        `(it offers ${versions.join(', ') || 'none'}), so this page cannot show or change its settings.`,
    );
  }
}

async function readLists() {
  const entries = Object.entries(LISTS).map(async ([list, [program, element]]) => {
    const doc = await request(program, version());
    if (list === 'profiles') {
      for (const profile of doc.getElementsByTagNameNS('*', 'Profile')) {
        const [name] = texts(profile, 'Name');
        const [level] = texts(profile, 'MaxLevel');
        if (level !== undefined) maxLevels.set(name, level);
      }
    }
    return [list, texts(doc, element)];
  });
  return Object.fromEntries(await Promise.all(entries));
}

// The Status blocks of a status document: [{channel, values}].
function statuses(doc) {
  return Array.from(doc.getElementsByTagNameNS('*', 'Status'), (status) => {
    const value = (name) => status.getElementsByTagNameNS('*', name)[0]?.textContent ?? '';
    const values = Object.fromEntries(SETTINGS.map((s) => [s.name, value(s.element)]));
    return { channel: value('Channel'), values };
  });
}

async function readStatus(channel) {
  const params = new URLSearchParams({ channel, schemaversion: SCHEMA_VERSION });
  return statuses(await request('getstatus.cgi', params));
}

// Channel by channel, when the status of every channel cannot be read:
// in rounds of as many channels as the page shows (4 at first), until the
// device calls a channel invalid (20: beyond its count) or a whole round
// gives nothing.
async function readEachChannel(quadError) {
  const round = Math.max(groups.size, 4);
  const entries = [];
  for (let first = 1; first <= MAX_CHANNELS; first += round) {
    const numbers = Array.from({ length: round }, (_, n) => first + n).filter((n) => n <= MAX_CHANNELS);
    const results = await Promise.allSettled(numbers.map((n) => readStatus(n)));
    const end = results.findIndex((r) => (r.status === 'rejected' ? r.reason.code === 20 : !r.value.length));
    const known = results.slice(0, end < 0 ? undefined : end);
    known.forEach((result, n) => {
      const channel = String(numbers[n]);
      if (result.status === 'fulfilled') entries.push(result.value[0]);
      else entries.push({ channel, error: result.reason });
    });
    if (end >= 0 || known.every((r) => r.status === 'rejected')) break;
  }
  if (!entries.some((e) => e.values)) throw quadError;
  return entries;
}

// Every channel: [{channel, values}] or, for a channel that cannot be
// read, [{channel, error}]. Rejects when no channel can be read.
async function readDevice() {
  try {
    return await readStatus('quad');
  } catch (error) {
    // Error 10 may come from one channel whose settings cannot be read.
    if (error.code !== 10) throw error;
    clearTimeout(graceTimer);
    graceTimer = setTimeout(() => deviceFailed(error), BANNER_GRACE_MS);
    try {
      return await readEachChannel(error);
    } finally {
      clearTimeout(graceTimer);
    }
  }
}

function controlOf(form, name) {
  return form.querySelector(`[data-setting="${name}"]`);
}

function labelOf(name) {
  return template.content.querySelector(`label[data-for="${name}"]`).textContent;
}

function controls(form) {
  return SETTINGS.map(({ name }) => controlOf(form, name));
}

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

const known = (control) => 'current' in control.dataset;
const edited = (control) => known(control) && control.value !== control.dataset.current;
const shown = (value) => (value === '' ? 'nothing' : value);
const unsent = (form) => controls(form).filter(edited).length;

// Values of a setting that the device holds alike (a number as a number).
function same(name, held, sent) {
  if (!SETTINGS.find((s) => s.name === name).number) return held === sent;
  const whole = /^-?[0-9]+$/;
  return whole.test(held) && whole.test(sent) && BigInt(held) === BigInt(sent);
}

// The words under a control: what the person changed and what the device
// did meanwhile; a screen reader hears them as its description.
function describe(control) {
  const state = $(`${control.id}-state`);
  const field = control.closest('.field');
  const was = control.dataset.deviceWas;
  const current = control.dataset.current;
  let text = '';
  if (edited(control)) {
    text = `changed; the device holds ${shown(current)}`;
    if (was !== undefined) text += ` (it changed on the device from ${shown(was)})`;
  } else if (was !== undefined) {
    text = `changed on the device from ${shown(was)} to ${shown(current)}`;
  }
  if (state.textContent !== text) state.textContent = text;
  field.classList.toggle('changed', edited(control));
  field.classList.toggle('device-changed', was !== undefined);
}

function levelHint(form) {
  const profile = controlOf(form, 'profile').value;
  const level = maxLevels.get(profile);
  const hint = $(`${controlOf(form, 'profilelevel').id}-hint`);
  hint.textContent = level === undefined ? 'from 0' : `from 0; ${profile} lists up to ${level}`;
}

// A group's marks, count of unsent changes and buttons, from its state.
function update(form) {
  for (const control of controls(form)) describe(control);
  levelHint(form);
  const count = unsent(form);
  form.querySelector('[data-unsent]').textContent = count ? plural(count, 'unsent change', 'unsent changes') : '';
  const readable = controls(form).every(known);
  form.querySelector('fieldset').disabled = form.dataset.busy === 'true' || !readable;
  const gone = form.dataset.gone === 'true';
  for (const button of form.querySelectorAll('button[type="submit"]')) button.disabled = gone;
  form.querySelector('button[value="quad"]').hidden = groups.size === 1;
}

function refuse(control, message) {
  control.setAttribute('aria-invalid', 'true');
  $(`${control.id}-refused`).replaceChildren(...pieces(message));
}

function clearRefusals(form) {
  for (const control of controls(form)) {
    control.removeAttribute('aria-invalid');
    $(`${control.id}-refused`).textContent = '';
  }
}

function buildGroup(channel) {
  const form = template.content.firstElementChild.cloneNode(true);
  const prefix = `channel${channel}`;
  form.dataset.channel = channel;
  const legend = form.querySelector('legend');
  legend.textContent = `Channel ${channel}`;
  legend.id = `${prefix}-legend`;
  const stale = form.querySelector('[data-stale]');
  stale.id = `${prefix}-stale`;
  form.querySelector('fieldset').setAttribute('aria-describedby', stale.id);
  for (const { name, list } of SETTINGS) {
    const control = controlOf(form, name);
    const label = form.querySelector(`label[data-for="${name}"]`);
    control.id = `${prefix}-${name}`;
    label.htmlFor = control.id;
    label.id = `${control.id}-label`;
    // The label and the channel: "Strength Channel 2", one name per group.
    control.setAttribute('aria-labelledby', `${label.id} ${legend.id}`);
    const notes = ['refused', 'state', ...(control.dataset.hint ? ['hint'] : [])].map((kind) => {
      const note = document.createElement('small');
      note.className = kind;
      note.id = `${control.id}-${kind}`;
      if (kind === 'hint') note.textContent = control.dataset.hint;
      return note;
    });
    control.after(...notes);
    control.setAttribute('aria-describedby', notes.map((n) => n.id).join(' '));
    if (control.tagName === 'INPUT') control.required = true;
    for (const value of list ? lists[list] : []) control.add(new Option(value, value));
    const edit = () => {
      control.removeAttribute('aria-invalid');
      $(`${control.id}-refused`).textContent = '';
      delete control.dataset.deviceWas;
      update(form);
    };
    control.addEventListener('input', edit);
    control.addEventListener('change', edit);
  }
  const label = (value, text) => form.querySelector(`button[value="${value}"]`).setAttribute('aria-label', text);
  label('channel', `Apply channel ${channel}`);
  label('quad', `Apply channel ${channel}'s changes to every channel`);
  label('revert', `Revert channel ${channel}'s changes`);
  form.querySelector('button[value="revert"]').addEventListener('click', () => revert(form));
  form.addEventListener('submit', (event) => {
    event.preventDefault();
    apply(form, event.submitter?.value === 'quad', event.submitter);
  });
  return form;
}

// Takes the device's values into a group. A control the person changed
// keeps the change unless its setting is in taken (written by this page
// and held by the device); a value that changed on the device otherwise is
// pointed out.
function fill(form, values, taken = []) {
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

function markStale(form, text) {
  const stale = form.querySelector('[data-stale]');
  stale.textContent = text;
  stale.hidden = false;
  form.querySelector('fieldset').classList.add('out-of-date');
}

function clearStale(form) {
  const stale = form.querySelector('[data-stale]');
  stale.textContent = '';
  stale.hidden = true;
  form.querySelector('fieldset').classList.remove('out-of-date');
}

// Puts the groups of the reported channels in place, in channel order,
// without moving a group that stays (focus and edits stay with it). A
// group the device no longer reports goes, unless it holds unsent changes.
function placeGroups(entries) {
  const reported = new Set(entries.map((e) => e.channel));
  for (const [channel, form] of groups) {
    if (reported.has(channel)) {
      delete form.dataset.gone;
    } else if (unsent(form)) {
      form.dataset.gone = 'true';
      markStale(form, `The device no longer reports channel ${channel}: its changes cannot be applied. Revert drops them.`);
    } else {
      form.remove();
      groups.delete(channel);
    }
  }
  for (const { channel } of entries) {
    if (groups.has(channel)) continue;
    const form = buildGroup(channel);
    const next = [...groups.values()].find((g) => Number(g.dataset.channel) > Number(channel));
    if (next) next.before(form);
    else main.append(form);
    groups.set(channel, form);
    // Ordered by number: the next group found is the first higher one.
    const ordered = [...groups].sort(([a], [b]) => a - b);
    groups.clear();
    for (const [c, f] of ordered) groups.set(c, f);
  }
}

// Shows a status that was read. taken maps a channel to the settings that
// the device now holds as this page wrote them.
function show(entries, taken = new Map()) {
  placeGroups(entries);
  for (const { channel, values, error } of entries) {
    const form = groups.get(channel);
    if (values) {
      fill(form, values, taken.get(channel));
      clearStale(form);
    } else {
      const at = form.dataset.readAt ? `The values shown were read at ${form.dataset.readAt}.` : 'No values to show.';
      markStale(form, `Out of date: channel ${channel} could not be read (${error.message}). ${at}`);
    }
    if (values) form.dataset.readAt = clock(new Date());
  }
  for (const form of groups.values()) update(form);
  const count = entries.length;
  const unread = entries.filter((e) => !e.values).map((e) => e.channel);
  let text = `${plural(count, 'channel', 'channels')}.`;
  if (unread.length) text += ` ${capital(channelsText(unread))} could not be read.`;
  if (failing) text += ' The device answers again.';
  say(deviceMessage, text, unread.length ? 'error' : '');
}

function deviceAnswered(entries, taken = new Map()) {
  lastAnswer = new Date();
  show(entries, taken);
  failing = false;
  banner.hidden = true;
  readAgain.hidden = false;
  readAgain.title = `Read at ${clock(lastAnswer)}; read again every ${REREAD_MS / 1000} seconds while this page is visible.`;
}

// The device gave no status: the banner says since when, and every group
// is marked out of date; the person's changes stay.
function deviceFailed(error) {
  $('banner-text').textContent = `The device has not answered since ${clock(lastAnswer ?? pageStart)}. ${error.message}`;
  banner.hidden = false;
  failing = true;
  for (const form of groups.values()) {
    markStale(form, `Out of date: read at ${form.dataset.readAt}; the device does not answer.`);
  }
  if (!groups.size) say(deviceMessage, 'Could not read the settings.', 'error');
}

function busy(change) {
  reads += change;
  main.setAttribute('aria-busy', String(reads > 0));
}

// Reads the status and shows it; started is a read already under way. A
// periodic read does not mark the page busy.
async function read({ periodic = false, started = null } = {}) {
  const number = ++readNumber;
  if (!periodic) busy(1);
  try {
    const entries = await (started ?? readDevice());
    // An older read that answers after a newer one is not shown.
    if (number > shownRead) {
      shownRead = number;
      deviceAnswered(entries);
    }
  } catch (error) {
    if (number > shownRead) {
      shownRead = number;
      deviceFailed(error);
    }
  } finally {
    clearTimeout(graceTimer);
    if (!periodic) busy(-1);
  }
}

function schedule() {
  clearTimeout(timer);
  timer = setTimeout(tick, REREAD_MS);
}

async function tick() {
  if (document.visibilityState === 'visible' && !applying) await read({ periodic: true });
  schedule();
}

async function readNow() {
  clearTimeout(timer);
  await read();
  schedule();
}

// The changed settings of a group, checked as the interface checks them;
// null (with the reason shown) when one is not valid.
function changedSettings(form, message) {
  const changed = [];
  for (const { name } of SETTINGS) {
    const control = controlOf(form, name);
    if (!edited(control)) continue;
    const max = control.dataset.max;
    if (!control.checkValidity() || (max && BigInt(control.value) > BigInt(max))) {
      const must = `${labelOf(name)} must be ${control.dataset.must}.`;
      refuse(control, `Must be ${control.dataset.must}.`);
      control.focus();
      say(message, `Not sent: ${must}`, 'error');
      return null;
    }
    changed.push([name, control.value]);
  }
  return changed;
}

// Asks before a write to every channel: what goes to which channels.
function confirmEvery(form, changed) {
  const channels = [...groups.keys()].filter((c) => groups.get(c).dataset.gone !== 'true');
  $('confirm-text').textContent =
    `From channel ${form.dataset.channel}, these settings will be written to every channel ` +
    `(${channelsText(channels)}), channel 1 first; if the device refuses a write, it stops there:`;
  $('confirm-list').replaceChildren(
    ...changed.map(([name, value]) => {
      const item = document.createElement('li');
      item.textContent = `${labelOf(name)}: ${shown(value)}`;
      return item;
    }),
  );
  const replaced = [...groups.values()]
    .filter((other) => other !== form && changed.some(([name]) => edited(controlOf(other, name))))
    .map((other) => other.dataset.channel);
  $('confirm-note').textContent = replaced.length
    ? `The unsent changes of these settings in ${channelsText(replaced)} are replaced where the write succeeds.`
    : '';
  dialog.returnValue = '';
  dialog.showModal();
  return new Promise((resolve) => {
    dialog.addEventListener('close', () => resolve(dialog.returnValue === 'write'), { once: true });
  });
}

// What each written channel holds of the settings sent, and why the rest
// is not there. failure is the set's RequestFailed (null on success).
function outcomes(changed, targets, entries, failure) {
  const byChannel = new Map((entries ?? []).map((e) => [e.channel, e]));
  // Refused before any write (a value, the channel, the request), or the
  // web server answered for the program: nothing was written.
  const nothing = failure && (failure.status !== null || failure.code >= 20);
  const result = new Map();
  let stop = null; // the first write, in the device's order, not held
  for (const [name, value] of changed) {
    for (const channel of targets) {
      const values = byChannel.get(channel)?.values;
      const held = values && !nothing && same(name, values[name], value);
      if (!result.has(channel)) result.set(channel, { held: [], missing: [], known: Boolean(values) });
      if (!values) continue;
      result.get(channel)[held ? 'held' : 'missing'].push(name);
      if (!held && !stop) stop = { name, channel };
    }
  }
  return { result, stop, byChannel };
}

function names(settings) {
  return listWords(settings.map(labelOf));
}

// The words for one channel: what it holds now, and why not the rest.
function channelOutcome(channel, outcome, context, changed, failure, readError) {
  const { held, missing, known: readBack } = outcome;
  if (!readBack) {
    const sent = names(changed.map(([name]) => name));
    return failure
      ? [[`Not known whether ${sent} reached channel ${channel}: `, failure, ` Reading it back failed: `, readError ?? 'no status.'], 'error']
      : [[`Sent ${sent} to channel ${channel} and the device answered success, but reading it back failed: `, readError ?? 'no status.'], 'partly'];
  }
  let why = '';
  if (missing.length && failure) {
    const stop = context.stop;
    why = stop && stop.channel !== channel
      ? [`The device stopped at ${labelOf(stop.name)} of channel ${stop.channel}, before it wrote this. `, failure]
      : failure;
  } else if (missing.length) {
    const values = context.byChannel.get(channel).values;
    why = `The device holds ${listWords(missing.map((name) => `${labelOf(name)} ${shown(values[name])}`))}.`;
  }
  if (!missing.length) return [`Applied ${names(held)} to channel ${channel}.`, 'done'];
  if (!held.length) return [[`Not applied to channel ${channel}. `, why], 'error'];
  return [[`Applied ${names(held)} to channel ${channel}; not applied: ${names(missing)}. `, why], 'partly'];
}

// The words for a write to every channel: which channels got which settings.
function everyOutcome(changed, context, failure, readError) {
  const all = [...context.result.values()];
  if (all.every((o) => o.known && !o.missing.length)) {
    return [`Applied ${names(changed.map(([name]) => name))} to every channel.`, 'done'];
  }
  if (all.every((o) => o.known && !o.held.length)) return [['Not applied to any channel. ', failure ?? ''], 'error'];
  const parts = changed.map(([name]) => {
    const channels = (key) => [...context.result].filter(([, o]) => o[key].includes(name)).map(([c]) => c);
    const held = channels('held');
    const missing = channels('missing');
    if (!held.length) return `${labelOf(name)} to no channel`;
    return `${labelOf(name)} to ${channelsText(held)}` + (missing.length ? `, not to ${channelsText(missing)}` : '');
  });
  const unread = [...context.result].filter(([, o]) => !o.known).map(([c]) => c);
  const stop = context.stop;
  return [
    [
      `Partly applied to every channel: ${parts.join('; ')}.`,
      unread.length ? ` ${capital(channelsText(unread))} could not be read back: ${readError?.message ?? ''}` : '',
      failure && stop ? ` The device stopped at ${labelOf(stop.name)} of channel ${stop.channel}: ` : ' ',
      failure ?? '',
    ],
    'partly',
  ];
}

async function apply(form, everyChannel, button) {
  if (form.dataset.busy === 'true') return;
  const message = form.querySelector('.message');
  clearRefusals(form);
  const changed = changedSettings(form, message);
  if (!changed) return;
  const channel = form.dataset.channel;
  if (!changed.length) {
    say(message, `Nothing to apply: no setting of channel ${channel} was changed.`);
    return;
  }
  if (everyChannel && !(await confirmEvery(form, changed))) return;
  const target = everyChannel ? 'every channel' : `channel ${channel}`;
  const params = new URLSearchParams({ channel: everyChannel ? 'quad' : channel });
  for (const [name, value] of changed) params.append(name, value);
  params.append('schemaversion', SCHEMA_VERSION);
  // The writes touch every channel's group on a write to every channel.
  const written = everyChannel ? [...groups.values()] : [form];
  applying++;
  for (const group of written) {
    group.dataset.busy = 'true';
    group.setAttribute('aria-busy', 'true');
    update(group);
  }
  say(message, `Applying ${names(changed.map(([name]) => name))} to ${target}…`, 'busy');
  let failure = null;
  try {
    await request('setbrenvo.cgi', params, true);
  } catch (error) {
    failure = error;
  }
  // After a refused write too: earlier writes of the request stay made.
  let readError = null;
  const number = ++readNumber;
  busy(1);
  const entries = await readDevice().catch((error) => {
    readError = error;
    return null;
  });
  clearTimeout(graceTimer);
  busy(-1);
  shownRead = Math.max(shownRead, number);
  const targets = everyChannel ? (entries ?? []).map((e) => e.channel) : [channel];
  if (everyChannel && !entries) targets.push(...groups.keys());
  const context = outcomes(changed, targets, entries, failure);
  const taken = new Map([...context.result].map(([c, o]) => [c, o.held]));
  if (entries) deviceAnswered(entries, taken);
  else deviceFailed(readError);
  for (const group of written) {
    delete group.dataset.busy;
    group.removeAttribute('aria-busy');
  }
  applying--;
  for (const [number, outcome] of context.result) {
    const group = groups.get(number);
    if (!group || (everyChannel && group === form)) continue;
    say(group.querySelector('.message'), ...channelOutcome(number, outcome, context, changed, failure, readError));
  }
  if (everyChannel) say(message, ...everyOutcome(changed, context, failure, readError));
  for (const group of written) update(group);
  const refused = SETTINGS.find((s) => s.code === failure?.code);
  if (refused) {
    const control = controlOf(form, refused.name);
    refuse(control, ['Refused by the device: ', failure]);
    control.focus();
  } else if (document.activeElement === document.body && button?.isConnected) {
    button.focus();
  }
}

function revert(form) {
  const count = unsent(form);
  const message = form.querySelector('.message');
  if (!count) {
    say(message, `Nothing to revert: channel ${form.dataset.channel} has no unsent changes.`);
    return;
  }
  for (const control of controls(form)) if (known(control)) control.value = control.dataset.current;
  clearRefusals(form);
  say(message, `Reverted ${plural(count, 'change', 'changes')}: channel ${form.dataset.channel} shows the device's values.`);
  if (form.dataset.gone === 'true') {
    form.remove();
    groups.delete(form.dataset.channel);
    for (const group of groups.values()) update(group);
    return;
  }
  update(form);
}

async function start() {
  // The schema versions, the lists and the status are requested together;
  // the status is shown once the lists give the choices.
  busy(1);
  const status = readDevice();
  status.catch(() => null);
  const first = [checkSchema(), readLists()];
  preloaded = false;
  const [schema, listed] = await Promise.allSettled(first);
  busy(-1);
  if (schema.status === 'rejected' || listed.status === 'rejected') {
    clearTimeout(graceTimer);
    banner.hidden = true;
    const error = schema.status === 'rejected' ? schema.reason : listed.reason;
    say(deviceMessage, [error, ' Reload the page to try again.'], 'error');
    return;
  }
  lists = listed.value;
  await read({ started: status });
  schedule();
}

window.addEventListener('beforeunload', (event) => {
  if (![...groups.values()].some(unsent)) return;
  event.preventDefault();
  event.returnValue = '';
});
document.addEventListener('visibilitychange', () => {
  const age = Date.now() - (lastAnswer ?? pageStart).getTime();
  if (document.visibilityState === 'visible' && lists && age >= REREAD_MS && !applying) readNow();
});
$('try-again').addEventListener('click', readNow);
readAgain.addEventListener('click', readNow);

start();
