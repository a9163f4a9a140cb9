// Every table the classifier consults, as plain data in one place.
//
// All entries are lower-case. Application entries are macOS bundle identifiers or Windows
// executable file names; an entry ending in "*" is a prefix pattern. Site entries are host
// names: a service that lives on one host of a larger site is that host (so the rest of the
// larger site does not match); every other service is its own domain (so its subdomains match).
//
// The Linux host reports an application as its executable's file name, lower-cased. Those names
// live in the separate `linux...` tables at the end, which the classifier merges into its
// lookups; the tables above them stay exactly as the other platforms need them.

import linuxBrowsers from '../../../data/linux-browsers.json' with { type: 'json' };
import windowsBrowsers from '../../../data/windows-browsers.json' with { type: 'json' };

/** @typedef {import('../types.js').Profile} Profile */

/** @template T @param {T} value @returns {T} */
function deepFreeze(value) {
  if (value && typeof value === 'object') {
    for (const inner of Object.values(value)) deepFreeze(inner);
    Object.freeze(value);
  }
  return value;
}

/** The six profiles a session can have; `general` stands for the union of the first four after it. */
export const profiles = deepFreeze(['general', 'code', 'design', 'study', 'writing', 'social']);

/** The profiles whose lists `general` unites. */
export const generalProfiles = deepFreeze(['code', 'design', 'study', 'writing']);

// ---------------------------------------------------------------------------------------------
// Applications

export const browserApps = deepFreeze([
  'com.google.chrome',
  'com.google.chrome.canary',
  'com.apple.safari',
  'com.apple.safaritechnologypreview',
  'org.mozilla.firefox',
  'com.microsoft.edgemac',
  'company.thebrowser.browser',
  'com.brave.browser',
  'com.operasoftware.opera',
  'com.vivaldi.vivaldi',
  // The Windows host reads titles for exactly the browsers of this file.
  ...Object.values(windowsBrowsers.browsers).flat(),
]);

/** AI assistant applications; part of the `code`, `study` and `writing` lists. */
export const aiApps = deepFreeze([
  'com.openai.chat',
  'chatgpt.exe',
  'com.anthropic.claudefordesktop',
  'claude.exe',
]);

/** Work under every profile. */
export const workApps = deepFreeze([
  'com.microsoft.word',
  'com.microsoft.excel',
  'com.microsoft.powerpoint',
  'com.microsoft.onenote.mac',
  'winword.exe',
  'excel.exe',
  'powerpnt.exe',
  'onenote.exe',
  'onenoteim.exe',
  'com.apple.iwork.pages',
  'com.apple.iwork.numbers',
  'com.apple.iwork.keynote',
  'com.apple.notes',
  'notion.id',
  'notion.exe',
  'md.obsidian',
  'obsidian.exe',
  'com.evernote.evernote',
  'evernote.exe',
  'com.todoist.mac.todoist',
  'todoist.exe',
  'todo.exe',
  'com.culturedcode.thingsmac',
  'com.adobe.acrobat.pro',
  'com.adobe.reader',
  'acrobat.exe',
  'acrord32.exe',
  'com.apple.preview',
  'com.linear',
  'linear.exe',
]);

