// The rule by which the GNOME Shell extension the companion ships tells the companion from any
// other caller, run on the built copies themselves (both formats) over a stand-in for GLib's
// view of /proc. The display tests load the tests' copy, whose list admits this build's
// programs; this is the one place the shipped copy's list is judged.

import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import vm from 'node:vm';

const extensionDir = process.env.KORVANE_SHELL_EXTENSION_DIR;
const bin = process.env.KORVANE_BIN;
if (!extensionDir || !bin)
  throw new Error('KORVANE_SHELL_EXTENSION_DIR and KORVANE_BIN must be set');
const uuid = 'korvane-focus@korvane.app';

// Where the Debian package installs the program.
const installed = '/usr/bin/korvane';

/** The text of the top-level declaration whose line starts with `head`, to its end. */
function declaration(source, head) {
  const start = source.indexOf(`\n${head}`) + 1;
  assert.ok(start > 0, `no "${head}" in the extension`);
  if (head.startsWith('const ')) return source.slice(start, source.indexOf(';\n', start) + 1);
  let depth = 0;
  for (let i = source.indexOf('{', start); i < source.length; i += 1) {
    if (source[i] === '{') depth += 1;
    if (source[i] === '}' && (depth -= 1) === 0) return source.slice(start, i + 1);
  }
  throw new Error(`"${head}" does not end`);
}

/**
 * The copy's isCompanion over `processes`: pid -> {exe, ns, flatpak}; the shell's own mount
 * namespace is "mnt:[1]". A missing field reads as a link that cannot be read.
 */
function companionRule(file, processes) {
  const source = readFileSync(file, 'utf8');
  const links = new Map([['/proc/self/ns/mnt', 'mnt:[1]']]);
  const files = new Set();
  for (const [pid, { exe, ns, flatpak }] of Object.entries(processes)) {
    if (exe !== undefined) links.set(`/proc/${pid}/exe`, exe);
    if (ns !== undefined) links.set(`/proc/${pid}/ns/mnt`, ns);
    if (flatpak) files.add(`/proc/${pid}/root/.flatpak-info`);
  }
  const GLib = {
    FileTest: { EXISTS: 16 },
    file_read_link(path) {
      if (!links.has(path)) throw new Error(`${path}: No such file or directory`);
      return links.get(path);
    },
    file_test: (path, kind) => kind === 16 && files.has(path),
  };
  const script = [
    declaration(source, 'const kCompanionExecutables = '),
    declaration(source, 'function readLink('),
    declaration(source, 'function isCompanion('),
    'isCompanion;',
  ].join('\n');
  return vm.runInNewContext(script, { GLib });
}

const own = 'mnt:[1]';
const cases = [
  { what: 'the installed companion', exe: installed, ns: own, admitted: true },
  {
    what: 'the installed companion after an upgrade',
    exe: `${installed} (deleted)`,
    ns: own,
    admitted: true,
  },
  { what: "this build's companion", exe: join(bin, 'korvane'), ns: own, admitted: false },
  { what: "this build's test tool", exe: join(bin, 'wayland_tool'), ns: own, admitted: false },
  { what: "this build's sampler tool", exe: join(bin, 'sampler_tool'), ns: own, admitted: false },
  { what: 'a program named like it elsewhere', exe: '/tmp/korvane', ns: own, admitted: false },
  { what: 'a longer name', exe: `${installed}-helper`, ns: own, admitted: false },
  { what: 'the path under a folder', exe: `/home/mira${installed}`, ns: own, admitted: false },
  { what: 'another mount namespace', exe: installed, ns: 'mnt:[2]', admitted: false },
  { what: 'a Flatpak sandbox', exe: installed, ns: own, flatpak: true, admitted: false },
  { what: 'an unreadable executable', ns: own, admitted: false },
  { what: 'an unreadable namespace', exe: installed, admitted: false },
];

for (const format of ['legacy', 'module']) {
  test(`the shipped extension (${format}) answers the installed companion alone`, () => {
    const processes = Object.fromEntries(cases.map((c, i) => [String(100 + i), c]));
    const isCompanion = companionRule(join(extensionDir, format, uuid, 'extension.js'), processes);
    for (const [i, { what, admitted }] of cases.entries()) {
      assert.equal(isCompanion(100 + i), admitted, what);
    }
    assert.equal(isCompanion(0), false, 'no process id');
  });
}

test("the tests' copy admits this build's programs, so the display tests reach the rule", () => {
  const exe = join(bin, 'wayland_tool');
  const isCompanion = companionRule(join(extensionDir, 'test', 'module', uuid, 'extension.js'), {
    100: { exe, ns: own },
  });
  assert.equal(isCompanion(100), true);
});
