// Saves pictures of the page's main states at window size, for a person to
// look at: SCREENSHOT_DIR, or build/screenshots in the repository.
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { repo, launchBrowser, openLauncher } = require('./lib/launcher');
const { sampleNews } = require('./lib/news');

const dir = process.env.SCREENSHOT_DIR || path.join(repo, 'build', 'screenshots');

let browser;
before(async () => {
  fs.mkdirSync(dir, { recursive: true });
  browser = await launchBrowser();
});
after(() => browser.close());

async function shoot(ui, name) {
  await ui.settled();
  const file = path.join(dir, name + '.png');
  await ui.page.screenshot({ path: file });
  assert.ok(fs.statSync(file).size > 0);
}

async function withData(ui) {
  await ui.send('setRealm', { online: true, players: 1287, text: 'Yarrowdune is online' });
  await ui.send('setNews', sampleNews);
}

test('screenshots of the main states', async t => {
  const loading = await openLauncher(browser, t);
  await shoot(loading, 'loading');

  const ui = await openLauncher(browser, t, { clock: true });
  await withData(ui);
  await ui.send('setBusy');
  await ui.send('setProgress', 'Downloading Patch-2.4  •  1310.4 / 3520.0 MB  •  8m46s left', 37.2);
  await ui.send('setSpeed', '4.2 MB/s');
  await shoot(ui, 'updating');

  await ui.send('setStatus', 'Ready to play');
  await ui.send('setProgress', '', 100);
  await ui.send('setReady');
  await shoot(ui, 'ready-100');
  await ui.page.clock.runFor(1200);
  await shoot(ui, 'ready');

  await ui.send('setError', 'Cannot reach the patch server: Couldn\'t connect to server (is the server up?) ' +
    'while fetching http://patch.yarrowdune.example:8080/launcher/manifest.json');
  await shoot(ui, 'error');
  await ui.send('setOffline');
  await shoot(ui, 'play-offline');

  await ui.send('setRealm', { online: false, text: '' });
  await ui.page.locator('#hero').click();
  await shoot(ui, 'news');
  await ui.page.keyboard.press('Escape');

  await ui.answer('setFolder', 'That folder has no .build.info: pick the World of Warcraft folder (the one with Wow-64.exe).');
  await ui.page.locator('#settingsButton').click();
  await ui.page.locator('#settings.open').waitFor();
  await shoot(ui, 'settings');
  await ui.page.locator('#folder').fill('D:\\Spiele\\Legion');
  await ui.page.locator('#folder').press('Enter');
  await ui.page.locator('#settingsMsg.err').waitFor();
  await shoot(ui, 'settings-message');
  await ui.page.keyboard.press('Escape');

  await ui.send('setError', 'no .build.info here: put Launcher.exe in the World of Warcraft folder');
  await shoot(ui, 'error-choose-folder');
});

// Each plain-words line as the launcher gives it for the error beside it.
const adviceCases = [
  ['untrusted', 'cannot download /launcher/manifest.signed: SSL certificate problem: self-signed certificate in ' +
    'certificate chain (is the server up?)', 'The connection to patch.yarrowdune.example is not trusted: its ' +
    'certificate does not check out. If the realm has a certificate authority of its own, install it as the ' +
    'realm\'s instructions say; otherwise check this computer\'s date and time.', false],
  ['no-name', 'cannot download /launcher/manifest.signed: Could not resolve host: patch.yarrowdune.example ' +
    '(is the server up?)', 'patch.yarrowdune.example cannot be found: check your internet connection.', true],
  ['refused', 'cannot download /launcher/manifest.signed: Failed to connect to patch.yarrowdune.example port 443 ' +
    'after 0 ms: Couldn\'t connect to server (is the server up?)', 'patch.yarrowdune.example does not answer: ' +
    'either the realm\'s server or your internet connection is down.', true],
  ['status', 'cannot download /launcher/manifest.signed: 500 Internal Server Error (is the server up?)',
    'The realm\'s server answered with an error (500 Internal Server Error): try again later, and tell the ' +
    'realm\'s support if it lasts.', true],
  ['disk-full', 'cannot write /games/wow/Data/data/data.042: No space left on device', 'The disk is full: free ' +
    'some space on the drive that holds the game folder and try again.', false],
];

test('screenshots of the plain-words errors and the retry countdown', async t => {
  const ui = await openLauncher(browser, t, { clock: true });
  await withData(ui);
  for (const [name, error, words, retry] of adviceCases) {
    await ui.send('setBusy');
    await ui.send('setError', error);
    await ui.send('setAdvice', words, retry);
    await shoot(ui, 'error-' + name);
  }
  const [, refused, words] = adviceCases[2];
  await ui.send('setReady');
  await ui.send('setBusy');
  await ui.send('setError', refused);
  await ui.send('setAdvice', words, true);
  await ui.page.clock.runFor(17000);
  assert.equal(await ui.text('#countdown'), 'Retrying in 0:13');
  await shoot(ui, 'error-countdown');
});
