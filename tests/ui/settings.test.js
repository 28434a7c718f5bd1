// The settings dialog: folder, Save, Restore, and the ways it closes.
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { launchBrowser, openLauncher } = require('./lib/launcher');

let browser;
before(async () => { browser = await launchBrowser(); });
after(() => browser.close());

const confirmText = "Put the original client files back? The launcher's updates stop being used until you update again.";
const noFolder = 'That folder has no .build.info: pick the World of Warcraft folder (the one with Wow-64.exe).';

const isOpen = ui => ui.page.locator('#settings').evaluate(e => e.classList.contains('open'));

async function message(ui) {
  return ui.page.locator('#settingsMsg').evaluate(e => ({ text: e.textContent, className: e.className }));
}

async function openSettings(ui) {
  await ui.page.locator('#settingsButton').click();
  await ui.page.locator('#settings.open').waitFor();
}

test('the dialog opens with the folder that the host answers', async t => {
  const ui = await openLauncher(browser, t, { answers: { getFolder: 'hold' } });
  await ui.page.locator('#settingsButton').click();
  assert.equal(await isOpen(ui), false, 'waits for the folder');
  await ui.release('getFolder', 'D:\\Games\\World of Warcraft');
  await ui.page.locator('#settings.open').waitFor();
  assert.equal(await ui.page.locator('#folder').inputValue(), 'D:\\Games\\World of Warcraft');
  assert.equal(await ui.focusedId(), 'folder');
  assert.equal(await ui.page.locator('#folder').getAttribute('spellcheck'), 'false');
  assert.deepEqual(await ui.calls(), [{ name: 'getFolder', args: [] }, { name: 'getDownloadLimit', args: [] },
    { name: 'getChannel', args: [] }]);
});

test('Save sends the folder as typed; a message keeps the dialog open, none closes it', async t => {
  const ui = await openLauncher(browser, t);
  await openSettings(ui);
  const typed = '  "D:\\Games\\World of Warcraft"  ';
  await ui.answer('setFolder', noFolder);
  await ui.page.locator('#folder').fill(typed);
  await ui.page.getByRole('button', { name: 'Save' }).click();
  await ui.page.locator('#settingsMsg.err').waitFor();
  assert.deepEqual(await message(ui), { text: noFolder, className: 'err' });
  assert.equal(await isOpen(ui), true);

  await ui.answer('setFolder', '');
  await ui.page.locator('#folder').press('Enter');
  await ui.page.locator('#settings').waitFor({ state: 'hidden' });
  assert.deepEqual(await ui.calls('setFolder'), [[typed], [typed]]);

  // Opening again starts with a clean message line.
  await openSettings(ui);
  assert.deepEqual(await message(ui), { text: '', className: '' });
});

test('Browse fills the field with the folder picked and checks it as Save would; Save still saves', async t => {
  const ui = await openLauncher(browser, t, { answers: { getFolder: 'D:\\Old' } });
  await openSettings(ui);
  const browse = ui.page.getByRole('button', { name: 'Browse…' });

  // Cancelled: the field and the message stay as they were.
  await ui.answer('chooseFolder', '');
  await ui.page.locator('#folder').fill('D:\\Typed');
  await browse.click();
  await ui.page.waitForFunction(() => window.__host.calls.some(c => c.name === 'chooseFolder'));
  assert.equal(await ui.page.locator('#folder').inputValue(), 'D:\\Typed');
  assert.deepEqual(await ui.calls('checkFolder'), []);

  // A folder without a game: the field shows it, and why Save would refuse it.
  await ui.answer('chooseFolder', 'D:\\Empty');
  await ui.answer('checkFolder', noFolder);
  await browse.click();
  await ui.page.locator('#settingsMsg.err').waitFor();
  assert.equal(await ui.page.locator('#folder').inputValue(), 'D:\\Empty');
  assert.deepEqual(await message(ui), { text: noFolder, className: 'err' });

  await ui.answer('chooseFolder', 'D:\\Games\\World of Warcraft');
  await ui.answer('checkFolder', '');
  await browse.click();
  await ui.page.waitForFunction(() => document.getElementById('settingsMsg').textContent === '');
  assert.equal(await ui.page.locator('#folder').inputValue(), 'D:\\Games\\World of Warcraft');
  assert.deepEqual(await ui.calls('chooseFolder'), [['D:\\Typed'], ['D:\\Typed'], ['D:\\Empty']],
    'each picker opens where the field points');
  assert.deepEqual(await ui.calls('setFolder'), [], 'nothing saved before Save');
  assert.equal(await isOpen(ui), true);

  await ui.answer('setFolder', '');
  await ui.page.getByRole('button', { name: 'Save' }).click();
  await ui.page.locator('#settings').waitFor({ state: 'hidden' });
  assert.deepEqual(await ui.calls('setFolder'), [['D:\\Games\\World of Warcraft']]);
});

