// The settings page's controller: reads the device through the interface
// (interface.js), shows one group per channel (group.js), and posts the
// changed settings of a group to setbrenvo.cgi as a form. The device is the
// only source of truth: choices come from the list requests, values from
// the status, and errors from the error document. After every set the page
// reads the status again and tells, per channel, what the device now holds
// (outcomes.js has every sentence).

import { SCHEMA_VERSION, checkSchema, preloadsTaken, readDevice, readLists, readStatusDocument, request, savedStatuses } from './interface.js';
import { buildGroup, changedSettings, clearRefusals, clearStale, controlOf, controls, edited, fill, known, markStale, messageOf, refuse, refusedNote, say, settingOf, unsent, update } from './group.js';
import { bannerText, capital, channelOutcome, channelsText, clock, deviceLine, everyOutcome, fileProblems, labelOf, loadChanges, names, outageLine, outcomes, plural, readTimeText, shown, valuedText } from './outcomes.js';

// The status is read again this often while the page is visible.
const REREAD_MS = 10000;
// A status of every channel that fails is followed by one read per
// channel; the banner waits this long for them before it tells that the
// device does not answer (one unreadable channel answers at once).
const BANNER_GRACE_MS = 1000;

const $ = (id) => document.getElementById(id);
const main = $('channels');
const deviceMessage = $('device-message');
const readAgain = $('read-again');
const readTime = $('read-time');
const banner = $('banner');
const dialog = $('confirm-every');
const record = $('record');
const fileMessage = $('file-message');

// What the page knows and does, in one place.
const state = {
  groups: new Map(), // channel number (text) -> its form, in channel order
  lists: null, // the value lists, with the profiles' MaxLevel
  lastAnswer: null, // when the device last gave a status
  failing: false, // the last read failed
  reads: 0, // reads running that the page waits for (aria-busy)
  readNumber: 0,
  shownRead: 0,
  applying: 0,
  timer: null,
  graceTimer: null,
  departed: new Set(), // channels shown before that the device no longer reports
  // Writes whose outcome some channel could not tell yet: each is told
  // again once a read shows those channels.
  pending: [],
  writes: 0,
  opened: new Date(),
};

const view = () => ({ maxLevels: state.lists.maxLevels, many: state.groups.size > 1 });
const refresh = (form) => update(form, view());

// A read of every channel's status; when it goes channel by channel, the
// banner waits BANNER_GRACE_MS for it.
function readStatus() {
  const graceful = readDevice(state.groups.size, (error) => {
    clearTimeout(state.graceTimer);
    state.graceTimer = setTimeout(() => deviceFailed(error), BANNER_GRACE_MS);
  });
  return graceful.finally(() => clearTimeout(state.graceTimer));
}

// Puts the groups of the reported channels in place, in channel order,
// without moving a group that stays (focus and edits stay with it). A
// group the device no longer reports goes, unless it holds unsent changes;
// either way the status line names it until the device reports it again.
function placeGroups(entries) {
  const reported = new Set(entries.map((e) => e.channel));
  for (const channel of reported) state.departed.delete(channel);
  for (const [channel, form] of state.groups) {
    if (reported.has(channel)) {
      delete form.dataset.gone;
      continue;
    }
    state.departed.add(channel);
    if (unsent(form)) {
      form.dataset.gone = 'true';
      markStale(form, `The device no longer reports channel ${channel}: its changes cannot be applied. Revert drops them.`);
    } else {
      form.remove();
      state.groups.delete(channel);
    }
  }
  for (const { channel } of entries) {
    if (state.groups.has(channel)) continue;
    const form = buildGroup(channel, state.lists, { onEdit: refresh, onApply: apply, onRevert: revert });
    const next = [...state.groups.values()].find((g) => Number(g.dataset.channel) > Number(channel));
    if (next) next.before(form);
    else main.append(form);
    state.groups.set(channel, form);
    const ordered = [...state.groups].sort(([a], [b]) => a - b);
    state.groups.clear();
    for (const [c, f] of ordered) state.groups.set(c, f);
  }
}

