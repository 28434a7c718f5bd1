// The status line, the progress row and the Play button across an update check.
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { launchBrowser, openLauncher } = require('./lib/launcher');

let browser;
before(async () => { browser = await launchBrowser(); });
after(() => browser.close());

async function fillShare(ui) {
  await ui.settled();
  return ui.page.evaluate(() =>
    document.getElementById('fill').getBoundingClientRect().width /
    document.querySelector('.bar').getBoundingClientRect().width);
}

test('setProgress fills exactly pct percent and shows its whole part', async t => {
  const ui = await openLauncher(browser, t);
  const cases = [
    // text, pct, status afterwards, percentage shown
    ['', 42.7, 'Starting...', '42%'],
    ['Downloading game data', 99.99, 'Downloading game data', '99%'],
    ['', 0.5, 'Downloading game data', '0%'],
    ['', 100, 'Downloading game data', '100%'],
  ];
  for (const [text, pct, status, shown] of cases) {
    await ui.send('setProgress', text, pct);
    const c = JSON.stringify([text, pct]);
    await ui.expect({ status, pct: shown, fill: pct + '%', progress: true }, c);
    assert.ok(Math.abs(await fillShare(ui) - pct / 100) < 0.003, c);
  }
});

test('setStatus and a progress text put an error-styled status line back to plain', async t => {
  const ui = await openLauncher(browser, t);
  await ui.send('setError', 'boom');
  await ui.send('setProgress', '', 10);
  await ui.expect({ statusClass: 'status err', status: 'boom' }, 'an empty text leaves the line alone');
  await ui.send('setProgress', 'Checking for updates...', 10);
  await ui.expect({ statusClass: 'status', status: 'Checking for updates...' });
  await ui.send('setError', 'boom');
  await ui.send('setStatus', '<b>Verifying</b>');
  await ui.expect({ statusClass: 'status', status: '<b>Verifying</b>' }, 'shown as text');
});

test('setBusy: Play shows "Updating", disabled; the bar empties and hides; the status stays', async t => {
  const ui = await openLauncher(browser, t);
  await ui.send('setStatus', 'Checking for updates...');
  await ui.send('setProgress', '', 64);
  await ui.send('setBusy');
  await ui.expect({
    state: 'busy', play: 'Updating', playEnabled: false, progress: false, pct: '0%', fill: '0%',
    status: 'Checking for updates...',
  });
  // A hidden row keeps its place, so the buttons do not move.
  assert.equal(await ui.page.locator('#barRow').evaluate(e => e.getBoundingClientRect().height), 14);
});

test('setReady: Play enabled, status in the success colour, bar hidden 1,200 ms later', async t => {
  const ui = await openLauncher(browser, t, { clock: true });
  await ui.send('setBusy');
  await ui.send('setStatus', 'Ready to play');
  await ui.send('setProgress', '', 100);
  await ui.send('setReady');
  await ui.expect({
    state: 'ready', play: 'Play', playEnabled: true, statusClass: 'status ok', status: 'Ready to play',
    progress: true, pct: '100%',
  });
  await ui.page.clock.runFor(1199);
  await ui.expect({ progress: true }, 'the full bar stays a moment');
  await ui.page.clock.runFor(1);
  await ui.expect({ progress: false });
});

test('a check that starts soon after setReady keeps its progress row', async t => {
  const ui = await openLauncher(browser, t, { clock: true });
  const { clock } = ui.page;
  await ui.send('setReady');
  await clock.runFor(300);
  await ui.send('setBusy');
  await ui.send('setProgress', 'Downloading', 5);
  await clock.runFor(1000);
  await ui.expect({ progress: true }, 'the first hide fell due while busy');

  // A check that ends within 1,200 ms of the previous end gets its own full
  // 1,200 ms: the earlier count must not hide the row early.
  await ui.send('setProgress', '', 100);
  await ui.send('setReady');
  await clock.runFor(300);
  await ui.send('setBusy');
  await ui.send('setProgress', 'Verifying', 50);
  await clock.runFor(200);
  await ui.send('setProgress', '', 100);
  await ui.send('setReady');
  await clock.runFor(1199);
  await ui.expect({ progress: true });
  await clock.runFor(1);
  await ui.expect({ progress: false });
});