/** Work under one profile only (and under `general` for the four it unites). */
export const profileWorkApps = deepFreeze({
  code: [
    ...aiApps,
    'com.microsoft.vscode',
    'code.exe',
    'com.todesktop.230313mzl4w4u92',
    'cursor.exe',
    'com.exafunction.windsurf',
    'windsurf.exe',
    'dev.zed.zed',
    'zed.exe',
    'com.apple.dt.xcode',
    'com.google.android.studio',
    'studio64.exe',
    'com.jetbrains.*',
    'idea64.exe',
    'pycharm64.exe',
    'webstorm64.exe',
    'goland64.exe',
    'rider64.exe',
    'clion64.exe',
    'phpstorm64.exe',
    'com.sublimetext.4',
    'sublime_text.exe',
    'com.apple.terminal',
    'com.googlecode.iterm2',
    'dev.warp.warp-stable',
    'com.mitchellh.ghostty',
    'windowsterminal.exe',
    'powershell.exe',
    'pwsh.exe',
    'cmd.exe',
    'com.github.githubclient',
    'githubdesktop.exe',
    'com.postmanlabs.mac',
    'postman.exe',
    'com.docker.docker',
    'docker desktop.exe',
    'com.tableplus.tableplus',
    'tableplus.exe',
  ],
  design: [
    'com.figma.desktop',
    'figma.exe',
    'com.bohemiancoding.sketch3',
    'com.adobe.photoshop',
    'photoshop.exe',
    'com.adobe.illustrator',
    'illustrator.exe',
    'com.adobe.indesign',
    'indesign.exe',
    'com.adobe.lightroomcc',
    'lightroom.exe',
    'com.adobe.premierepro.*',
    'adobe premiere pro.exe',
    'com.adobe.aftereffects',
    'afterfx.exe',
    'com.seriflabs.affinitydesigner2',
    'com.seriflabs.affinityphoto2',
    'org.blenderfoundation.blender',
    'blender.exe',
    'com.apple.finalcut',
    'com.blackmagic-design.davinciresolve',
    'resolve.exe',
    'com.pixelmatorteam.pixelmator.x',
    'org.inkscape.inkscape',
    'inkscape.exe',
  ],
  study: [
    ...aiApps,
    'net.ankiweb.dtop',
    'anki.exe',
    'org.zotero.zotero',
    'zotero.exe',
    'com.apple.ibooksx',
    'com.amazon.kindle',
    'kindle.exe',
    'com.wolfram.mathematica',
    'mathematica.exe',
  ],
  writing: [
    ...aiApps,
    'com.ulyssesapp.mac',
    'com.literatureandlatte.scrivener3',
    'scrivener.exe',
    'pro.writer.mac',
    'abnerworks.typora',
    'typora.exe',
    'com.apple.textedit',
    'notepad.exe',
    'com.grammarly.projectllama',
    'grammarly.desktop.exe',
  ],
  social: [
    'ru.keepcoder.telegram',
    'org.telegram.desktop',
    'telegram.exe',
    'net.whatsapp.whatsapp',
    'desktop.whatsapp',
    'whatsapp.exe',
    'whatsapp.root.exe',
    'com.hnc.discord',
    'discord.exe',
    'com.facebook.archon',
    'messenger.exe',
    'com.tinyspeck.slackmacgap',
    'slack.exe',
    'com.microsoft.teams2',
    'ms-teams.exe',
  ],
});

/** System shells and utilities, the companion itself, and call and team-chat applications. */
export const neutralApps = deepFreeze([
  'app.korvane.desktop',
  'com.apple.finder',
  'com.apple.dock',
  'com.apple.systempreferences',
  'com.apple.systemsettings',
  'com.apple.spotlight',
  'com.apple.loginwindow',
  'com.apple.controlcenter',
  'com.apple.notificationcenterui',
  'com.apple.activitymonitor',
  'explorer.exe',
  'systemsettings.exe',
  'calculatorapp.exe',
  'calculator.exe',
  'searchhost.exe',
  'searchapp.exe',
  'startmenuexperiencehost.exe',
  'shellexperiencehost.exe',
  'lockapp.exe',
  'taskmgr.exe',
  'korvane.exe',
  'com.tinyspeck.slackmacgap',
  'slack.exe',
  'com.microsoft.teams2',
  'ms-teams.exe',
  'us.zoom.xos',
  'zoom.exe',
]);

export const distractingApps = deepFreeze([
  'com.hnc.discord',
  'discord.exe',
  'ru.keepcoder.telegram',
  'org.telegram.desktop',
  'telegram.exe',
  'net.whatsapp.whatsapp',
  'desktop.whatsapp',
  'whatsapp.exe',
  'whatsapp.root.exe',
  'com.facebook.archon',
  'messenger.exe',
  'com.valvesoftware.steam',
  'steam.exe',
  'steamwebhelper.exe',
  'com.epicgames.epicgameslauncher',
  'epicgameslauncher.exe',
  'com.blizzard.bnetlauncher',
  'battle.net.exe',
  'com.riotgames.riotgames.riotclientux',
  'riotclientux.exe',
  'com.apple.tv',
  'com.apple.news',
  'com.netflix.netflix',
  'netflix.exe',
  'primevideo.exe',
  'disneyplus.exe',
  'com.apple.podcasts',
]);