// Tells again the outcome of earlier writes whose channels could not be
// read back, now that entries shows some of them.
function tellPending(entries) {
  const read = new Map(entries.filter((e) => e.values).map((e) => [e.channel, e]));
  state.pending = state.pending.filter((write) => {
    let news = false;
    for (const channel of write.targets) {
      if (!write.entries.get(channel)?.values && read.has(channel)) {
        write.entries.set(channel, read.get(channel));
        news = true;
      }
    }
    if (news) tellOutcome(write);
    return write.targets.some((c) => !write.entries.get(c)?.values && state.groups.has(c));
  });
}

// Shows a status that was read. taken maps a channel to the settings that
// the device now holds as this page wrote them.
function show(entries, taken = new Map()) {
  placeGroups(entries);
  for (const { channel, values, error } of entries) {
    const form = state.groups.get(channel);
    if (values) {
      fill(form, values, taken.get(channel));
      clearStale(form);
      form.dataset.readAt = clock(new Date());
    } else {
      const at = form.dataset.readAt ? `The values shown were read at ${form.dataset.readAt}.` : 'No values to show.';
      markStale(form, `Out of date: channel ${channel} could not be read (${error.message}). ${at}`);
    }
  }
  for (const form of state.groups.values()) refresh(form);
  const unread = entries.filter((e) => !e.values).map((e) => e.channel);
  const departed = [...state.departed].sort((a, b) => a - b);
  const text = deviceLine({ channels: entries.length, unread, departed, again: state.failing });
  say(deviceMessage, text, unread.length ? 'error' : '');
}

function deviceAnswered({ at, entries }, taken = new Map()) {
  if (!state.lastAnswer || at > state.lastAnswer) state.lastAnswer = at;
  show(entries, taken);
  tellPending(entries);
  state.failing = false;
  banner.hidden = true;
  readAgain.hidden = false;
  readTime.textContent = readTimeText(state.lastAnswer, REREAD_MS / 1000);
}

// The device gave no status: the banner says since when, the status line
// says that what is shown was read before, and every group is marked out
// of date; the person's changes stay.
function deviceFailed(error) {
  say($('banner-text'), bannerText(state.lastAnswer, state.opened, error));
  banner.hidden = false;
  state.failing = true;
  for (const form of state.groups.values()) {
    const at = form.dataset.readAt ? `read at ${form.dataset.readAt}` : 'never read';
    markStale(form, `Out of date: ${at}; the device does not answer.`);
  }
  say(deviceMessage, outageLine(state.groups.size), 'error');
}

function busy(change) {
  state.reads += change;
  main.setAttribute('aria-busy', String(state.reads > 0));
}

// Reads the status and shows it; started is a read already under way. A
// periodic read does not mark the page busy.
async function read({ periodic = false, started = null } = {}) {
  const number = ++state.readNumber;
  if (!periodic) busy(1);
  try {
    const answer = await (started ?? readStatus());
    // An older read that answers after a newer one is not shown.
    if (number > state.shownRead) {
      state.shownRead = number;
      deviceAnswered(answer);
    } else if (!state.lastAnswer || answer.at > state.lastAnswer) {
      state.lastAnswer = answer.at;
    }
  } catch (error) {
    if (number > state.shownRead) {
      state.shownRead = number;
      deviceFailed(error);
    }
  } finally {
    clearTimeout(state.graceTimer);
    if (!periodic) busy(-1);
  }
}

function schedule() {
  clearTimeout(state.timer);
  state.timer = setTimeout(tick, REREAD_MS);
}

async function tick() {
  if (document.visibilityState === 'visible' && !state.applying) await read({ periodic: true });
  schedule();
}

async function readNow() {
  clearTimeout(state.timer);
  await read();
  schedule();
}

// Asks before a write of several channels: its title, what goes where
// (text and items), a note, and the words of the button that writes.
function confirmWrite({ title, text, items, note, yes }) {
  $('confirm-title').textContent = title;
  $('confirm-text').textContent = text;
  $('confirm-list').replaceChildren(
    ...items.map((words) => {
      const item = document.createElement('li');
      item.textContent = words;
      return item;
    }),
  );
  $('confirm-note').textContent = note;
  $('confirm-yes').textContent = yes;
  dialog.returnValue = '';
  dialog.showModal();
  return new Promise((resolve) => {
    dialog.addEventListener('close', () => resolve(dialog.returnValue === 'write'), { once: true });
  });
}

