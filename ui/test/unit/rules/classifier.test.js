import { test } from 'node:test';
import assert from 'node:assert/strict';

import {
  applyIdle,
  classify,
  containsAny,
  isDistractingSection,
  matchesApp,
  matchesSite,
  TrackerSettings,
  workAppsFor,
  workSitesFor,
  workTitleWordsFor,
} from '../../../src/rules/classifier.js';
import { extendTimeline } from '../../../src/rules/timeline.js';

const profiles = ['general', 'code', 'design', 'study', 'writing', 'social'];

/** One state under every profile. */
const all = (state) => Object.fromEntries(profiles.map((p) => [p, state]));
/** `state` under the named profiles, `otherwise` under the rest. */
const only = (names, state, otherwise) =>
  Object.fromEntries(profiles.map((p) => [p, names.includes(p) ? state : otherwise]));

const app = (appId) => ({ appId });
const titled = (appId, title) => ({ appId, domain: null, section: null, title });
const hosted = (domain, section) => ({ appId: 'chrome.exe', domain, section, title: null });

// The edge cases of the classifier: one row per sample, a state per profile.
const cases = [
  ['Code.EXE with blanks', app('  Code.EXE \t'), only(['code', 'general'], 'work', 'unknown')],
  [
    'JetBrains bundle id',
    app('com.jetbrains.intellij'),
    only(['code', 'general'], 'work', 'unknown'),
  ],
  ['com.jetbrains without the dot', app('com.jetbrains'), all('unknown')],
  [
    'Premiere Pro with version',
    app('com.adobe.premierepro.24'),
    only(['design', 'general'], 'work', 'unknown'),
  ],
  ['slack.exe', app('slack.exe'), only(['social'], 'work', 'neutral')],
  ['discord.exe', app('discord.exe'), only(['social'], 'work', 'distract')],
  ['steam.exe', app('steam.exe'), all('distract')],
  [
    'chatgpt.exe',
    app('chatgpt.exe'),
    only(['code', 'study', 'writing', 'general'], 'work', 'unknown'),
  ],
  ['notepad.exe', app('notepad.exe'), only(['writing', 'general'], 'work', 'unknown')],
  ['korvane.exe', app('korvane.exe'), all('neutral')],
  ['explorer.exe', app('explorer.exe'), all('neutral')],
  ['winword.exe is work everywhere', app('winword.exe'), all('work')],
  ['unlisted application', app('calc.exe'), all('unknown')],
  [
    'Gmail inbox title',
    titled('chrome.exe', 'Inbox (3) - someone@gmail.com - Gmail'),
    all('unknown'),
  ],
  [
    'YouTube title, any case',
    titled('chrome.exe', 'Cats - YOUTUBE - Google Chrome'),
    all('distract'),
  ],
  [
    'YouTube Studio title',
    titled('msedge.exe', 'Channel content - YouTube Studio'),
    only(['social'], 'work', 'distract'),
  ],
  ['Nonlinear title', titled('firefox.exe', 'Nonlinear optics - Mozilla Firefox'), all('work')],
  [
    'Wikipedia article',
    titled('firefox.exe', 'Photosynthesis - Wikipedia — Mozilla Firefox'),
    only(['study', 'general'], 'work', 'unknown'),
  ],
  ['browser, empty title', titled('chrome.exe', ''), all('unknown')],
  ['browser, no title', titled('chrome.exe', null), all('unknown')],
  ['browser, title field absent', app('chrome.exe'), all('unknown')],
  [
    'work word beats distracting word',
    titled('chrome.exe', 'Trello board shared on Reddit'),
    all('work'),
  ],
  ['browser is never neutral', titled('chrome.exe', 'explorer.exe'), all('unknown')],
  ['YouTube host with www. and capitals', hosted(' WWW.YouTube.COM ', null), all('distract')],
  ['YouTube mobile subdomain', hosted('m.youtube.com', null), all('distract')],
  ['same letters without the dot', hosted('notyoutube.com', null), all('unknown')],
  ['Instagram reels', hosted('www.instagram.com', 'reels'), all('distract')],
  ['Instagram reels, section in capitals', hosted('instagram.com', ' Reels '), all('distract')],
  ['Instagram start page', hosted('instagram.com', ''), only(['social'], 'work', 'distract')],
  ['Instagram, no section', hosted('instagram.com', null), only(['social'], 'work', 'distract')],
  [
    'Instagram, unlisted section',
    hosted('instagram.com', 'p'),
    only(['social'], 'work', 'distract'),
  ],
  ['TikTok start page', hosted('tiktok.com', ''), all('distract')],
  ['Facebook watch', hosted('facebook.com', 'watch'), all('distract')],
  [
    'sections belong to their own site',
    hosted('x.com', 'explore'),
    only(['social'], 'work', 'distract'),
  ],
  ['Google Docs host', hosted('docs.google.com', 'document'), all('work')],
  ['rest of Google is not Docs', hosted('google.com', null), all('unknown')],
  ['YouTube Studio host', hosted('studio.youtube.com', null), only(['social'], 'work', 'distract')],
  [
    'Wikipedia language edition',
    hosted('de.wikipedia.org', 'wiki'),
    only(['study', 'general'], 'work', 'unknown'),
  ],
  ['Jira team site', hosted('acme.atlassian.net', 'browse'), all('work')],
  ['loopback host name', hosted('localhost', null), only(['code', 'general'], 'work', 'unknown')],
  ['IPv4 loopback', hosted('127.0.0.1', null), only(['code', 'general'], 'work', 'unknown')],
  [
    'host only "www." falls back to title',
    { appId: 'chrome.exe', domain: 'www.', title: 'Jira' },
    all('work'),
  ],
  [
    'blank host falls back to title',
    { appId: 'chrome.exe', domain: '   ', title: 'Reddit' },
    all('distract'),
  ],
  [
    'host wins over title',
    { appId: 'chrome.exe', domain: 'reddit.com', title: 'Jira' },
    all('distract'),
  ],
];