// ---------------------------------------------------------------------------------------------
// Sites

/** AI assistants on the web; part of the `code`, `study` and `writing` lists. */
export const aiSites = deepFreeze([
  'chatgpt.com', // ChatGPT
  'claude.ai', // Claude
  'gemini.google.com', // Gemini
  'perplexity.ai', // Perplexity
]);

/** Work under every profile. */
export const workSites = deepFreeze([
  'docs.google.com', // Google Docs
  'sheets.google.com', // Google Sheets
  'slides.google.com', // Google Slides
  'drive.google.com', // Google Drive
  'calendar.google.com', // Google Calendar
  'notion.so', // Notion
  'notion.site', // Notion's published pages
  'office.com', // Microsoft Office on the web
  'sharepoint.com', // SharePoint
  'onedrive.live.com', // OneDrive
  'todoist.com', // Todoist
  'trello.com', // Trello
  'asana.com', // Asana
  'linear.app', // Linear
  'atlassian.net', // Jira and Confluence cloud sites
  'miro.com', // Miro
  'airtable.com', // Airtable
  'clickup.com', // ClickUp
]);

/** Work under one profile only (and under `general` for the four it unites). */
export const profileWorkSites = deepFreeze({
  code: [
    ...aiSites,
    'github.com', // GitHub
    'gitlab.com', // GitLab
    'bitbucket.org', // Bitbucket
    'stackoverflow.com', // Stack Overflow
    'developer.mozilla.org', // MDN Web Docs
    'localhost', // loopback host name
    '127.0.0.1', // IPv4 loopback address
    'vercel.com', // Vercel
    'netlify.com', // Netlify
    'supabase.com', // Supabase
    'npmjs.com', // npm
    'docs.python.org', // the Python documentation
    'developer.apple.com', // Apple's developer site
    'developer.android.com', // Android's developer site
    'leetcode.com', // LeetCode
    'codepen.io', // CodePen
    'codesandbox.io', // CodeSandbox
    'replit.com', // Replit
  ],
  design: [
    'figma.com', // Figma
    'canva.com', // Canva
    'framer.com', // Framer
    'webflow.com', // Webflow
    'spline.design', // Spline
    'coolors.co', // Coolors
    'fonts.google.com', // Google Fonts
  ],
  study: [
    ...aiSites,
    'coursera.org', // Coursera
    'edx.org', // edX
    'khanacademy.org', // Khan Academy
    'udemy.com', // Udemy
    'quizlet.com', // Quizlet
    'ankiweb.net', // AnkiWeb
    'duolingo.com', // Duolingo
    'wikipedia.org', // Wikipedia, every language edition
    'scholar.google.com', // Google Scholar
    'classroom.google.com', // Google Classroom
    'wolframalpha.com', // Wolfram Alpha
    'deepl.com', // DeepL
    'translate.google.com', // Google Translate
  ],
  writing: [
    ...aiSites,
    'grammarly.com', // Grammarly
    'deepl.com', // DeepL
    'translate.google.com', // Google Translate
    'hemingwayapp.com', // Hemingway Editor
  ],
  social: [
    'instagram.com', // Instagram
    'facebook.com', // Facebook
    'messenger.com', // Messenger
    'threads.com', // Threads
    'tiktok.com', // TikTok
    'x.com', // X
    'twitter.com', // X's former domain
    'linkedin.com', // LinkedIn
    'pinterest.com', // Pinterest
    'web.telegram.org', // Telegram Web
    'web.whatsapp.com', // WhatsApp Web
    'discord.com', // Discord
    'slack.com', // Slack
    'studio.youtube.com', // YouTube Studio
    'buffer.com', // Buffer
    'later.com', // Later
    'hootsuite.com', // Hootsuite
    'metricool.com', // Metricool
  ],
});

