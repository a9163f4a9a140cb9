// A realistic drain for the benchmarks: samples one second apart in stretches of mixed
// applications, browsers with titles (a few with hosts) and pauses at the desk.

export const batchSize = 3600;

/** A small deterministic generator, so every run measures the same batch. */
function random(seed) {
  let state = seed >>> 0;
  return () => {
    state = (state * 1664525 + 1013904223) >>> 0;
    return state / 2 ** 32;
  };
}

const appActivities = [
  { appId: 'code.exe' },
  { appId: 'code' },
  { appId: 'idea64.exe' },
  { appId: 'com.jetbrains.pycharm' },
  { appId: 'windowsterminal.exe' },
  { appId: 'gnome-terminal-server' },
  { appId: 'winword.exe' },
  { appId: 'figma.exe' },
  { appId: 'slack.exe' },
  { appId: 'discord.exe' },
  { appId: 'telegram-desktop' },
  { appId: 'explorer.exe' },
  { appId: 'nautilus' },
  { appId: 'steam.exe' },
  { appId: 'notepad.exe' },
  { appId: 'spotify.exe' },
  { appId: 'xterm' },
];

const titles = [
  'acme/korvane: Pull request #1042 - GitHub - Google Chrome',
  'javascript - Why does Array.prototype.at return undefined? - Stack Overflow - Google Chrome',
  'lo-fi beats to study to - YouTube - Google Chrome',
  'Inbox (12) - someone@example.com - Gmail - Google Chrome',
  'Photosynthesis - Wikipedia — Mozilla Firefox',
  'Quarterly plan - Google Docs - Google Chrome',
  'r/programming - Reddit — Mozilla Firefox',
  'Sprint board - Jira - Microsoft Edge',
  'New Tab - Google Chrome',
  'Weather forecast for the week ahead, hourly and ten-day outlook - Microsoft Edge',
];
const browsers = ['chrome.exe', 'msedge.exe', 'firefox.exe', 'firefox-esr', 'chromium'];
const hosts = [
  ['github.com', 'acme'],
  ['www.youtube.com', 'watch'],
  ['www.instagram.com', 'reels'],
  ['docs.google.com', 'document'],
  ['en.wikipedia.org', 'wiki'],
  ['news.example.org', ''],
];

/** One activity: an application, a browser with a title, or (rarely) a browser with a host. */
function pickActivity(next) {
  const roll = next();
  const any = (list) => list[Math.floor(next() * list.length)];
  if (roll < 0.5) return any(appActivities);
  if (roll < 0.9) return { appId: any(browsers), domain: null, section: null, title: any(titles) };
  const [domain, section] = any(hosts);
  return { appId: any(browsers), domain, section, title: null };
}

/** Samples one second apart in stretches of one activity, some ending in a pause at the desk. */
export function makeBatch(seed, { size = batchSize, startTs = 1_766_000_000_000 } = {}) {
  const next = random(seed);
  const samples = [];
  let ts = startTs;
  while (samples.length < size) {
    const activity = pickActivity(next);
    const stretch = 5 + Math.floor(next() * 120);
    const pause = next() < 0.15 ? 200 + Math.floor(next() * 400) : 0;
    let idleSec = 0;
    for (let i = 0; i < stretch + pause && samples.length < size; i += 1) {
      idleSec = i < stretch ? next() * 5 : idleSec + 1;
      // The shape of the host's records: every field present, absent ones null.
      samples.push({
        ts,
        appId: activity.appId,
        appName: activity.appId.replace(/\.exe$/, ''),
        domain: activity.domain ?? null,
        section: activity.section ?? null,
        title: activity.title ?? null,
        idleSec,
      });
      ts += next() < 0.01 ? 7000 : 1000; // now and then the sampler missed a few seconds
    }
  }
  return samples;
}
