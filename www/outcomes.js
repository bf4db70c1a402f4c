// The settings, the page's own checks of their values, and every sentence
// the page says: pure functions of their arguments, without the page, so
// that they can be read and tested on their own.
//
// A message is a list of parts: strings, links ({ href, text }) and errors
// (objects with their own parts); the view turns them into nodes.

// The settings in the interface's order: the order setbrenvo.cgi writes
// them in and the status reports them in; code is the error that refuses
// the setting's value, number that the device holds it as a number. A text
// field's value must match pattern whole (as the browser's own pattern
// attribute, which the view sets from it), be at most maxLength characters
// and at most max.
export const SETTINGS = [
  { name: 'strength', label: 'Strength', element: 'Strength', list: 'strengths', code: 50 },
  { name: 'gopmode', label: 'GOP mode', element: 'GopMode', list: 'gopmodes', code: 60 },
  {
    name: 'maxgoplength',
    label: 'Maximum GOP length',
    element: 'MaxGopLength',
    code: 70,
    number: true,
    pattern: '0*([1-9][0-9]{0,2}|10[01][0-9]|102[0-3])',
    hint: '1–1023 frames',
    must: 'a whole number from 1 to 1023',
  },
  { name: 'fpsmode', label: 'FPS mode', element: 'FpsMode', list: 'fpsmodes', code: 80 },
  {
    name: 'minfps',
    label: 'Minimum FPS',
    element: 'MinFps',
    code: 90,
    pattern: String.raw`[0-9]+(/[ \t]*\+?0*[1-9][0-9]*)?`,
    maxLength: 10,
    hint: 'a whole number or a fraction, frames per second',
    must: 'a whole number or a fraction such as 25/2, at most 10 characters',
  },
  { name: 'profile', label: 'Profile', element: 'Profile', list: 'profiles', code: 100 },
  {
    name: 'profilelevel',
    label: 'Profile level',
    element: 'ProfileLevel',
    code: 110,
    number: true,
    pattern: '[0-9]+',
    max: '2147483647',
    hint: 'from 0 to 2147483647',
    must: 'a whole number from 0 to 2147483647',
  },
];

const byName = new Map(SETTINGS.map((s) => [s.name, s]));
export const setting = (name) => byName.get(name);
export const labelOf = (name) => byName.get(name).label;

export function plural(count, one, many) {
  return `${count} ${count === 1 ? one : many}`;
}

export function listWords(words) {
  return words.length < 2 ? words.join('') : `${words.slice(0, -1).join(', ')} and ${words.at(-1)}`;
}

export function channelsText(numbers) {
  return numbers.length === 1 ? `channel ${numbers[0]}` : `channels ${listWords(numbers)}`;
}

export function capital(text) {
  return text.charAt(0).toUpperCase() + text.slice(1);
}

export function clock(date) {
  return [date.getHours(), date.getMinutes(), date.getSeconds()]
    .map((n) => String(n).padStart(2, '0'))
    .join(':');
}

export const shown = (value) => (value === '' ? 'nothing' : value);

// Values of a setting that the device holds alike (a number as a number).
export function same(name, held, sent) {
  if (!byName.get(name).number) return held === sent;
  const whole = /^-?[0-9]+$/;
  return whole.test(held) && whole.test(sent) && BigInt(held) === BigInt(sent);
}

function blankName(character) {
  if (character === ' ') return 'a space';
  if (character === '\t') return 'a tab';
  if (character === '\n' || character === '\r') return 'a line break';
  return 'a blank character';
}

// Why the page does not send text as the setting's value ("must be …",
// "begins with a space, …"), or null when it may go. The page never cuts or
// changes what a person typed: it refuses and says why.
export function refusal(name, text) {
  const rule = byName.get(name);
  if (!rule.pattern) return null;
  const must = `must be ${rule.must}`;
  if (text === '') return `is empty: it ${must}`;
  if (/^\s/u.test(text)) return `begins with ${blankName(text[0])}: it ${must}, with nothing before it`;
  if (/\s$/u.test(text)) return `ends with ${blankName(text.at(-1))}: it ${must}, with nothing after it`;
  if (rule.maxLength && text.length > rule.maxLength) {
    return `has ${text.length} characters: it ${must}`;
  }
  if (!new RegExp(`^(?:${rule.pattern})$`, 'u').test(text)) return must;
  if (rule.max && BigInt(text) > BigInt(rule.max)) return must;
  return null;
}