// The unsent changes of other groups that a write of these settings replaces.
function replacedNote(except, names_) {
  const replaced = [...state.groups.values()]
    .filter((other) => other !== except && names_.some((name) => edited(controlOf(other, name))))
    .map((other) => other.dataset.channel);
  return replaced.length
    ? `The unsent changes of these settings in ${channelsText(replaced)} are replaced where the write succeeds.`
    : '';
}

// Asks before a write to every channel: what goes to which channels.
function confirmEvery(form, changed) {
  const channels = [...state.groups.keys()].filter((c) => state.groups.get(c).dataset.gone !== 'true');
  return confirmWrite({
    title: 'Write to every channel?',
    text:
      `From channel ${form.dataset.channel}, these settings will be written to every channel ` +
      `(${channelsText(channels)}), channel 1 first; if the device refuses a write, it stops there:`,
    items: changed.map(([name, value]) => `${labelOf(name)}: ${shown(value)}`),
    note: replacedNote(form, changed.map(([name]) => name)),
    yes: 'Write to every channel',
  });
}

// Tells a write's outcome in the groups it concerns: per channel, and for
// a write to every channel in the group it came from. A group whose
// message a later write has taken is left to that write.
function tellOutcome(write) {
  const { id, form, every, changed, targets, failure, readError, time } = write;
  const context = outcomes(changed, targets, [...write.entries.values()], failure);
  for (const [number, outcome] of context.result) {
    const group = state.groups.get(number);
    if (!group || (every && group === form) || messageOf(group).dataset.write !== id) continue;
    say(messageOf(group), ...channelOutcome(number, outcome, context, changed, failure, readError, time));
  }
  const own = context.result.get(form.dataset.channel);
  const told = every
    ? everyOutcome(changed, context, failure, readError, time)
    : channelOutcome(form.dataset.channel, own, context, changed, failure, readError, time);
  if (every && form.isConnected && messageOf(form).dataset.write === id) say(messageOf(form), ...told);
  // The record keeps every write's outcome, told again as it is.
  say(write.entry, [write.source, told[0]], told[1]);
  return context;
}

async function apply(form, everyChannel, button) {
  if (form.dataset.busy === 'true') return;
  const message = messageOf(form);
  delete message.dataset.write;
  clearRefusals(form);
  const checked = changedSettings(form);
  if (!checked.changed) {
    refuse(checked.control, refusedNote(checked.why));
    checked.control.focus();
    say(message, `Not sent: ${labelOf(checked.name)} ${checked.why}.`, 'error');
    return;
  }
  const { changed } = checked;
  const channel = form.dataset.channel;
  if (!changed.length) {
    say(message, `Nothing to apply: no setting of channel ${channel} was changed.`);
    return;
  }
  if (everyChannel && !(await confirmEvery(form, changed))) return;
  await send(form, everyChannel, changed, button);
}

