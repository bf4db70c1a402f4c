// The settings page: reads the interface's documents with fetch and
// DOMParser, shows one group per channel, and posts the changed settings of
// a group to setbrenvo.cgi as a form. The device is the only source of
// truth: choices come from the list requests, values from the status, and
// errors from the error document.

const BASE = '/cgi-bin/brenvo/';
const SCHEMA_VERSION = '1.3';
// The programs answer within BRENVO_DEADLINE (5 s unless the server sets
// it); a read that takes longer than this has gone wrong on the way.
const READ_LIMIT_MS = 7000;
// A set may wait for the browser's password prompt: time for a person to
// type the administrator's credentials.
const SET_LIMIT_MS = 60000;

// The settings in the interface's order: the order setbrenvo.cgi writes
// them in and the status reports them in.
const SETTINGS = [
  { name: 'strength', element: 'Strength', list: 'strengths' },
  { name: 'gopmode', element: 'GopMode', list: 'gopmodes' },
  { name: 'maxgoplength', element: 'MaxGopLength' },
  { name: 'fpsmode', element: 'FpsMode', list: 'fpsmodes' },
  { name: 'minfps', element: 'MinFps' },
  { name: 'profile', element: 'Profile', list: 'profiles' },
  { name: 'profilelevel', element: 'ProfileLevel' },
];

// Each list request and the element that holds one allowed value.
const LISTS = {
  strengths: ['liststrengths.cgi', 'Strength'],
  gopmodes: ['listgopmodes.cgi', 'GopMode'],
  fpsmodes: ['listfpsmodes.cgi', 'FpsMode'],
  profiles: ['listprofiles.cgi', 'Name'],
};

const main = document.getElementById('channels');
const deviceMessage = document.getElementById('device-message');
const template = document.getElementById('channel-template');
let lists = {};

class RequestFailed extends Error {}

function say(element, text, kind = '') {
  element.textContent = text;
  element.className = `message ${kind}`;
}

function texts(doc, name) {
  return Array.from(doc.getElementsByTagNameNS('*', name), (e) => e.textContent);
}

function httpFailure(status, post) {
  switch (status) {
    case 401:
      return post
        ? "The device did not accept the user name and password (401 Unauthorized): apply again to give the administrator's credentials."
        : 'The device did not accept the user name and password (401 Unauthorized).';
    case 403:
      return post
        ? `The device refused the change (403 Forbidden): changes are accepted only over HTTPS. Open https://${location.hostname}/brenvo/ and apply again.`
        : 'The device refused the request (403 Forbidden).';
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
async function request(program, params = new URLSearchParams(), post = false) {
  const controller = new AbortController();
  const limit = post ? SET_LIMIT_MS : READ_LIMIT_MS;
  const timer = setTimeout(() => controller.abort(), limit);
  const options = { credentials: 'same-origin', cache: 'no-store', signal: controller.signal };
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
    clearTimeout(timer);
  }
  if (!response.ok) throw new RequestFailed(httpFailure(response.status, post));
  const doc = new DOMParser().parseFromString(text, 'application/xml');
  const broken = doc.getElementsByTagNameNS('*', 'parsererror').length > 0;
  if (broken || doc.documentElement.localName !== 'BrenvoResponse') {
    throw new RequestFailed('The device answered with something that is not a document of the interface.');
  }
  if (doc.getElementsByTagNameNS('*', 'GeneralError').length) {
    const [code] = texts(doc, 'ErrorCode');
    const [description] = [...texts(doc, 'Description'), ...texts(doc, 'ErrorDescription')];
    throw new RequestFailed(`Error ${code}: ${description}`);
  }
  return doc;
}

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
  const version = new URLSearchParams({ schemaversion: SCHEMA_VERSION });
  const entries = Object.entries(LISTS).map(async ([list, [program, element]]) => [
    list,
    texts(await request(program, version), element),
  ]);
  return Object.fromEntries(await Promise.all(entries));
}

// Every channel's settings, from one status request: [{channel, values}].
async function readStatus() {
  const params = new URLSearchParams({ channel: 'quad', schemaversion: SCHEMA_VERSION });
  const doc = await request('getstatus.cgi', params);
  return Array.from(doc.getElementsByTagNameNS('*', 'Status'), (status) => {
    const value = (name) => status.getElementsByTagNameNS('*', name)[0]?.textContent ?? '';
    const values = Object.fromEntries(SETTINGS.map((s) => [s.name, value(s.element)]));
    return { channel: value('Channel'), values };
  });
}

function controlOf(form, name) {
  return form.querySelector(`[data-setting="${name}"]`);
}