test('classify: edge cases under every profile', () => {
  for (const [name, sample, expected] of cases) {
    for (const profile of profiles) {
      assert.equal(classify(sample, profile), expected[profile], `${name} under ${profile}`);
    }
  }
});

test('classify: a profile outside the six counts only what is work under every profile', () => {
  const rows = [
    [app('winword.exe'), 'work'],
    [app('code.exe'), 'unknown'],
    [app('slack.exe'), 'neutral'],
    [app('discord.exe'), 'distract'],
    [hosted('docs.google.com', null), 'work'],
    [hosted('github.com', null), 'unknown'],
    [hosted('instagram.com', null), 'distract'],
    [titled('chrome.exe', 'Notion'), 'work'],
    [titled('chrome.exe', 'Wikipedia'), 'unknown'],
  ];
  // Names that a plain object lookup would resolve to something inherited.
  const strangers = [
    'deep-work',
    'General',
    '',
    'constructor',
    '__proto__',
    'toString',
    null,
    undefined,
    7,
  ];
  for (const profile of strangers) {
    for (const [sample, expected] of rows) {
      assert.equal(
        classify(sample, profile),
        expected,
        `${JSON.stringify(sample)} under ${String(profile)}`,
      );
    }
    assert.deepEqual(workAppsFor(profile), workAppsFor('no-such-profile'));
  }
});

test('classify: malformed fields give a state instead of stopping the batch', () => {
  const rows = [
    [{ appId: null }, 'unknown'],
    [{}, 'unknown'],
    [null, 'unknown'],
    [{ appId: 'chrome.exe', domain: 42, title: 'GitHub' }, 'work'],
    [{ appId: 'chrome.exe', domain: 'instagram.com', section: ['reels'] }, 'distract'],
    [{ appId: 'chrome.exe', title: { text: 'YouTube' } }, 'unknown'],
  ];
  for (const [sample, expected] of rows) {
    assert.equal(classify(sample, 'code'), expected, JSON.stringify(sample));
  }
});

test('matchesApp: exact entries and trailing-star prefixes only', () => {
  const list = Object.freeze(['code.exe', 'com.jetbrains.*', 'a*b', 'com.adobe.premierepro.*']);
  const rows = [
    ['code.exe', true],
    ['code.exe2', false],
    ['com.jetbrains.pycharm', true],
    ['com.jetbrains.', true],
    ['com.jetbrains', false],
    ['a*b', true],
    ['axxb', false],
    ['com.adobe.premierepro.25', true],
    ['com.adobe.premierepro', false],
  ];
  for (const [appId, expected] of rows) {
    assert.equal(matchesApp(appId, list), expected, appId);
    assert.equal(matchesApp(appId, [...list]), expected, `${appId} (unfrozen list)`);
  }
});