// Writes changed to the group's channel, or to every channel, reads the
// device back and tells the outcome in the groups and in the record.
// source: words before the outcome in the record. Resolves to the set's
// failure (null: the device answered success).
async function send(form, everyChannel, changed, button = null, source = '') {
  const message = messageOf(form);
  const channel = form.dataset.channel;
  const target = everyChannel ? 'every channel' : `channel ${channel}`;
  const params = new URLSearchParams({ channel: everyChannel ? 'quad' : channel });
  for (const [name, value] of changed) params.append(name, value);
  params.append('schemaversion', SCHEMA_VERSION);
  // The writes touch every channel's group on a write to every channel.
  const written = everyChannel ? [...state.groups.values()] : [form];
  const id = String(++state.writes);
  state.applying++;
  for (const group of written) {
    group.dataset.busy = 'true';
    group.setAttribute('aria-busy', 'true');
    messageOf(group).dataset.write = id;
    refresh(group);
  }
  say(message, `Applying ${names(changed.map(([name]) => name))} to ${target}…`, 'busy');
  const entry = document.createElement('li');
  say(entry, [source, `Applying ${valuedText(changed)} to ${target}…`]);
  record.prepend(entry);
  $('record-none').hidden = true;
  let failure = null;
  try {
    await request('setbrenvo.cgi', params, true);
  } catch (error) {
    failure = error;
  }
  const time = clock(new Date());
  // After a refused write too: earlier writes of the request stay made.
  let readError = null;
  const number = ++state.readNumber;
  busy(1);
  const answer = await readStatus().catch((error) => {
    readError = error;
    return null;
  });
  busy(-1);
  state.shownRead = Math.max(state.shownRead, number);
  const entries = answer?.entries ?? null;
  const targets = everyChannel ? (entries ?? []).map((e) => e.channel) : [channel];
  if (everyChannel && !entries) targets.push(...state.groups.keys());
  const write = { id, form, every: everyChannel, changed, targets, failure, readError, time, entry, source };
  write.entries = new Map((entries ?? []).filter((e) => targets.includes(e.channel)).map((e) => [e.channel, e]));
  const context = outcomes(changed, targets, entries, failure);
  const taken = new Map([...context.result].map(([c, o]) => [c, o.held]));
  if (answer) deviceAnswered(answer, taken);
  else deviceFailed(readError);
  for (const group of written) {
    delete group.dataset.busy;
    group.removeAttribute('aria-busy');
  }
  state.applying--;
  tellOutcome(write);
  // A read that shows the channels not read back tells the outcome there.
  if ([...context.result.values()].some((o) => !o.known)) state.pending.push(write);
  for (const group of written) refresh(group);
  const refused = settingOf(failure?.code);
  if (refused) {
    const control = controlOf(form, refused.name);
    refuse(control, ['Refused by the device: ', failure]);
    control.focus();
  } else if (document.activeElement === document.body && button?.isConnected) {
    button.focus();
  }
  return failure;
}

// Save settings: the status of every channel as the device writes it, as a
// file named for the device and the time.
async function save() {
  say(fileMessage, 'Reading the settings of every channel…', 'busy');
  let answer;
  try {
    answer = await readStatusDocument();
  } catch (error) {
    say(fileMessage, ['Not saved: the device did not give the settings of every channel. ', error], 'error');
    return;
  }
  const now = new Date();
  const stamp = `${now.getFullYear()}-${String(now.getMonth() + 1).padStart(2, '0')}-${String(now.getDate()).padStart(2, '0')}-${clock(now).replaceAll(':', '')}`;
  const name = `brenvo-${location.hostname}-${stamp}.xml`;
  const link = document.createElement('a');
  link.href = URL.createObjectURL(new Blob([answer.text], { type: 'application/xml' }));
  link.download = name;
  link.click();
  setTimeout(() => URL.revokeObjectURL(link.href), 1000);
  say(fileMessage, `Saved the settings of ${plural(answer.entries.length, 'channel', 'channels')}, as read at ${clock(now)}, as ${name}.`, 'done');
}