export const distractingSites = deepFreeze([
  'youtube.com', // YouTube
  'youtu.be', // YouTube's short links
  'instagram.com', // Instagram
  'tiktok.com', // TikTok
  'facebook.com', // Facebook
  'x.com', // X
  'twitter.com', // X's former domain
  'reddit.com', // Reddit
  'threads.com', // Threads
  'bsky.app', // Bluesky
  'pinterest.com', // Pinterest
  'linkedin.com', // LinkedIn
  'tumblr.com', // Tumblr
  '9gag.com', // 9GAG
  'vk.com', // VK
  'ok.ru', // Odnoklassniki
  'netflix.com', // Netflix
  'primevideo.com', // Prime Video
  'disneyplus.com', // Disney+
  'hulu.com', // Hulu
  'max.com', // Max
  'twitch.tv', // Twitch
  'kick.com', // Kick
  'web.telegram.org', // Telegram Web
  'web.whatsapp.com', // WhatsApp Web
  'messenger.com', // Messenger
  'discord.com', // Discord
  'amazon.com', // Amazon's United States store
  'ebay.com', // eBay
  'aliexpress.com', // AliExpress
  'temu.com', // Temu
  'rozetka.com.ua', // Rozetka
  'olx.ua', // OLX Ukraine
  'news.google.com', // Google News
  'cnn.com', // CNN
  'bbc.com', // BBC, international
  'pravda.com.ua', // Ukrainska Pravda
]);

/**
 * Parts of a site that are distracting under every profile. `site` is the same entry as in
 * `distractingSites`; a section is the first segment of the page's path, "" the start page.
 */
export const distractingSections = deepFreeze([
  { site: 'instagram.com', sections: ['reels', 'reel', 'explore'] },
  { site: 'facebook.com', sections: ['reel', 'reels', 'watch'] },
  { site: 'tiktok.com', sections: ['', 'foryou', 'explore', 'following'] },
]);

// ---------------------------------------------------------------------------------------------
// Title words, found anywhere in the lower-cased window title of a browser

/** Work under every profile. */
export const workTitleWords = deepFreeze([
  'google docs',
  'google sheets',
  'google slides',
  'google drive',
  'notion',
  'trello',
  'asana',
  'linear',
  'jira',
  'confluence',
  'miro',
]);

/** Work under one profile only (and under `general` for the four it unites). */
export const profileTitleWords = deepFreeze({
  code: ['github', 'gitlab', 'stack overflow', 'mdn web docs', 'chatgpt', 'claude', 'leetcode'],
  design: ['figma', 'canva', 'framer', 'webflow'],
  study: [
    'coursera',
    'khan academy',
    'udemy',
    'quizlet',
    'wikipedia',
    'chatgpt',
    'claude',
    'duolingo',
  ],
  writing: ['grammarly', 'deepl', 'chatgpt', 'claude'],
  social: [
    'instagram',
    'facebook',
    'meta business suite',
    'messenger',
    'linkedin',
    'tiktok',
    'pinterest',
    'telegram web',
    'whatsapp',
    'discord',
    'slack',
    'youtube studio',
  ],
});

export const distractingTitleWords = deepFreeze([
  'youtube',
  'instagram',
  'tiktok',
  'facebook',
  'reddit',
  'netflix',
  'twitch',
  'pinterest',
  'linkedin',
  'telegram web',
  'whatsapp',
  'discord',
  'prime video',
  'disney+',
  '9gag',
  'aliexpress',
  'temu',
]);

// ---------------------------------------------------------------------------------------------
// Linux executable names (file name of the process's executable, lower-cased), only for the
// applications above that ship for Linux. Wrapper scripts are listed beside the binaries they
// start, because a package may install either under the name the user launches.

/**
 * The seven browsers' Linux executables, from the list the Linux host reads window titles for
 * (data/linux-browsers.json), so every browser judged here by its title has one.
 */
export const linuxBrowserApps = deepFreeze(Object.values(linuxBrowsers.browsers).flat());

/** Work under every profile. */
export const linuxWorkApps = deepFreeze([
  'obsidian', // Obsidian
  'todoist', // Todoist
]);

