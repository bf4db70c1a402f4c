// The settings page's pure module (www/outcomes.js): the page's checks of
// the values a person types, and the sentences it says about reads and
// writes. Run by Node's own test runner: node --test outcomes_test.mjs,
// with BRENVO_WWW naming the page's folder (default: ../../www) and
// BRENVO_VALUE_RULES the table of value rules that the programs' tests read
// too (default: ../params/value_rules.txt).
import assert from 'node:assert/strict';
import { copyFileSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { after, describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';

// The page's modules are .js files for the browser; Node reads them as
// modules from a folder that says so.
const here = dirname(fileURLToPath(import.meta.url));
const www = process.env.BRENVO_WWW ?? resolve(here, '../../www');
const rules = process.env.BRENVO_VALUE_RULES ?? resolve(here, '../params/value_rules.txt');
const folder = mkdtempSync(join(tmpdir(), 'page-outcomes-'));
after(() => rmSync(folder, { recursive: true, force: true }));
writeFileSync(join(folder, 'package.json'), '{"type": "module"}\n');
copyFileSync(join(www, 'outcomes.js'), join(folder, 'outcomes.js'));
const page = await import(join(folder, 'outcomes.js'));

// A message's parts as the text a person reads.
function text(parts) {
  return [parts]
    .flat(Infinity)
    .map((p) => (typeof p === 'string' ? p : p.parts ? text(p.parts) : p.text))
    .join('');
}

const error10 = { parts: ['Error 10: An internal error occured while processing the request.'], code: 10, status: null };
const unreachable = { parts: ['The device could not be reached: check the network connection.'], code: null, status: null };
const INITIAL = { strength: 'off', gopmode: 'fixed', maxgoplength: '60', fpsmode: 'fixed', minfps: '25', profile: 'classic', profilelevel: '1' };
const status = (channel, changes = {}) => ({ channel, values: { ...INITIAL, ...changes } });

// The table's cases: [{ name, setting, program, page, text }]; a line
// that is neither a comment nor a case fails the test.
function ruleCases() {
  const escapes = { t: '\t', n: '\n', r: '\r', v: '\v', f: '\f', '\\': '\\', '"': '"' };
  return readFileSync(rules, 'utf8')
    .split('\n')
    .filter((line) => line && !line.startsWith('#'))
    .map((line) => {
      const match = /^(\S+) +(\S+) +(yes|no) +(yes|no|list) +"(.*)"$/.exec(line);
      assert.ok(match, `not a case: ${line}`);
      const [, name, setting, program, pageVerdict, quoted] = match;
      const text = quoted.replace(/\\(.)/g, (_, c) => {
        assert.ok(c in escapes, `unknown escape in ${line}`);
        return escapes[c];
      });
      return { name, setting, program, page: pageVerdict, text };
    });
}

describe("the table of value rules: the page's checks as the programs' tests read them", () => {
  const cases = ruleCases();
  test('the table has a case of every setting', () => {
    assert.deepEqual([...new Set(cases.map((c) => c.setting))].sort(), page.SETTINGS.map((s) => s.name).sort());
  });
  test('the page never sends what the programs refuse', () => {
    assert.deepEqual(cases.filter((c) => c.page === 'yes' && c.program === 'no').map((c) => c.name), []);
  });
  for (const c of cases) {
    test(c.name, () => {
      const checked = Boolean(page.setting(c.setting).pattern);
      assert.equal(checked ? 'checked' : 'list', c.page === 'list' ? 'list' : 'checked', 'a list is not checked');
      assert.equal(page.refusal(c.setting, c.text) === null, c.page !== 'no', page.refusal(c.setting, c.text) ?? 'sent');
    });
  }
});

describe('the page refuses what it would not send, and says why', () => {
  const gop = 'must be a whole number from 1 to 1023';
  const fps = 'must be a whole number or a fraction such as 25/2, at most 10 characters';
  const level = 'must be a whole number from 0 to 2147483647';
  const cases = [
    // setting, text, why (null: sent as typed)
    ['maxgoplength', '1', null],
    ['maxgoplength', '1023', null],
    ['maxgoplength', '0060', null],
    ['maxgoplength', '0', gop],
    ['maxgoplength', '1024', gop],
    ['maxgoplength', '+5', gop],
    ['maxgoplength', '5x', gop],
    ['maxgoplength', '', `is empty: it ${gop}`],
    ['maxgoplength', ' 60', `begins with a space: it ${gop}, with nothing before it`],
    ['maxgoplength', '60 ', `ends with a space: it ${gop}, with nothing after it`],
    ['maxgoplength', '60\t', `ends with a tab: it ${gop}, with nothing after it`],
    ['minfps', '\n25', `begins with a line break: it ${fps}, with nothing before it`],
    ['minfps', '25/2', null],
    ['minfps', '25/ \t+02', null],
    ['minfps', '0', null],
    ['minfps', '9999999999', null],
    ['minfps', '99999999999', `has 11 characters: it ${fps}`],
    ['minfps', '9'.repeat(1000), `has 1000 characters: it ${fps}`],
    ['minfps', '25/0', fps],
    ['minfps', '25/-2', fps],
    ['minfps', '25/ ', `ends with a space: it ${fps}, with nothing after it`],
    ['minfps', '25.5', fps],
    ['minfps', '/25', fps],
    ['profilelevel', '0', null],
    ['profilelevel', '2147483647', null],
    ['profilelevel', '002147483647', null],
    ['profilelevel', '2147483648', level],
    ['profilelevel', '-1', level],
    // Lists: what the device lists is offered; the page sends the choice.
    ['strength', ' anything', null],
  ];
  for (const [name, typed, why] of cases) {
    test(`${name} ${JSON.stringify(typed.length > 20 ? `${typed.slice(0, 20)}…` : typed)}`, () => {
      assert.equal(page.refusal(name, typed), why);
    });
  }
});

describe('the status line, the banner and the last read', () => {
  const opened = new Date(2026, 0, 2, 9, 5, 7);
  const answered = new Date(2026, 0, 2, 9, 6, 30);
  test('channels, those not read, those gone, and the first answer after an outage', () => {
    assert.equal(page.deviceLine({ channels: 4 }), '4 channels.');
    assert.equal(page.deviceLine({ channels: 1 }), '1 channel.');
    assert.equal(
      page.deviceLine({ channels: 2, unread: ['2'], departed: ['3', '4'], again: true }),
      '2 channels. Channel 2 could not be read. The device no longer reports channels 3 and 4. The device answers again.',
    );
  });
  test('an outage never says the device answers', () => {
    for (const shown of [0, 1, 4]) assert.doesNotMatch(page.outageLine(shown), /answers again/);
    assert.equal(page.outageLine(4), '4 channels shown as last read; the device does not answer.');
    assert.equal(page.outageLine(0), 'Could not read the settings.');
  });
  test('an outage is dated from the last status, or from the page when none came', () => {
    assert.equal(text(page.bannerText(answered, opened, error10)), `The device has not answered since 09:06:30. ${error10.parts[0]}`);
    assert.equal(text(page.bannerText(null, opened, error10)), `The device has not answered since the page opened at 09:05:07. ${error10.parts[0]}`);
    assert.equal(page.readTimeText(answered, 10), 'Read at 09:06:30; read again every 10 seconds while this page is visible.');
  });
  test("the level hint names the range and the list's word for the profile", () => {
    assert.equal(page.levelHint('classic', undefined), 'from 0 to 2147483647');
    assert.equal(page.levelHint('classic', '1'), "from 0 to 2147483647; the device's profile list gives classic a MaxLevel of 1");
  });
});

describe('the outcome of a write', () => {
  const time = '10:00:00';
  const every = (changed, entries, failure, readError = null) => {
    const targets = entries ? entries.map((e) => e.channel) : ['1', '2', '3', '4'];
    const context = page.outcomes(changed, targets, entries, failure);
    const [parts, kind] = page.everyOutcome(changed, context, failure, readError, time);
    const channels = Object.fromEntries(
      [...context.result].map(([c, o]) => {
        const [words, k] = page.channelOutcome(c, o, context, changed, failure, readError, time);
        return [c, [text(words), k]];
      }),
    );
    return { every: [text(parts), kind], channels };
  };
  const strength = [['strength', '40']];

  test('confirmed and held everywhere', () => {
    const got = every(strength, ['1', '2'].map((c) => status(c, { strength: '40' })), null);
    assert.deepEqual(got.every, ['Applied Strength 40 to every channel at 10:00:00.', 'done']);
    assert.deepEqual(got.channels['2'], ['Applied Strength 40 to channel 2 at 10:00:00.', 'done']);
  });

  test('confirmed, with a channel that could not be read back: applied, never partly', () => {
    const entries = [status('1', { strength: '40' }), { channel: '2', error: error10 }, status('3', { strength: '40' })];
    const got = every(strength, entries, null);
    assert.deepEqual(got.every, [
      `Applied Strength 40 to every channel at 10:00:00. Channel 2 could not be read back: ${error10.parts[0]}`,
      'done',
    ]);
    assert.deepEqual(got.channels['2'], [
      `Applied Strength 40 to channel 2 at 10:00:00: the device answered success. Reading it back failed: ${error10.parts[0]}`,
      'done',
    ]);
  });

  test('stopped at a channel: partly, with what went where', () => {
    const changed = [['strength', '40'], ['gopmode', 'dynamic']];
    const entries = [status('1', { strength: '40' }), status('2', { strength: '40' }), status('3'), status('4')];
    const got = every(changed, entries, error10);
    assert.deepEqual(got.every, [
      'Partly applied to every channel at 10:00:00: Strength 40 to channels 1 and 2, not to channels 3 and 4; ' +
        `GOP mode dynamic to no channel. The device stopped at Strength of channel 3: ${error10.parts[0]}`,
      'partly',
    ]);
    assert.deepEqual(got.channels['1'], [
      'Applied Strength 40 to channel 1 at 10:00:00; not applied: GOP mode dynamic. The device stopped at ' +
        `Strength of channel 3, before it wrote this. ${error10.parts[0]}`,
      'partly',
    ]);
    assert.deepEqual(got.channels['3'], [`Not applied to channel 3 (Strength 40 and GOP mode dynamic, sent at 10:00:00). ${error10.parts[0]}`, 'error']);
  });

  test('refused before any write: nothing applied, whatever the channels hold', () => {
    const refused = { parts: ['Error 50: Invalid Strength'], code: 50, status: null };
    const got = every(strength, ['1', '2'].map((c) => status(c, { strength: '40' })), refused);
    assert.deepEqual(got.every, ['Not applied to any channel (Strength 40, sent at 10:00:00). Error 50: Invalid Strength', 'error']);
  });

  test('not known when neither the write nor the read back answered', () => {
    const got = every(strength, null, unreachable, unreachable);
    const reason = unreachable.parts[0];
    assert.deepEqual(got.every, [`Not known whether Strength 40 reached any channel (sent at 10:00:00): ${reason} Reading it back failed: ${reason}`, 'error']);
    assert.deepEqual(got.channels['4'], [`Not known whether Strength 40 reached channel 4 (sent at 10:00:00): ${reason} Reading it back failed: ${reason}`, 'error']);
  });

  test('every sentence ends, whatever the outcome', () => {
    const outcomes = [
      every(strength, [status('1', { strength: '40' }), { channel: '2', error: error10 }], null),
      every(strength, [status('1', { strength: '40' }), { channel: '2', error: error10 }], error10),
      every(strength, [status('1'), status('2')], null),
      every(strength, null, null, unreachable),
    ];
    for (const { every: [words], channels } of outcomes) {
      for (const sentence of [words, ...Object.values(channels).map(([w]) => w)]) {
        assert.match(sentence, /[.]$/, sentence);
        assert.doesNotMatch(sentence, /: $|:\s*\.|  /, sentence);
      }
    }
  });

  test('a number the device holds alike is the value sent', () => {
    const got = every([['maxgoplength', '060']], [status('1', { maxgoplength: '60' })], null);
    assert.equal(got.every[1], 'done');
    // The minimum FPS is text: "025" is not "25".
    const fps = every([['minfps', '025']], [status('1', { minfps: '25' })], null);
    assert.deepEqual(fps.channels['1'], ['Not applied to channel 1 (Minimum FPS 025, sent at 10:00:00). The device holds Minimum FPS 25.', 'error']);
  });

  test('confirmed, and no channel read back', () => {
    const got = every(strength, null, null, unreachable);
    const reason = unreachable.parts[0];
    assert.deepEqual(got.every, [`Applied Strength 40 to every channel at 10:00:00: the device answered success. Reading it back failed: ${reason}`, 'done']);
  });
});

describe('a file of saved settings', () => {
  const lists = { strengths: ['off', '10', '30'], gopmodes: ['fixed', 'dynamic'], fpsmodes: ['fixed', 'dynamic'], profiles: ['classic'] };
  const channels = ['1', '2'];
  test('its problems, each with where and what', () => {
    assert.deepEqual(page.fileProblems(null, channels, lists), ['it is not a status document of the interface (as Save settings writes one)']);
    assert.deepEqual(page.fileProblems([], channels, lists), ['it holds the settings of no channel']);
    assert.deepEqual(page.fileProblems([status('1'), status('2')], channels, lists), []);
    const { profilelevel, ...noLevel } = INITIAL;
    assert.deepEqual(
      page.fileProblems(
        [status('1', { strength: '60', minfps: '9'.repeat(50) }), status('1'), { channel: '3', values: noLevel }, status('2', { maxgoplength: ' 60' })],
        channels,
        lists,
      ),
      [
        `channel 1, Strength: "60" is not in the device's list`,
        `channel 1, Minimum FPS: "${'9'.repeat(40)}…" has 50 characters: it must be a whole number or a fraction such as 25/2, at most 10 characters`,
        'channel 1: given twice',
        'channel 3: the device has no such channel (it has channels 1 and 2)',
        'channel 3, Profile level: missing',
        'channel 2, Maximum GOP length: " 60" begins with a space: it must be a whole number from 1 to 1023, with nothing before it',
      ],
    );
  });
  test('only what differs is written, channel by channel in order', () => {
    const held = { 1: INITIAL, 2: { ...INITIAL, maxgoplength: '60' }, 3: INITIAL };
    const file = [status('3', { minfps: '25/2', strength: '30' }), status('1'), status('2', { maxgoplength: '060' })];
    assert.deepEqual(page.loadChanges(file, (c) => held[c]), [{ channel: '3', changed: [['strength', '30'], ['minfps', '25/2']] }]);
  });
});
