import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { test } from 'node:test';

import {
  MAX_HOST_BYTES,
  MAX_SECTION_BYTES,
  cutSection,
  reportFor,
  sameReport,
  siteOfUrl,
} from '../src/report-rules.js';

test('which pages give which host and section', () => {
  const cases = [
    ['https://www.youtube.com/watch?v=abc#t=10', { host: 'www.youtube.com', section: 'watch' }],
    [
      'https://docs.google.com/document/d/1x/edit',
      { host: 'docs.google.com', section: 'document' },
    ],
    ['https://www.instagram.com/reels/', { host: 'www.instagram.com', section: 'reels' }],
    ['https://www.instagram.com/', { host: 'www.instagram.com', section: '' }],
    ['https://www.instagram.com', { host: 'www.instagram.com', section: '' }],
    ['http://localhost:3000/api/items', { host: 'localhost', section: 'api' }],
    ['http://127.0.0.1:8080/', { host: '127.0.0.1', section: '' }],
    ['http://[::1]:5173/src/main.js', { host: '[::1]', section: 'src' }],
    ['https://User:pw@WWW.Example.COM/Path/x', { host: 'www.example.com', section: 'Path' }],
    ['https://café.fr/été/x', { host: 'xn--caf-dma.fr', section: '%C3%A9t%C3%A9' }],
    ['https://example.org//double', { host: 'example.org', section: '' }],
    // Not on the web: no site, so the companion keeps none.
    ['chrome://extensions/', null],
    ['chrome-extension://abcdefghijklmnopabcdefghijklmnop/options.html', null],
    ['moz-extension://0b6c/popup.html', null],
    ['about:blank', null],
    ['about:newtab', null],
    ['edge://settings', null],
    ['file:///home/me/notes.html', null],
    ['data:text/html,<p>x', null],
    ['blob:https://example.org/5a6f', null],
    ['view-source:https://example.org/', null],
    ['ftp://example.org/pub', null],
    ['', null],
    ['not a url', null],
    [undefined, null],
  ];
  for (const [url, site] of cases) assert.deepEqual(siteOfUrl(url), site, String(url));
});

test('only what the bridge accepts: internationalised hosts in ASCII, long sections cut', () => {
  const slug = '記事の名前'.repeat(18); // 810 bytes once percent-encoded
  const encoded = encodeURIComponent(slug);
  assert.equal(encoded.length, 810);
  const cases = [
    ['https://bücher.example/', { host: 'xn--bcher-kva.example', section: '' }],
    ['https://ニュース.example/top', { host: 'xn--zck9awe6d.example', section: 'top' }],
    [
      'https://news.example/' + slug + '/1',
      { host: 'news.example', section: encoded.slice(0, 252) },
    ],
    ['https://a.example/' + 'x'.repeat(300), { host: 'a.example', section: 'x'.repeat(255) }],
    // A host the bridge refuses is no site, never one it would drop while the last one stays.
    ['https://a*b.example/x', null],
    ['https://' + 'a'.repeat(250) + '.example/', null],
  ];
  for (const [url, site] of cases) assert.deepEqual(siteOfUrl(url), site, url);
});

test("the limits are the bridge's", () => {
  const header = readFileSync(new URL('../../../src/site/messages.h', import.meta.url), 'utf8');
  const limit = (name) => Number(new RegExp(`${name} = (\\d+);`).exec(header)?.[1]);
  assert.equal(MAX_HOST_BYTES, limit('kMaxDomainBytes'));
  assert.equal(MAX_SECTION_BYTES, limit('kMaxSectionBytes'));
});

test('a section is cut at the edge of a whole character', () => {
  const cases = [
    ['x'.repeat(MAX_SECTION_BYTES), 'x'.repeat(MAX_SECTION_BYTES)],
    ['x'.repeat(254) + '%41', 'x'.repeat(254)], // never inside an escape
    ['x'.repeat(253) + '%41%42', 'x'.repeat(253)],
    ['x'.repeat(250) + '%E8%A8%98', 'x'.repeat(250)], // nor between a character's bytes
    ['x'.repeat(246) + '%E8%A8%98' + 'y'.repeat(9), 'x'.repeat(246) + '%E8%A8%98'],
  ];
  for (const [section, cut] of cases) {
    assert.equal(cutSection(section), cut, section.slice(240));
    assert.ok(cutSection(section).length <= MAX_SECTION_BYTES);
    decodeURIComponent(cutSection(section)); // whole characters only: decodes without error
  }
});

test('the report never carries more than the host and one segment', () => {
  const report = reportFor({
    focused: true,
    incognito: false,
    url: 'https://mail.example.com/inbox/123?q=secret#frag',
  });
  assert.deepEqual(report, {
    type: 'site',
    focused: true,
    host: 'mail.example.com',
    section: 'inbox',
  });
});

test('private windows, unfocused browsers and tabless windows', () => {
  const url = 'https://www.youtube.com/watch?v=1';
  const cases = [
    [
      { focused: true, incognito: true, url },
      { focused: true, host: null, section: null },
    ],
    [
      { focused: false, incognito: false, url },
      { focused: false, host: 'www.youtube.com', section: 'watch' },
    ],
    [
      { focused: true, incognito: false, url: undefined },
      { focused: true, host: null, section: null },
    ],
    [
      { focused: true, incognito: false, url: 'about:blank' },
      { focused: true, host: null, section: null },
    ],
  ];
  for (const [view, want] of cases) assert.deepEqual(reportFor(view), { type: 'site', ...want });
});

test('sameReport compares what is sent', () => {
  const a = reportFor({ focused: true, incognito: false, url: 'https://a.example/x/1' });
  assert.ok(
    sameReport(a, reportFor({ focused: true, incognito: false, url: 'https://a.example/x/2?y' })),
  );
  assert.ok(
    !sameReport(a, reportFor({ focused: false, incognito: false, url: 'https://a.example/x' })),
  );
  assert.ok(
    !sameReport(a, reportFor({ focused: true, incognito: false, url: 'https://a.example/y' })),
  );
  assert.ok(!sameReport(null, a));
});