test('matchesApp: a caller-owned list is read afresh on every call', () => {
  const list = ['one.exe'];
  assert.equal(matchesApp('two.exe', list), false);
  list.push('two.exe');
  assert.equal(matchesApp('two.exe', list), true);
});

test('matchesSite: the entry itself and its subdomains, not look-alikes', () => {
  const list = Object.freeze(['youtube.com', 'docs.google.com', 'localhost']);
  const rows = [
    ['youtube.com', true],
    ['m.youtube.com', true],
    ['a.b.youtube.com', true],
    ['notyoutube.com', false],
    ['youtube.com.evil.io', false],
    ['youtube.co', false],
    ['google.com', false],
    ['mail.google.com', false],
    ['docs.google.com', true],
    ['x.docs.google.com', true],
    ['localhost', true],
    ['', false],
    ['.', false],
  ];
  for (const [host, expected] of rows) {
    assert.equal(matchesSite(host, list), expected, host);
  }
});

test('isDistractingSection: exact section on the listed sites only', () => {
  const rows = [
    ['instagram.com', 'reels', true],
    ['eu.instagram.com', 'explore', true],
    ['instagram.com', 'watch', false],
    ['facebook.com', 'watch', true],
    ['tiktok.com', '', true],
    ['tiktok.com', 'foryouu', false],
    ['instagram.com', '', false],
    ['youtube.com', 'reels', false],
  ];
  for (const [host, section, expected] of rows) {
    assert.equal(isDistractingSection(host, section), expected, `${host} / "${section}"`);
  }
});

test('containsAny: substrings, also inside longer words', () => {
  assert.equal(containsAny('nonlinear optics', ['linear']), true);
  assert.equal(containsAny('disney+ hotstar', ['disney+']), true);
  assert.equal(containsAny('disney hotstar', ['disney+']), false);
  assert.equal(containsAny('anything', []), false);
});

test('work lists: general unites code, design, study and writing, not social', () => {
  for (const [listFor, codeItem, socialItem] of [
    [workAppsFor, 'code.exe', 'slack.exe'],
    [workSitesFor, 'github.com', 'instagram.com'],
    [workTitleWordsFor, 'github', 'slack'],
  ]) {
    const general = new Set(listFor('general'));
    for (const p of ['code', 'design', 'study', 'writing']) {
      for (const entry of listFor(p)) assert.ok(general.has(entry), `${entry} of ${p} in general`);
    }
    assert.ok(general.has(codeItem));
    assert.ok(!general.has(socialItem), `${socialItem} not in general`);
    for (const p of profiles) {
      const list = listFor(p);
      assert.equal(new Set(list).size, list.length, `${p}: each entry once`);
      assert.ok(Object.isFrozen(list), `${p}: frozen`);
      assert.equal(listFor(p), list, `${p}: built once`);
    }
  }
});

test('applyIdle: the threshold is 180 s, inclusive, and overrides every state', () => {
  const rows = [
    ['work', 179.999, 'work'],
    ['work', 180, 'idle'],
    ['distract', 600, 'idle'],
    ['unknown', 0, 'unknown'],
    ['neutral', Number.NaN, 'neutral'],
    ['work', null, 'work'],
  ];
  for (const [state, idleSec, expected] of rows) {
    assert.equal(applyIdle(state, idleSec), expected, `${state} at ${idleSec}`);
  }
  assert.equal(applyIdle('work', 10, { idleAfterSec: 10, maxGapMs: 5000 }), 'idle');
});

test('TrackerSettings: frozen; a sampler a pass or two late makes no gap, a pause does', () => {
  assert.ok(Object.isFrozen(TrackerSettings));
  assert.throws(() => {
    /** @type {any} */ (TrackerSettings).maxGapMs = 1;
  }, TypeError);
  // The host samples once a second; on a busy machine a pass comes a second or two late.
  const timeline = (times) =>
    times.reduce((segments, ts) => extendTimeline(segments, { ts, state: 'work' }), []);
  assert.equal(timeline([0, 1000, 3000, 4000, 7000]).length, 1, 'late passes');
  assert.equal(timeline([0, 1000, 61_000]).length, 2, 'a minute without samples');
});