function labelOf(form, name) {
  return form.querySelector(`label[data-for="${name}"]`).textContent;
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

// Takes the device's values into a group. A control the person has changed
// keeps the change unless its setting is one of those in overwrite.
function fill(form, values, overwrite) {
  for (const { name } of SETTINGS) {
    const control = controlOf(form, name);
    // A new group has no value yet: nothing of it was changed.
    const edited = 'current' in control.dataset && control.value !== control.dataset.current;
    control.dataset.current = values[name];
    if (control.tagName === 'SELECT') showValue(control, values[name]);
    if (overwrite.includes(name) || !edited) control.value = values[name];
    control.closest('.field').classList.toggle('changed', control.value !== values[name]);
  }
}

function buildGroup(channel) {
  const form = template.content.firstElementChild.cloneNode(true);
  form.dataset.channel = channel;
  form.querySelector('legend').textContent = `Channel ${channel}`;
  for (const { name, list } of SETTINGS) {
    const control = controlOf(form, name);
    control.id = `channel${channel}-${name}`;
    form.querySelector(`label[data-for="${name}"]`).htmlFor = control.id;
    for (const value of list ? lists[list] : []) control.add(new Option(value, value));
    control.addEventListener('input', () => {
      control.removeAttribute('aria-invalid');
      control.closest('.field').classList.toggle('changed', control.value !== control.dataset.current);
    });
  }
  form.addEventListener('submit', (event) => {
    event.preventDefault();
    apply(form, event.submitter?.value === 'quad');
  });
  return form;
}

// Shows the statuses; overwrite(form) names the settings whose values the
// group takes from the device over the person's changes.
function render(statuses, overwrite) {
  const shown = [...main.querySelectorAll('form.channel')].map((form) => form.dataset.channel);
  if (shown.join() !== statuses.map((s) => s.channel).join()) {
    main.replaceChildren(...statuses.map((s) => buildGroup(s.channel)));
  }
  for (const { channel, values } of statuses) {
    const form = main.querySelector(`form[data-channel="${channel}"]`);
    fill(form, values, overwrite(form));
  }
}

async function refresh(overwrite) {
  main.setAttribute('aria-busy', 'true');
  say(deviceMessage, 'Reading the settings of every channel…', 'busy');
  try {
    const statuses = await readStatus();
    render(statuses, overwrite);
    say(deviceMessage, `${statuses.length} channels, as the device holds them now.`);
  } catch (error) {
    say(deviceMessage, `Could not read the settings: ${error.message} Reload the page to try again.`, 'error');
  } finally {
    main.setAttribute('aria-busy', 'false');
  }
}

// The changed settings of a group, checked as the interface checks them;
// null (with the reason shown) when one is not valid.
function changedSettings(form, message) {
  const changed = [];
  for (const { name } of SETTINGS) {
    const control = controlOf(form, name);
    if (control.value === control.dataset.current) continue;
    if (!control.checkValidity()) {
      control.setAttribute('aria-invalid', 'true');
      control.focus();
      say(message, `Not sent: ${labelOf(form, name)} must be ${control.dataset.hint}.`, 'error');
      return null;
    }
    changed.push([name, control.value]);
  }
  return changed;
}

async function apply(form, everyChannel) {
  if (form.getAttribute('aria-busy') === 'true') return;
  const message = form.querySelector('.message');
  const changed = changedSettings(form, message);
  if (!changed) return;
  const target = everyChannel ? 'every channel' : `channel ${form.dataset.channel}`;
  if (!changed.length) {
    say(message, `Nothing to apply: no setting of channel ${form.dataset.channel} was changed.`);
    return;
  }
  const names = changed.map(([name]) => labelOf(form, name)).join(', ');
  const params = new URLSearchParams({ channel: everyChannel ? 'quad' : form.dataset.channel });
  for (const [name, value] of changed) params.append(name, value);
  params.append('schemaversion', SCHEMA_VERSION);
  form.setAttribute('aria-busy', 'true');
  say(message, `Applying ${names} to ${target}…`, 'busy');
  let applied = false;
  try {
    await request('setbrenvo.cgi', params, true);
    applied = true;
    say(message, `Applied ${names} to ${target}.`, 'done');
  } catch (error) {
    say(message, `Not applied to ${target}. ${error.message}`, 'error');
  } finally {
    form.removeAttribute('aria-busy');
  }
  // After a refused write too: earlier writes of the request stay made.
  // Where the set went through, the settings sent show what the device
  // holds now; other changes of the person stay.
  const sent = applied ? changed.map(([name]) => name) : [];
  await refresh((other) => (everyChannel || other === form ? sent : []));
}

async function start() {
  try {
    await checkSchema();
    lists = await readLists();
  } catch (error) {
    say(deviceMessage, `${error.message} Reload the page to try again.`, 'error');
    main.setAttribute('aria-busy', 'false');
    return;
  }
  await refresh(() => []);
}

start();