test('the folder errors offer Choose folder beside Retry, which saves the folder picked', async t => {
  const ui = await openLauncher(browser, t);
  const choose = ui.page.locator('#chooseFolderButton');
  await ui.send('setError', 'cannot download /launcher/manifest.signed: timeout (is the server up?)');
  assert.equal(await choose.isVisible(), false, 'another error: Retry alone');
  await ui.send('setError', 'no .build.info here: put Launcher.exe in the World of Warcraft folder');
  assert.equal(await choose.isVisible(), true);
  assert.equal(await choose.textContent(), 'Choose folder…');
  assert.equal(await ui.page.locator('#play').textContent(), 'Retry');

  await ui.answer('chooseFolder', '');
  await choose.click();
  await ui.page.waitForFunction(() => window.__host.calls.some(c => c.name === 'chooseFolder'));
  assert.deepEqual(await ui.calls('setFolder'), [], 'cancelled: nothing saved');

  // A folder without a game: its own error, and the button again.
  await ui.answer('chooseFolder', '/home/p/empty');
  await ui.answer('setFolder', noFolder);
  await choose.click();
  await ui.page.waitForFunction(t => document.getElementById('status').textContent === t, noFolder);
  assert.equal(await choose.isVisible(), true);

  await ui.answer('chooseFolder', '/home/p/wow');
  await ui.answer('setFolder', '');
  await choose.click();
  await ui.page.waitForFunction(() => window.__host.calls.filter(c => c.name === 'setFolder').length === 2);
  assert.deepEqual(await ui.calls('setFolder'), [['/home/p/empty'], ['/home/p/wow']]);
  await ui.send('setBusy');
  assert.equal(await choose.isVisible(), false, 'gone once the new folder updates');
});

test('test builds: the channel shown as saved, sent before the folder when edited, named in the sidebar', async t => {
  const refused = 'Test builds: the channel name "Beta" must be 1 to 32 lower-case letters, digits, \'-\' or \'_\'.';
  const ui = await openLauncher(browser, t, { answers: { getChannel: 'beta', setChannel: refused } });
  const sidebar = ui.page.locator('#channelName');
  assert.equal(await sidebar.isVisible(), false, 'the realm\'s own builds: nothing in the sidebar');
  await ui.send('showChannel', 'beta');
  assert.equal(await sidebar.textContent(), 'Test builds: beta');
  assert.equal(await sidebar.isVisible(), true);

  await openSettings(ui);
  assert.equal(await ui.page.locator('#channel').inputValue(), 'beta');
  assert.equal(await ui.page.getByLabel('Test builds').count(), 1);
  await ui.page.locator('#channel').fill('Beta');
  await ui.page.locator('#channel').press('Enter');
  await ui.page.locator('#settingsMsg.err').waitFor();
  assert.deepEqual(await message(ui), { text: refused, className: 'err' });
  assert.deepEqual(await ui.calls('setFolder'), [], 'the folder waits for a channel that is taken');

  await ui.answer('setChannel', '');
  await ui.page.locator('#channel').fill('');
  await ui.page.locator('#channel').press('Enter');
  await ui.page.locator('#settings').waitFor({ state: 'hidden' });
  assert.deepEqual((await ui.calls()).filter(c => c.name.startsWith('set')).map(c => [c.name, ...c.args]),
    [['setChannel', 'Beta'], ['setChannel', ''], ['setFolder', 'C:\\Games\\World of Warcraft']]);
  await ui.send('showChannel', '');
  assert.equal(await sidebar.isVisible(), false, 'left: the sidebar names no channel');
});

test('the download limit: shown as saved, sent before the folder when edited, a refusal keeps the dialog open', async t => {
  const refused = '"fast" is not a download limit: give bytes per second, or a number with K, M or G, as in 500K or 2M';
  const ui = await openLauncher(browser, t, { answers: { getDownloadLimit: '2M', setDownloadLimit: refused } });
  await openSettings(ui);
  assert.equal(await ui.page.locator('#limit').inputValue(), '2M');
  await ui.page.locator('#limit').fill('fast');
  await ui.page.locator('#limit').press('Enter');
  await ui.page.locator('#settingsMsg.err').waitFor();
  assert.deepEqual(await message(ui), { text: refused, className: 'err' });
  assert.deepEqual(await ui.calls('setFolder'), [], 'the folder waits for a limit that is taken');

  await ui.answer('setDownloadLimit', '');
  await ui.page.locator('#limit').fill('500K');
  await ui.page.getByRole('button', { name: 'Save' }).click();
  await ui.page.locator('#settings').waitFor({ state: 'hidden' });
  const sent = (await ui.calls()).filter(c => c.name.startsWith('set'));
  assert.deepEqual(sent.map(c => [c.name, ...c.args]),
    [['setDownloadLimit', 'fast'], ['setDownloadLimit', '500K'], ['setFolder', 'C:\\Games\\World of Warcraft']]);

  // An unchanged limit is not sent again.
  await ui.answer('getDownloadLimit', '500K');
  await openSettings(ui);
  await ui.page.getByRole('button', { name: 'Save' }).click();
  await ui.page.locator('#settings').waitFor({ state: 'hidden' });
  assert.equal((await ui.calls('setDownloadLimit')).length, 2);
});

