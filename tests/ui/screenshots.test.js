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
});
