// The page's own window chrome: dragging, the title bar's buttons, no context menu.
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { launchBrowser, openLauncher } = require('./lib/launcher');

let browser;
before(async () => { browser = await launchBrowser(); });
after(() => browser.close());

test('a left press on the title bar, outside its buttons, drags the window', async t => {
  const ui = await openLauncher(browser, t);
  const { page } = ui;
  const presses = [
    // where, mouse button, drags
    [{ x: 600, y: 26 }, 'left', true],
    [{ x: 30, y: 26 }, 'left', true], // the seal
    [{ x: 150, y: 26 }, 'left', true], // the brand text
    [{ x: 600, y: 26 }, 'right', false],
    [{ x: 600, y: 26 }, 'middle', false],
  ];
  for (const [at, button, drags] of presses) {
    await page.mouse.move(at.x, at.y);
    await page.mouse.down({ button });
    await page.mouse.up({ button });
    assert.deepEqual(await ui.take(), drags ? [{ name: 'drag', args: [] }] : [], JSON.stringify([at, button]));
  }

  // Pressing a button, or the glyph inside it, works the button and never drags.
  for (const [selector, name] of [['#refreshButton', 'refresh'], ['#minimizeButton', 'minimize'], ['#closeButton', 'quit']]) {
    await page.locator(selector).click();
    assert.deepEqual(await ui.take(), [{ name, args: [] }], selector);
  }
});

test('the title bar stays usable while the drawer and the settings are open', async t => {
  const ui = await openLauncher(browser, t);
  await ui.send('setNews', [{ title: 'a', body: [] }]);
  await ui.page.locator('#hero').click();
  await ui.page.evaluate(() => openSettings());
  await ui.page.locator('#settings.open').waitFor();
  await ui.page.locator('#minimizeButton').click();
  await ui.page.mouse.move(600, 26);
  await ui.page.mouse.down();
  await ui.page.mouse.up();
  assert.deepEqual((await ui.calls()).map(c => c.name).filter(n => !n.startsWith('get')), ['minimize', 'drag']);
});

test('the context menu is suppressed everywhere', async t => {
  const ui = await openLauncher(browser, t);
  await ui.send('setNews', [{ title: 'a', body: [{ value: 'see https://a.example' }] }]);
  await ui.page.evaluate(() => openNews(0));
  const allowed = await ui.page.evaluate(() =>
    ['#titlebar', '.sidebar', '#hero', '#play', '#drawerBody', '#drawerBody a', '#folder'].filter(s =>
      document.querySelector(s).dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true }))));
  assert.deepEqual(allowed, []);
});