test('Restore asks first and reports the outcome in the dialog', async t => {
  const ui = await openLauncher(browser, t);
  await openSettings(ui);
  const noBackup = 'no backup of C:\\Games\\World of Warcraft\\.build.info (the launcher never changed this client)';
  const cases = [
    // confirmed, host answer, message shown
    [false, '', { text: '', className: '' }],
    [true, noBackup, { text: noBackup, className: 'err' }],
    [true, '', { text: 'Original client restored.', className: 'ok' }],
  ];
  const asked = [];
  for (const [confirmed, answer, shown] of cases) {
    await ui.answer('restoreClient', answer);
    ui.page.once('dialog', d => {
      asked.push([d.type(), d.message()]);
      return confirmed ? d.accept() : d.dismiss();
    });
    await ui.page.getByRole('button', { name: 'Restore original client' }).click();
    if (confirmed) await ui.page.locator('#settingsMsg:not(:empty)').waitFor();
    assert.deepEqual(await message(ui), shown, JSON.stringify([confirmed, answer]));
    assert.equal(await isOpen(ui), true, 'the dialog stays open');
  }
  assert.deepEqual(asked, cases.map(() => ['confirm', confirmText]));
  assert.equal((await ui.calls('restoreClient')).length, 2, 'declining restores nothing');
});

test('Cancel, Escape and a click on the backdrop close the dialog; a click in it does not', async t => {
  const ui = await openLauncher(browser, t);
  const dialog = ui.page.locator('.dialog');
  const closers = {
    Cancel: () => ui.page.getByRole('button', { name: 'Cancel' }).click(),
    Escape: () => ui.page.keyboard.press('Escape'),
    backdrop: () => ui.page.locator('#settings').click({ position: { x: 20, y: 20 } }),
  };
  for (const [name, close] of Object.entries(closers)) {
    await openSettings(ui);
    await dialog.click({ position: { x: 10, y: 10 } });
    assert.equal(await isOpen(ui), true, 'a click in the dialog');

    // A selection dragged from the input out onto the backdrop.
    const input = await ui.page.locator('#folder').boundingBox();
    await ui.page.mouse.move(input.x + 5, input.y + 5);
    await ui.page.mouse.down();
    await ui.page.mouse.move(input.x - 60, input.y + 5);
    await ui.page.mouse.up();
    assert.equal(await isOpen(ui), true, 'a drag that ends on the backdrop');

    await close();
    assert.equal(await isOpen(ui), false, name);
  }
  assert.deepEqual(await ui.calls('setFolder'), [], 'closing saves nothing');
});

test('Escape closes the drawer and the settings together, and does nothing when neither is open', async t => {
  // The clock stands still: the ready row's hide after 1.2 s is no change Escape made.
  const ui = await openLauncher(browser, t, { clock: true });
  await ui.send('setNews', [{ title: 'a', body: [] }]);
  await ui.send('setReady');
  const before = await ui.snapshot();
  await ui.page.keyboard.press('Escape');
  assert.deepEqual(await ui.snapshot(), before);

  await ui.page.evaluate(() => openNews(0));
  await ui.page.evaluate(() => openSettings());
  await ui.page.locator('#settings.open').waitFor();
  await ui.page.keyboard.press('Escape');
  const open = await ui.page.evaluate(() => ['drawer', 'settings'].map(id => document.getElementById(id).classList.contains('open')));
  assert.deepEqual(open, [false, false]);
  assert.deepEqual(await ui.snapshot(), before);
  assert.deepEqual((await ui.calls()).map(c => c.name), ['getFolder', 'getDownloadLimit', 'getChannel']);
});

test('Repair is offered only while no update runs, closes the dialog and starts the repair', async t => {
  const ui = await openLauncher(browser, t);
  const repair = ui.page.getByRole('button', { name: 'Repair' });
  // The page starts busy with the first check.
  for (const [call, args, enabled] of [['setBusy', [], false], ['setReady', [], true], ['setBusy', [], false],
    ['setError', ['cannot download /x: 503 Service Unavailable (is the server up?)'], true],
    ['setOffline', [], true]]) {
    await ui.send(call, ...args);
    await openSettings(ui);
    assert.equal(await repair.isEnabled(), enabled, call);
    if (!enabled) {
      await repair.click({ force: true });
      assert.equal(await isOpen(ui), true, `${call}: a disabled Repair does nothing`);
    }
    await ui.page.keyboard.press('Escape');
  }
  await openSettings(ui);
  await repair.click();
  assert.equal(await isOpen(ui), false, 'the dialog closes; the status line shows the repair');
  const opening = ['getFolder', 'getDownloadLimit', 'getChannel'];
  assert.deepEqual((await ui.calls()).map(c => c.name).filter(n => !opening.includes(n)), ['repair']);
});

test('Open log folder asks the host to show the log and leaves the dialog open', async t => {
  const ui = await openLauncher(browser, t);
  await openSettings(ui);
  await ui.page.getByRole('button', { name: 'Open log folder' }).click();
  assert.equal(await isOpen(ui), true);
  const opening = ['getFolder', 'getDownloadLimit', 'getChannel'];
  assert.deepEqual((await ui.calls()).map(c => c.name).filter(n => !opening.includes(n)), ['openLogFolder']);
});