// The hint of the profile level: the range the page sends, and what the
// device's profile list says of the chosen profile (its MaxLevel is the
// list's word, not a limit the page applies).
export function levelHint(profile, maxLevel) {
  const range = byName.get('profilelevel').hint;
  return maxLevel === undefined ? range : `${range}; the device's profile list gives ${profile} a MaxLevel of ${maxLevel}`;
}

// "Strength 30 and GOP mode dynamic": settings with the values sent.
function valued(pairs) {
  return listWords(pairs.map(([name, value]) => `${labelOf(name)} ${shown(value)}`));
}

export function names(settings) {
  return listWords(settings.map(labelOf));
}

// The status line under the title. channels: how many the device reports;
// unread: those it could not read; departed: those shown before that it no
// longer reports; again: the first answer after an outage.
export function deviceLine({ channels, unread = [], departed = [], again = false }) {
  let text = `${plural(channels, 'channel', 'channels')}.`;
  if (unread.length) text += ` ${capital(channelsText(unread))} could not be read.`;
  if (departed.length) text += ` The device no longer reports ${channelsText(departed)}.`;
  if (again) text += ' The device answers again.';
  return text;
}

// The status line while the device does not answer: what is shown is what
// was read before, if anything.
export function outageLine(shownChannels) {
  return shownChannels
    ? `${plural(shownChannels, 'channel', 'channels')} shown as last read; the device does not answer.`
    : 'Could not read the settings.';
}

// The banner of an outage, dated from the last status the device gave
// (null: none since the page opened at opened).
export function bannerText(lastAnswer, opened, error) {
  const since = lastAnswer ? clock(lastAnswer) : `the page opened at ${clock(opened)}`;
  return [`The device has not answered since ${since}. `, error];
}

// The last read, shown beside "Read again".
export function readTimeText(at, every) {
  return `Read at ${clock(at)}; read again every ${every} seconds while this page is visible.`;
}

// What each written channel holds of the settings sent, and why the rest
// is not there. entries: the status read after the write ([{channel,
// values} or {channel, error}], null when it failed); failure: the set's
// error (null on success).
export function outcomes(changed, targets, entries, failure) {
  const byChannel = new Map((entries ?? []).map((e) => [e.channel, e]));
  // Refused before any write (a value, the channel, the request), or the
  // web server answered for the program: nothing was written.
  const nothing = failure && (failure.status !== null || failure.code >= 20);
  const result = new Map();
  let stop = null; // the first write, in the device's order, not held
  for (const [name, value] of changed) {
    for (const channel of targets) {
      const entry = byChannel.get(channel);
      const values = entry?.values;
      const held = values && !nothing && same(name, values[name], value);
      if (!result.has(channel)) {
        result.set(channel, { held: [], missing: [], known: Boolean(values), error: entry?.error ?? null });
      }
      if (!values) continue;
      result.get(channel)[held ? 'held' : 'missing'].push(name);
      if (!held && !stop) stop = { name, channel };
    }
  }
  return { result, stop, byChannel };
}

const pairsOf = (changed, settings) => changed.filter(([name]) => settings.includes(name));

// The words for one channel: what it holds now of what was sent at time,
// and why not the rest. readError: why the status could not be read back.
export function channelOutcome(channel, outcome, context, changed, failure, readError, time) {
  const { held, missing, known: readBack } = outcome;
  const why = readError ?? outcome.error ?? 'no status.';
  if (!readBack) {
    return failure
      ? [[`Not known whether ${valued(changed)} reached channel ${channel} (sent at ${time}): `, failure, ' Reading it back failed: ', why], 'error']
      : [[`Applied ${valued(changed)} to channel ${channel} at ${time}: the device answered success. Reading it back failed: `, why], 'done'];
  }
  let reason = '';
  if (missing.length && failure) {
    const stop = context.stop;
    reason =
      stop && stop.channel !== channel
        ? [`The device stopped at ${labelOf(stop.name)} of channel ${stop.channel}, before it wrote this. `, failure]
        : failure;
  } else if (missing.length) {
    const values = context.byChannel.get(channel).values;
    reason = `The device holds ${listWords(missing.map((name) => `${labelOf(name)} ${shown(values[name])}`))}.`;
  }
  if (!missing.length) return [`Applied ${valued(changed)} to channel ${channel} at ${time}.`, 'done'];
  if (!held.length) return [[`Not applied to channel ${channel} (${valued(changed)}, sent at ${time}). `, reason], 'error'];
  return [
    [`Applied ${valued(pairsOf(changed, held))} to channel ${channel} at ${time}; not applied: ${valued(pairsOf(changed, missing))}. `, reason],
    'partly',
  ];
}

