import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';

import * as tables from '../../../src/rules/classifier-tables.js';
import { classify } from '../../../src/rules/classifier.js';

const profiles = ['general', 'code', 'design', 'study', 'writing', 'social'];

const browser = tables.browserApps[0];
/** A sample the entry is about: an application id (a prefix entry completed), a host, a title. */
const app = (entry) => ({ appId: entry.endsWith('*') ? `${entry.slice(0, -1)}x` : entry });
const site = (entry) => ({ appId: browser, domain: entry });
const title = (entry) => ({ appId: browser, title: `notes ${entry} notes` });
const perProfile = (table, sample) =>
  Object.entries(table).map(([p, list]) => [`.${p}`, list, sample, 'work', [p]]);

// Each table, what its entries are met as, the state they stand for, and the profiles under
// which every entry must come out so (null: at least one profile, where a stronger list, a
// profile's work list say, can take an entry over under the others).
const tableStates = [
  ['workApps', tables.workApps, app, 'work', profiles],
  ...perProfile(tables.profileWorkApps, app).map(([p, ...rest]) => [
    `profileWorkApps${p}`,
    ...rest,
  ]),
  ['neutralApps', tables.neutralApps, app, 'neutral', null],
  ['distractingApps', tables.distractingApps, app, 'distract', null],
  ['workSites', tables.workSites, site, 'work', profiles],
  ...perProfile(tables.profileWorkSites, site).map(([p, ...rest]) => [
    `profileWorkSites${p}`,
    ...rest,
  ]),
  ['distractingSites', tables.distractingSites, site, 'distract', null],
  ['workTitleWords', tables.workTitleWords, title, 'work', profiles],
  ...perProfile(tables.profileTitleWords, title).map(([p, ...rest]) => [
    `profileTitleWords${p}`,
    ...rest,
  ]),
  ['distractingTitleWords', tables.distractingTitleWords, title, 'distract', null],
];

test('tables: every entry decides the state its table stands for; none is empty or doubled', () => {
  for (const [name, list, sample, state, under] of tableStates) {
    assert.ok(list.length > 0, `${name} is empty`);
    assert.equal(new Set(list).size, list.length, `${name} has a duplicate`);
    for (const entry of list) {
      const states = profiles.map((p) => classify(sample(entry), p));
      const must = under ?? profiles.filter((_, i) => states[i] === state).slice(0, 1);
      assert.ok(must.length > 0, `${name}: "${entry}" is ${state} under no profile (${states})`);
      for (const p of must)
        assert.equal(classify(sample(entry), p), state, `${name}: "${entry}" under ${p}`);
    }
  }
  for (const [name, list] of [
    ['browserApps', tables.browserApps],
    ['aiApps', tables.aiApps],
    ['aiSites', tables.aiSites],
    ['distractingSections', tables.distractingSections.map((row) => row.site)],
  ]) {
    assert.ok(list.length > 0, `${name} is empty`);
    assert.equal(new Set(list).size, list.length, `${name} has a duplicate`);
  }
  for (const entry of tables.browserApps) {
    assert.equal(classify({ appId: entry, domain: 'github.com' }, 'code'), 'work', entry);
  }
  for (const { site: host, sections } of tables.distractingSections) {
    assert.ok(sections.length > 0, `${host} has no section`);
    for (const section of sections)
      for (const p of profiles)
        assert.equal(classify({ appId: browser, domain: host, section }, p), 'distract', section);
  }
});

test('tables: AI entries lead the code, study and writing lists', () => {
  for (const p of ['code', 'study', 'writing']) {
    assert.deepEqual(tables.profileWorkApps[p].slice(0, 4), tables.aiApps, `apps of ${p}`);
    assert.deepEqual(tables.profileWorkSites[p].slice(0, 4), tables.aiSites, `sites of ${p}`);
  }
});

/** Every string of every table, with the table's name. */
function* allEntries() {
  for (const [name, value] of Object.entries(tables)) {
    if (name === 'distractingSections') {
      for (const row of value) {
        yield [name, row.site];
        for (const section of row.sections) yield [`${name} (${row.site})`, section];
      }
    } else if (Array.isArray(value)) {
      for (const entry of value) yield [name, entry];
    } else {
      for (const [p, list] of Object.entries(value))
        for (const entry of list) yield [`${name}.${p}`, entry];
    }
  }
}

test('tables: entries are lower-case and trimmed, as the normalised input they meet', () => {
  for (const [name, entry] of allEntries()) {
    assert.equal(entry, entry.trim().toLowerCase(), `${name}: "${entry}"`);
  }
});

test('tables: host entries can match a normalised host', () => {
  const hostTables = ['aiSites', 'workSites', 'profileWorkSites', 'distractingSites'];
  for (const [name, entry] of allEntries()) {
    if (!hostTables.some((t) => name === t || name.startsWith(`${t}.`))) continue;
    assert.ok(!entry.startsWith('www.'), `${name}: "${entry}" keeps its www.`);
    assert.match(entry, /^[a-z0-9-]+(\.[a-z0-9-]+)*$/, `${name}: "${entry}" is not a host`);
  }
  for (const row of tables.distractingSections) {
    assert.ok(
      tables.distractingSites.includes(row.site),
      `section site ${row.site} is distracting`,
    );
  }
});

test('tables: frozen all the way down', () => {
  assert.throws(() => tables.workApps.push('x'), TypeError);
  assert.throws(() => tables.profileWorkApps.code.push('x'), TypeError);
  assert.throws(() => tables.distractingSections[0].sections.push('x'), TypeError);
});

/** `state` under the named profiles, `otherwise` under the rest. */
const only = (names, state, otherwise) =>
  Object.fromEntries(profiles.map((p) => [p, names.includes(p) ? state : otherwise]));