// Load settings: a saved file's settings, checked as the interface checks
// them, shown per channel, and written channel by channel after the same
// kind of question as a write to every channel.
async function load(file) {
  const text = await file.text();
  const entries = savedStatuses(text);
  const channels = [...state.groups.keys()].filter((c) => state.groups.get(c).dataset.gone !== 'true');
  const problems = fileProblems(entries, channels, state.lists);
  if (problems.length) {
    say(fileMessage, `Not loaded: ${file.name}: ${problems.join('; ')}. Nothing was written.`, 'error');
    return;
  }
  const unread = entries.map((e) => e.channel).filter((c) => !controls(state.groups.get(c)).every(known));
  if (unread.length) {
    say(fileMessage, `Not loaded: ${file.name}: ${channelsText(unread)} could not be read, so what would change is not known. Nothing was written.`, 'error');
    return;
  }
  const current = (channel) => Object.fromEntries(controls(state.groups.get(channel)).map((c) => [c.dataset.setting, c.dataset.current]));
  const writes = loadChanges(entries, current);
  if (!writes.length) {
    say(fileMessage, `Nothing to load: the device holds the settings of ${file.name} already.`);
    return;
  }
  const confirmed = await confirmWrite({
    title: `Load the settings of ${file.name}?`,
    text: 'These settings will be written, channel by channel in this order; if the device refuses a write, it stops there:',
    items: writes.map(({ channel, changed }) => `Channel ${channel}: ${changed.map(([n, v]) => `${labelOf(n)} ${shown(v)}`).join(', ')}`),
    note: '',
    yes: 'Write the loaded settings',
  });
  if (!confirmed) {
    say(fileMessage, `Not loaded: ${file.name} was not written.`);
    return;
  }
  const done = [];
  for (const [n, { channel, changed }] of writes.entries()) {
    const form = state.groups.get(channel);
    const failure = await send(form, false, changed, null, `From ${file.name}: `);
    if (failure) {
      const rest = writes.slice(n + 1).map((w) => w.channel);
      const left = rest.length ? ` ${capital(channelsText(rest))}: not written.` : '';
      const before = done.length ? `Written to ${channelsText(done)}; ` : '';
      say(fileMessage, [`${before}stopped at channel ${channel} of ${file.name}: `, failure, left, ' Each group tells what its channel holds.'], 'error');
      return;
    }
    done.push(channel);
  }
  say(fileMessage, `Loaded ${file.name}: written to ${channelsText(done)}; each group tells what its channel holds.`, 'done');
}

function revert(form) {
  const count = unsent(form);
  const message = messageOf(form);
  delete message.dataset.write;
  if (!count) {
    say(message, `Nothing to revert: channel ${form.dataset.channel} has no unsent changes.`);
    return;
  }
  for (const control of controls(form)) if (known(control)) control.value = control.dataset.current;
  clearRefusals(form);
  say(message, `Reverted ${plural(count, 'change', 'changes')}: channel ${form.dataset.channel} shows the device's values.`);
  if (form.dataset.gone === 'true') {
    form.remove();
    state.groups.delete(form.dataset.channel);
    for (const group of state.groups.values()) refresh(group);
    return;
  }
  refresh(form);
}

// The device's address in the title and the header: which device this is.
function nameDevice() {
  const host = location.host;
  document.title = `${host} – ${document.title}`;
  $('device-name').textContent = ` on ${host}`;
}

async function start() {
  nameDevice();
  // The schema versions, the lists and the status are requested together;
  // the status is shown once the lists give the choices.
  busy(1);
  const status = readStatus();
  status.catch(() => null);
  const first = [checkSchema(), readLists()];
  preloadsTaken();
  const [schema, listed] = await Promise.allSettled(first);
  busy(-1);
  if (schema.status === 'rejected' || listed.status === 'rejected') {
    clearTimeout(state.graceTimer);
    banner.hidden = true;
    const error = schema.status === 'rejected' ? schema.reason : listed.reason;
    say(deviceMessage, [error, ' Reload the page to try again.'], 'error');
    return;
  }
  state.lists = listed.value;
  await read({ started: status });
  schedule();
}

window.addEventListener('beforeunload', (event) => {
  if (![...state.groups.values()].some(unsent)) return;
  event.preventDefault();
  event.returnValue = '';
});
document.addEventListener('visibilitychange', () => {
  const age = Date.now() - (state.lastAnswer ?? state.opened).getTime();
  if (document.visibilityState === 'visible' && state.lists && age >= REREAD_MS && !state.applying) readNow();
});
// "Try again" goes when the device answers: focus moves to "Read again",
// which takes its place.
$('save').addEventListener('click', save);
$('load').addEventListener('change', async (event) => {
  const [file] = event.target.files;
  if (file && state.lists) await load(file);
  event.target.value = '';
});
$('try-again').addEventListener('click', async () => {
  await readNow();
  if (banner.hidden) readAgain.focus();
});
readAgain.addEventListener('click', readNow);

start();