// The words for a write to every channel: which channels got which settings.
export function everyOutcome(changed, context, failure, readError, time) {
  const all = [...context.result];
  const unread = all.filter(([, o]) => !o.known).map(([c]) => c);
  const why = readError ?? all.find(([, o]) => !o.known)?.[1].error ?? 'no status.';
  const readBack = unread.length ? [` ${capital(channelsText(unread))} could not be read back: `, why] : [];
  const sent = valued(changed);
  const complete = all.every(([, o]) => !o.missing.length);
  // Every channel read holds what was sent; those not read back, when the
  // device answered success for the whole write, are told apart.
  if (complete && !failure && unread.length === all.length) {
    return [[`Applied ${sent} to every channel at ${time}: the device answered success. Reading it back failed: `, why], 'done'];
  }
  if (complete && (!unread.length || !failure)) {
    return [[`Applied ${sent} to every channel at ${time}.`, ...readBack], 'done'];
  }
  if (!unread.length && all.every(([, o]) => !o.held.length)) {
    return [[`Not applied to any channel (${sent}, sent at ${time}).`, ...(failure ? [' ', failure] : [])], 'error'];
  }
  if (unread.length === all.length) {
    return [[`Not known whether ${sent} reached any channel (sent at ${time}): `, failure, ' Reading it back failed: ', why], 'error'];
  }
  const parts = changed.map(([name, value]) => {
    const channels = (key) => all.filter(([, o]) => o[key].includes(name)).map(([c]) => c);
    const held = channels('held');
    const missing = channels('missing');
    const what = `${labelOf(name)} ${shown(value)}`;
    if (!held.length) return `${what} to no channel`;
    return `${what} to ${channelsText(held)}` + (missing.length ? `, not to ${channelsText(missing)}` : '');
  });
  const stop = context.stop;
  return [
    [
      `Partly applied to every channel at ${time}: ${parts.join('; ')}.`,
      ...readBack,
      ...(failure ? [stop ? ` The device stopped at ${labelOf(stop.name)} of channel ${stop.channel}: ` : ' ', failure] : []),
    ],
    'partly',
  ];
}

// What is wrong with the statuses of a loaded file (null: not a status
// document), for a device with these channels and value lists: one "where:
// what" each; none when every value may be written.
export function fileProblems(entries, channels, lists) {
  if (!entries) return ['it is not a status document of the interface (as Save settings writes one)'];
  if (!entries.length) return ['it holds the settings of no channel'];
  const problems = [];
  const seen = new Set();
  for (const { channel, values } of entries) {
    const where = `channel ${shown(channel ?? '')}`;
    if (seen.has(channel)) problems.push(`${where}: given twice`);
    else if (!channels.includes(channel)) problems.push(`${where}: the device has no such channel (it has ${channelsText(channels)})`);
    seen.add(channel);
    for (const { name, label, list } of SETTINGS) {
      const value = values[name];
      const quoted = JSON.stringify(value?.length > 40 ? `${value.slice(0, 40)}…` : value);
      let why = null;
      if (value === undefined) why = 'missing';
      else if (list && !lists[list].includes(value)) why = `${quoted} is not in the device's list`;
      else if (!list && refusal(name, value)) why = `${quoted} ${refusal(name, value)}`;
      if (why) problems.push(`${where}, ${label}: ${why}`);
    }
  }
  return problems;
}

// The writes that would make the device hold a file's settings: for each
// channel in the file, the settings whose value differs from current(channel).
export function loadChanges(entries, current) {
  return entries
    .map(({ channel, values }) => {
      const now = current(channel);
      const changed = SETTINGS.filter(({ name }) => !same(name, now[name], values[name])).map(({ name }) => [name, values[name]]);
      return { channel, changed };
    })
    .filter((c) => c.changed.length)
    .sort((a, b) => a.channel - b.channel);
}

// "Strength 30 and Minimum FPS 25/2", for the dialog and the record.
export const valuedText = valued;