const all = (state) => only([], state, state);

// Store apps, as the Windows host names them: the executable of the app inside the frame.
const storeAppCases = [
  ['todo.exe', all('work')],
  ['onenoteim.exe', all('work')],
  ['netflix.exe', all('distract')],
  ['primevideo.exe', all('distract')],
  ['disneyplus.exe', all('distract')],
  ['whatsapp.root.exe', only(['social'], 'work', 'distract')],
  ['systemsettings.exe', all('neutral')],
  ['calculatorapp.exe', all('neutral')],
  // A Store app the companion could not see into stays in the grey zone.
  ['applicationframehost.exe', all('unknown')],
];

test('Windows Store apps: classified under every profile', () => {
  for (const [appId, expected] of storeAppCases) {
    for (const p of profiles)
      assert.equal(classify({ appId }, p), expected[p], `${appId} under ${p}`);
  }
});

// Linux executables are named differently; each row is the Linux counterpart of an entry above.
const linuxCases = [
  ['code', only(['code', 'general'], 'work', 'unknown')],
  ['sublime_text', only(['code', 'general'], 'work', 'unknown')],
  ['gnome-terminal-server', only(['code', 'general'], 'work', 'unknown')],
  ['blender', only(['design', 'general'], 'work', 'unknown')],
  ['zotero', only(['study', 'general'], 'work', 'unknown')],
  ['typora', only(['writing', 'general'], 'work', 'unknown')],
  ['obsidian', all('work')],
  ['discord', only(['social'], 'work', 'distract')],
  ['telegram-desktop', only(['social'], 'work', 'distract')],
  ['slack', only(['social'], 'work', 'neutral')],
  ['zoom', all('neutral')],
  ['steam', all('distract')],
  ['nautilus', all('neutral')],
  ['korvane', all('neutral')],
  // The common terminal emulators count as the desktops' own terminals do.
  ...['xterm', 'alacritty', 'kitty', 'foot', 'wezterm-gui', 'tilix', 'terminator'].map((name) => [
    name,
    only(['code', 'general'], 'work', 'unknown'),
  ]),
  // A terminal in no table stays in the grey zone.
  ['st', all('unknown')],
];

test('Linux identifiers: applications under every profile', () => {
  for (const [appId, expected] of linuxCases) {
    for (const p of profiles)
      assert.equal(classify({ appId }, p), expected[p], `${appId} under ${p}`);
  }
});

// The Linux host reads window titles for the names of this file; data/linux-browsers.json.
const linuxBrowserFile = JSON.parse(
  readFileSync(new URL('../../../../data/linux-browsers.json', import.meta.url), 'utf8'),
);

test('Linux identifiers: the browsers are exactly those the host reads titles for', () => {
  const listed = Object.values(linuxBrowserFile.browsers).flat();
  assert.deepEqual([...tables.linuxBrowserApps].sort(), [...listed].sort());
});

test('Linux identifiers: browsers are judged by their title or host', () => {
  const names = [
    'firefox',
    'firefox-esr',
    'chromium',
    'chrome',
    'msedge',
    'brave',
    'opera',
    'vivaldi-bin',
  ];
  for (const appId of new Set([...names, ...tables.linuxBrowserApps])) {
    assert.equal(
      classify({ appId, title: 'Home - YouTube' }, 'code'),
      'distract',
      `${appId} title`,
    );
    assert.equal(classify({ appId, title: 'acme/app - GitHub' }, 'code'), 'work', `${appId} title`);
    assert.equal(
      classify({ appId, domain: 'github.com', title: null }, 'design'),
      'unknown',
      `${appId} host`,
    );
  }
});

test("Linux identifiers: kept apart from the other platforms' tables", () => {
  const platformTables = [
    ...tables.browserApps,
    ...tables.workApps,
    ...Object.values(tables.profileWorkApps).flat(),
    ...tables.neutralApps,
    ...tables.distractingApps,
  ];
  const linux = [
    ...tables.linuxBrowserApps,
    ...tables.linuxWorkApps,
    ...Object.values(tables.linuxProfileWorkApps).flat(),
    ...tables.linuxNeutralApps,
    ...tables.linuxDistractingApps,
  ];
  for (const name of linux) {
    assert.ok(!platformTables.includes(name), `${name} is already a table entry`);
    assert.ok(!name.includes('.'), `${name} looks like a Windows or macOS id`);
  }
  assert.deepEqual(Object.keys(tables.linuxProfileWorkApps).sort(), [...profiles].slice(1).sort());
});

test('Flatpak ids: classified as the Linux executable they stand for, under every profile', () => {
  const samples = [
    { title: 'Home - YouTube', domain: null },
    { title: 'acme/app - GitHub', domain: null },
    { title: 'notes', domain: null },
    { title: null, domain: 'github.com' },
  ];
  const linux = [
    ...tables.linuxBrowserApps,
    ...tables.linuxWorkApps,
    ...Object.values(tables.linuxProfileWorkApps).flat(),
    ...tables.linuxNeutralApps,
    ...tables.linuxDistractingApps,
  ];
  for (const [id, executable] of Object.entries(tables.linuxFlatpakApps)) {
    assert.equal(id, id.toLowerCase(), `${id} is lower-case, as the host sends it`);
    assert.ok(linux.includes(executable), `${executable} (for ${id}) is in a Linux table`);
    for (const profile of profiles) {
      for (const fields of samples) {
        assert.equal(
          classify({ appId: id, ...fields }, profile),
          classify({ appId: executable, ...fields }, profile),
          `${id} under ${profile}`,
        );
      }
    }
  }
});