test('setError: message in the error style, bar hidden, Retry runs refresh', async t => {
  const ui = await openLauncher(browser, t);
  await ui.send('setProgress', 'Downloading', 30);
  const msg = 'Cannot reach the patch server (is the server up?)';
  await ui.send('setError', msg);
  const retry = { state: 'error', statusClass: 'status err', status: msg, progress: false, play: 'Retry', playEnabled: true };
  await ui.expect(retry);

  await ui.page.locator('#play').click();
  assert.deepEqual(await ui.calls(), [{ name: 'refresh', args: [] }]);
  await ui.expect(retry, 'the host answers with setBusy');
});

test('a long error wraps within the play bar without reaching the cards', async t => {
  const ui = await openLauncher(browser, t);
  await ui.send('setNews', [{ title: 'a', body: [] }]);
  await ui.send('setError', 'C:\\' + 'VeryLongFolderName\\'.repeat(40) + ' ' + 'could not be written. '.repeat(30));
  const [cards, status, play] = await ui.page.evaluate(() => ['#cards', '#status', '#play'].map(s => {
    const r = document.querySelector(s).getBoundingClientRect();
    return { top: r.top, bottom: r.bottom, width: r.width };
  }));
  assert.ok(status.top >= cards.bottom, 'status below the cards');
  assert.ok(status.bottom <= play.top, 'status above the buttons');
  assert.ok(status.width <= 640);
});

test('Play in the ready state disables itself and calls play once, however often clicked', async t => {
  const ui = await openLauncher(browser, t);
  await ui.send('setReady');
  await ui.page.locator('#play').dblclick();
  assert.deepEqual(await ui.calls(), [{ name: 'play', args: [] }]);
  await ui.expect({ state: 'ready', play: 'Play', playEnabled: false });

  // The game did not start: the host says so and Play becomes Retry.
  await ui.send('setError', 'Cannot start Wow-64_Custom.exe');
  await ui.expect({ state: 'error', play: 'Retry', playEnabled: true });
});

test('Play does nothing while busy', async t => {
  const ui = await openLauncher(browser, t);
  await ui.send('setBusy');
  await ui.page.evaluate(() => playClicked());
  await ui.page.locator('#play').click({ force: true });
  assert.deepEqual(await ui.calls(), []);
});

test('setSpeed shows the speed beside the status text until the check ends', async t => {
  const ui = await openLauncher(browser, t);
  await ui.send('setBusy');
  await ui.send('setProgress', 'Downloading Patch  •  12.0 / 80.0 MB  •  16s left', 15);
  await ui.send('setSpeed', '4.2 MB/s');
  assert.equal(await ui.text('#speed'), '4.2 MB/s');
  const [status, speed] = await ui.page.evaluate(() =>
    ['status', 'speed'].map(id => document.getElementById(id).getBoundingClientRect()));
  assert.ok(speed.left >= status.right && Math.abs(speed.top - status.top) < 2, 'on the status line, after its text');
  for (const [fn, ...args] of [['setReady'], ['setError', 'boom'], ['setBusy'], ['setSpeed', '']]) {
    await ui.send('setSpeed', '850 kB/s');
    await ui.send(fn, ...args);
    assert.equal(await ui.text('#speed'), '', fn);
    assert.equal(await ui.page.locator('#speed').isVisible(), false, fn);
  }
});

