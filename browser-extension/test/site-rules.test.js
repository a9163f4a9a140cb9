import assert from 'node:assert/strict';
import { test } from 'node:test';

import { reportFor, sameReport, siteOfUrl } from '../src/site-rules.js';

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
