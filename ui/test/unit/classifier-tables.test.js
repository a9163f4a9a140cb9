import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';

import * as tables from '../../src/classifier-tables.js';
import { classify } from '../../src/classifier.js';

const profiles = ['general', 'code', 'design', 'study', 'writing', 'social'];

// The sizes the product's tables are defined with.
const sizes = [
  ['browserApps', tables.browserApps, 17],
  ['aiApps', tables.aiApps, 4],
  ['workApps', tables.workApps, 28],
  ['profileWorkApps.code', tables.profileWorkApps.code, 41],
  ['profileWorkApps.design', tables.profileWorkApps.design, 25],
  ['profileWorkApps.study', tables.profileWorkApps.study, 13],
  ['profileWorkApps.writing', tables.profileWorkApps.writing, 14],
  ['profileWorkApps.social', tables.profileWorkApps.social, 14],
  ['neutralApps', tables.neutralApps, 25],
  ['distractingApps', tables.distractingApps, 24],
  ['aiSites', tables.aiSites, 4],
  ['workSites', tables.workSites, 18],
  ['profileWorkSites.code', tables.profileWorkSites.code, 22],
  ['profileWorkSites.design', tables.profileWorkSites.design, 7],
  ['profileWorkSites.study', tables.profileWorkSites.study, 17],
  ['profileWorkSites.writing', tables.profileWorkSites.writing, 8],
  ['profileWorkSites.social', tables.profileWorkSites.social, 18],
  ['distractingSites', tables.distractingSites, 37],
  ['distractingSections', tables.distractingSections, 3],
  ['workTitleWords', tables.workTitleWords, 11],
  ['profileTitleWords.code', tables.profileTitleWords.code, 7],
  ['profileTitleWords.design', tables.profileTitleWords.design, 4],
  ['profileTitleWords.study', tables.profileTitleWords.study, 8],
  ['profileTitleWords.writing', tables.profileTitleWords.writing, 4],
  ['profileTitleWords.social', tables.profileTitleWords.social, 12],
  ['distractingTitleWords', tables.distractingTitleWords, 17],
];

test('tables: entry counts, no duplicates within a table', () => {
  for (const [name, list, size] of sizes) {
    assert.equal(list.length, size, name);
    const keys = list.map((entry) => (typeof entry === 'string' ? entry : entry.site));
    assert.equal(new Set(keys).size, keys.length, `${name} has a duplicate`);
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
  readFileSync(new URL('../../../data/linux-browsers.json', import.meta.url), 'utf8'),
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