test('Pause is offered beside the bar while blobs download, turns into Resume, and goes with the check', async t => {
  const ui = await openLauncher(browser, t);
  const pause = ui.page.locator('#pauseButton');
  await ui.send('setReady');
  await ui.send('setPausable', true);
  assert.equal(await pause.isVisible(), false, 'not while no check is busy');
  await ui.send('setBusy');
  await ui.send('setProgress', 'Downloading Patch  •  12.0 / 80.0 MB  •  16s left', 15);
  assert.equal(await pause.isVisible(), false, 'not before blobs download');
  await ui.send('setPausable', true);
  assert.equal(await pause.textContent(), 'Pause');
  const [bar, button] = await ui.page.evaluate(() =>
    ['barRow', 'pauseButton'].map(id => document.getElementById(id).getBoundingClientRect()));
  const middle = (button.top + button.bottom) / 2;
  assert.ok(middle >= bar.top && middle <= bar.bottom && button.left >= bar.left, 'on the bar\'s row, after it');
  await pause.click();
  assert.equal(await pause.textContent(), 'Resume');
  await ui.send('setProgress', 'Paused  •  12.0 / 80.0 MB', 15);
  await pause.click();
  assert.equal(await pause.textContent(), 'Pause');
  assert.deepEqual((await ui.calls()).map(c => c.name), ['pause', 'resume']);
  for (const [fn, ...args] of [['setPausable', false], ['setReady'], ['setError', 'boom']]) {
    await ui.send('setBusy');
    await ui.send('setProgress', 'Downloading Patch', 15);
    await ui.send('setPausable', true);
    await pause.click();
    await ui.send(fn, ...args);
    assert.equal(await pause.isVisible(), false, fn);
    await ui.send('setBusy');
    await ui.send('setProgress', 'Downloading Patch', 15);
    await ui.send('setPausable', true);
    assert.equal(await pause.textContent(), 'Pause', `${fn}: the next download begins unpaused`);
  }
});

test('the next build pre-loads on a line of its own beside an offered Play, behind Pause', async t => {
  const ui = await openLauncher(browser, t);
  const pause = ui.page.locator('#pauseButton');
  const line = 'Pre-loading Patch 2.5 \u00b7 41 % \u00b7 ready for release on 12 March';
  await ui.send('setBusy');
  await ui.send('setPreload', 'Patch 2.5', 'ready for release on 12 March');
  await ui.send('setStatus', 'Checking for updates...');
  await ui.expect({ state: 'busy', status: 'Checking for updates...' }, 'never while a check runs');
  await ui.send('setReady');
  await ui.send('setPreload', 'Patch 2.5', 'ready for release on 12 March');
  await ui.send('setStatus', 'Downloading Patch');
  await ui.send('setProgress', 'Downloading Patch  \u2022  12.0 / 80.0 MB', 41.7);
  await ui.expect({ state: 'ready', status: line, statusClass: 'status ok', pct: '41%', progress: true, play: 'Play',
    playEnabled: true });
  await ui.send('setPausable', true);
  assert.equal(await pause.isVisible(), true, 'Pause beside the pre-load');
  await pause.click();
  await ui.send('setProgress', 'Paused  \u2022  12.0 / 80.0 MB', 41.7);
  await ui.expect({ status: line + ' \u00b7 paused', playEnabled: true });
  await pause.click();
  await ui.take();
  await ui.page.locator('#play').click();
  assert.deepEqual((await ui.take()).map(c => c.name), ['play'], 'Play starts the game during the pre-load');

  await ui.send('setReady');
  await ui.send('setPreload', 'Patch 2.5', 'ready for release on 12 March');
  await ui.send('setPreload', '', 'Patch 2.5 pre-loaded \u00b7 ready for release on 12 March');
  await ui.expect({ status: 'Patch 2.5 pre-loaded \u00b7 ready for release on 12 March', progress: false,
    playEnabled: true }, 'done');
  assert.equal(await pause.isVisible(), false, 'no Pause once it is done');
  await ui.send('setStatus', 'Ready to play');
  await ui.expect({ status: 'Ready to play' }, 'the status line is the host\'s again');
});

test('setOffline keeps the error line and offers Play, which plays instead of retrying', async t => {
  const ui = await openLauncher(browser, t);
  const down = 'cannot download /launcher/manifest.signed: Connection refused (is the server up?)';
  await ui.send('setError', down);
  await ui.send('setOffline');
  await ui.expect({ state: 'offline', status: down, statusClass: 'status err', play: 'Play', playEnabled: true,
    progress: false });
  await ui.take();
  await ui.page.locator('#play').click();
  assert.deepEqual((await ui.take()).map(c => c.name), ['play']);
  await ui.expect({ playEnabled: false }, 'pressed once');
  // The refresh button still checks again.
  await ui.page.locator('#refreshButton').click();
  assert.deepEqual((await ui.take()).map(c => c.name), ['refresh']);
});
