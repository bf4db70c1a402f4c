// The interface and its documents: one request with fetch, its answer read
// with DOMParser, and the reads the page makes (schema versions, the value
// lists, the status of every channel or of each one).

import { SETTINGS } from './outcomes.js';

const BASE = '/cgi-bin/brenvo/';
export const SCHEMA_VERSION = '1.3';
const NAMESPACE = 'http://www.tamsel.com/lumeq/http_cgi/brenvo1';
// The programs answer within BRENVO_DEADLINE (5 s unless the server sets
// it); a read that takes longer than this has gone wrong on the way.
const READ_LIMIT_MS = 7000;
// A set may wait for the browser's password prompt: time for a person to
// type the administrator's credentials.
const SET_LIMIT_MS = 60000;
// The most channels the page looks for when it reads channel by channel.
const MAX_CHANNELS = 1024;

// Each list request and the element that holds one allowed value.
const LISTS = {
  strengths: ['liststrengths.cgi', 'Strength'],
  gopmodes: ['listgopmodes.cgi', 'GopMode'],
  fpsmodes: ['listfpsmodes.cgi', 'FpsMode'],
  profiles: ['listprofiles.cgi', 'Name'],
};

export class RequestFailed extends Error {
  // code: the interface's error code; status: an HTTP status other than
  // 200; parts: the message as text and links.
  constructor(parts, { code = null, status = null } = {}) {
    const list = Array.isArray(parts) ? parts : [parts];
    super(list.map((p) => p.text ?? p).join(''));
    Object.assign(this, { parts: list, code, status });
  }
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

export function texts(doc, name) {
  return Array.from(doc.getElementsByTagNameNS('*', name), (e) => e.textContent);
}

// The reads of the first load may take the answers that index.html
// preloads; every later read goes to the device.
let preloaded = true;
export function preloadsTaken() {
  preloaded = false;
}

// One request of the interface; resolves to its success document (and
// its text as the device wrote it), or rejects with a RequestFailed whose
// message a person understands.
async function exchange(program, params, post) {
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
  return { doc, text };
}

export async function request(program, params = new URLSearchParams(), post = false) {
  return (await exchange(program, params, post)).doc;
}

const version = () => new URLSearchParams({ schemaversion: SCHEMA_VERSION });

export async function checkSchema() {
  const versions = texts(await request('getschemaversions.cgi'), 'VersionNumber');
  if (!versions.includes(SCHEMA_VERSION)) {
    throw new RequestFailed(
      `This device does not speak schema version ${SCHEMA_VERSION} of the Brenvo interface ` +
        `(it offers ${versions.join(', ') || 'none'}), so this page cannot show or change its settings.`,
    );
  }
}

// The value lists: { strengths: [...], ..., maxLevels: Map(profile ->
// MaxLevel) }.
export async function readLists() {
  const maxLevels = new Map();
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
  return { ...Object.fromEntries(await Promise.all(entries)), maxLevels };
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

// The status of every channel as the device writes it: { text, entries }.
export async function readStatusDocument() {
  const params = new URLSearchParams({ channel: 'quad', schemaversion: SCHEMA_VERSION });
  const { doc, text } = await exchange('getstatus.cgi', params, false);
  return { text, entries: statuses(doc) };
}

// A saved status document (a file of a person's): [{channel, values}], or
// null when it is not a status document of the interface. A missing
// setting is undefined in values.
export function savedStatuses(text) {
  const doc = new DOMParser().parseFromString(text, 'application/xml');
  const root = doc.documentElement;
  const ok =
    !doc.getElementsByTagNameNS('*', 'parsererror').length &&
    root.localName === 'BrenvoResponse' &&
    root.namespaceURI === NAMESPACE &&
    doc.getElementsByTagNameNS(NAMESPACE, 'GetStatusSuccess').length === 1;
  if (!ok) return null;
  return Array.from(doc.getElementsByTagNameNS(NAMESPACE, 'Status'), (status) => {
    const value = (name) => status.getElementsByTagNameNS(NAMESPACE, name)[0]?.textContent;
    const values = Object.fromEntries(SETTINGS.map((s) => [s.name, value(s.element)]));
    return { channel: value('Channel'), values };
  });
}

// Channel by channel, when the status of every channel cannot be read:
// in rounds of as many channels as the page shows (round, 4 at least),
// until the device calls a channel invalid (20: beyond its count) or a
// whole round gives nothing.
async function readEachChannel(quadError, shownChannels) {
  const round = Math.max(shownChannels, 4);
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

// Every channel: { at, entries: [{channel, values}] or, for a channel that
// cannot be read, [{channel, error}] }, at being when the device answered.
// Rejects when no channel can be read. onSlow(error) is called when the
// status of every channel failed with error 10 and the reads of each
// channel have begun (they may take until the deadline).
export async function readDevice(shownChannels, onSlow) {
  try {
    const entries = await readStatus('quad');
    return { at: new Date(), entries };
  } catch (error) {
    // Error 10 may come from one channel whose settings cannot be read.
    if (error.code !== 10) throw error;
    onSlow(error);
    const entries = await readEachChannel(error, shownChannels);
    return { at: new Date(), entries };
  }
}