/** Work under one profile only (and under `general` for the four it unites). */
export const linuxProfileWorkApps = deepFreeze({
  code: [
    'code', // Visual Studio Code
    'cursor', // Cursor
    'windsurf', // Windsurf
    'zed', // Zed
    'zed-editor',
    'studio', // Android Studio's launcher
    'idea', // JetBrains IDE launchers
    'pycharm',
    'webstorm',
    'goland',
    'rider',
    'clion',
    'phpstorm',
    'sublime_text', // Sublime Text
    'gnome-terminal-server', // the desktops' own terminals
    'kgx',
    'konsole',
    'xfce4-terminal',
    'xterm', // the common terminal emulators of any desktop
    'alacritty',
    'kitty',
    'foot',
    'wezterm-gui', // the window's process; `wezterm` starts it
    'wezterm',
    'tilix',
    'terminator',
    'warp', // Warp
    'ghostty', // Ghostty
    'pwsh', // PowerShell
    'postman', // Postman
    'tableplus', // TablePlus
  ],
  design: [
    'blender', // Blender
    'resolve', // DaVinci Resolve
    'inkscape', // Inkscape
  ],
  study: [
    'anki', // Anki
    'zotero', // Zotero
    'zotero-bin',
    'mathematica', // Mathematica
  ],
  writing: [
    'typora', // Typora
    'gnome-text-editor', // the desktops' own plain text editors
    'gedit',
    'kate',
    'mousepad',
  ],
  social: [
    'telegram-desktop', // Telegram
    'telegram',
    'discord', // Discord
    'slack', // Slack
    'teams-for-linux', // Teams
  ],
});

/** System shells and utilities, the companion itself, and call and team-chat applications. */
export const linuxNeutralApps = deepFreeze([
  'korvane', // the companion's own executable
  'nautilus', // file managers
  'nemo',
  'dolphin',
  'thunar',
  'caja',
  'gnome-control-center', // system settings
  'systemsettings',
  'gnome-system-monitor', // system monitors
  'plasma-systemmonitor',
  'gnome-shell', // desktop shells
  'plasmashell',
  'slack', // Slack
  'teams-for-linux', // Teams
  'zoom', // Zoom
]);

export const linuxDistractingApps = deepFreeze([
  'discord', // Discord
  'telegram-desktop', // Telegram
  'telegram',
  'steam', // Steam
  'steamwebhelper',
]);

// Flatpak programs: the Linux host names a sandboxed program by its Flatpak id, lower-cased,
// since its executable's path is one inside the sandbox. Each id stands for the Linux
// executable above of the same application and is classified as that executable is. The
// browsers' ids come from data/linux-browsers.json, since the host reads titles for exactly the
// browsers listed there.

/** Flatpak id (lower-cased) -> the Linux executable name it stands for. */
export const linuxFlatpakApps = deepFreeze({
  ...linuxBrowsers.flatpakIds,
  'md.obsidian.obsidian': 'obsidian',
  'com.todoist.todoist': 'todoist',
  'com.visualstudio.code': 'code',
  'dev.zed.zed': 'zed',
  'com.google.androidstudio': 'studio',
  'com.jetbrains.intellij-idea-community': 'idea',
  'com.jetbrains.intellij-idea-ultimate': 'idea',
  'com.jetbrains.pycharm-community': 'pycharm',
  'com.jetbrains.pycharm-professional': 'pycharm',
  'com.jetbrains.webstorm': 'webstorm',
  'com.jetbrains.goland': 'goland',
  'com.jetbrains.rider': 'rider',
  'com.jetbrains.clion': 'clion',
  'com.jetbrains.phpstorm': 'phpstorm',
  'com.sublimetext.three': 'sublime_text',
  'org.gnome.console': 'kgx',
  'org.kde.konsole': 'konsole',
  'io.alacritty.alacritty': 'alacritty',
  'org.wezfurlong.wezterm': 'wezterm-gui',
  'com.gexperts.tilix': 'tilix',
  'com.getpostman.postman': 'postman',
  'org.blender.blender': 'blender',
  'org.inkscape.inkscape': 'inkscape',
  'net.ankiweb.anki': 'anki',
  'org.zotero.zotero': 'zotero',
  'io.typora.typora': 'typora',
  'org.gnome.texteditor': 'gnome-text-editor',
  'org.gnome.gedit': 'gedit',
  'org.kde.kate': 'kate',
  'org.telegram.desktop': 'telegram-desktop',
  'com.discordapp.discord': 'discord',
  'com.slack.slack': 'slack',
  'com.github.ismaelmartinez.teams_for_linux': 'teams-for-linux',
  'us.zoom.zoom': 'zoom',
  'org.kde.dolphin': 'dolphin',
  'com.valvesoftware.steam': 'steam',
});
