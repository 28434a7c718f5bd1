// Keyboard use: Tab order, focus rings, Enter and Space, and focus kept inside
// the drawer and the settings dialog while they are open.
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { launchBrowser, openLauncher } = require('./lib/launcher');
const { sampleNews } = require('./lib/news');

let browser;
before(async () => { browser = await launchBrowser(); });
after(() => browser.close());

// Names the focused element by its id, or by its class and text.
function focused(page) {
  return page.evaluate(() => {
    const e = document.activeElement;
    if (!e || e === document.body) return 'body';
    return e.id || `${e.className}:${e.textContent.trim().slice(0, 12)}`;
  });
}

async function tabs(page, count, key = 'Tab') {
  const seen = [];
  for (let i = 0; i < count; i++) {
    await page.keyboard.press(key);
    seen.push(await focused(page));
  }
  return seen;
}

test('Tab walks the controls in reading order, each with a visible focus ring', async t => {
  const ui = await openLauncher(browser, t);
  const { page } = ui;
  await ui.send('setNews', sampleNews);
  await ui.send('setReady');
  const order = ['refreshButton', 'minimizeButton', 'closeButton', 'hero',
    'card:5 MarchWeeke', 'card:28 FebruaryS', 'card:20 FebruaryW', 'card:14 FebruaryT', 'play', 'settingsButton'];
  const rings = [];
  for (let i = 0; i < order.length; i++) {
    await page.keyboard.press('Tab');
    rings.push(await page.evaluate(() => {
      const s = getComputedStyle(document.activeElement);
      return s.outlineStyle !== 'none' && parseFloat(s.outlineWidth) >= 2 && s.outlineColor === 'rgb(212, 168, 72)';
    }));
  }
  const back = await tabs(page, order.length - 1, 'Shift+Tab');
  assert.deepEqual(back.reverse(), order.slice(0, -1), 'Shift+Tab goes back the same way');
  assert.deepEqual(rings, order.map(() => true), 'focus rings');

  // Disabled while busy, Play leaves the order; the hero joins it only with news.
  const fresh = await openLauncher(browser, t);
  assert.deepEqual(await tabs(fresh.page, 4), ['refreshButton', 'minimizeButton', 'closeButton', 'settingsButton']);
});

test('Enter and Space work every control of the main view', async t => {
  const ui = await openLauncher(browser, t);
  const { page } = ui;
  await ui.send('setNews', sampleNews);
  const press = async (selector, key) => {
    await page.locator(selector).focus();
    await page.keyboard.press(key);
  };
  for (const key of ['Enter', ' ']) {
    await press('#refreshButton', key);
    await press('#minimizeButton', key);
    await press('#closeButton', key);
    await ui.send('setReady');
    await press('#play', key);
  }
  assert.deepEqual((await ui.calls()).map(c => c.name),
    ['refresh', 'minimize', 'quit', 'play', 'refresh', 'minimize', 'quit', 'play']);

  for (const [selector, title] of [['#hero', 'Patch 2.4'], ['.card >> nth=1', 'Server main']]) {
    for (const key of ['Enter', ' ']) {
      await press(selector, key);
      await page.locator('#drawer.open').waitFor();
      assert.ok((await ui.text('#drawerTitle')).startsWith(title), `${selector} ${key}`);
      await page.keyboard.press('Escape');
    }
  }

  await press('#settingsButton', ' ');
  await page.locator('#settings.open').waitFor();
});

test('the drawer keeps focus inside while open and hands it back to its card', async t => {
  const ui = await openLauncher(browser, t);
  const { page } = ui;
  await ui.send('setNews', sampleNews);
  await page.locator('#hero').focus();
  await page.keyboard.press('Enter');
  await page.locator('#drawer.open').waitFor();
  assert.equal(await focused(page), 'drawerClose');

  const inside = ['drawerBody', ':full notes', ':https://yarr', ':https://yarr', 'drawerClose'];
  assert.deepEqual(await tabs(page, inside.length), inside);
  assert.deepEqual(await tabs(page, 2, 'Shift+Tab'), [':https://yarr', ':https://yarr']);

  // A link works from the keyboard.
  await page.keyboard.press('Enter');
  await tabs(page, 1, 'Shift+Tab');
  await page.keyboard.press(' ');
  assert.deepEqual(await ui.calls('openUrl'), [['https://yarrowdune.example/events'], ['https://yarrowdune.example/notes/2.4']]);

  // The title bar stays usable by mouse; Tab then returns into the drawer.
  await page.locator('#refreshButton').click();
  assert.deepEqual(await tabs(page, 1), ['drawerClose']);

  await page.keyboard.press('Escape');
  assert.equal(await focused(page), 'hero');
  await page.locator('.card').nth(2).focus();
  await page.keyboard.press('Enter');
  await page.locator('#drawer.open').waitFor();
  await page.keyboard.press('Enter');
  await page.locator('#drawer').waitFor({ state: 'hidden' });
  assert.equal(await focused(page), 'card:20 FebruaryW');
});

test('the settings dialog keeps focus inside while open and hands it back to its button', async t => {
  const ui = await openLauncher(browser, t);
  const { page } = ui;
  await page.locator('#settingsButton').focus();
  await page.keyboard.press('Enter');
  await page.locator('#settings.open').waitFor();
  assert.equal(await focused(page), 'folder');
  const cycle = ['browseButton', 'limit', 'channel', 'restoreButton', 'logFolderButton', 'cancelButton', 'save:Save', 'folder'];
  assert.deepEqual(await tabs(page, cycle.length), cycle);
  assert.deepEqual(await tabs(page, 2, 'Shift+Tab'), ['save:Save', 'cancelButton']);
  await page.keyboard.press(' ');
  await page.locator('#settings').waitFor({ state: 'hidden' });
  assert.equal(await focused(page), 'settingsButton');

  // Saved by Enter in the input: focus goes back to the button as well.
  await page.keyboard.press('Enter');
  await page.locator('#settings.open').waitFor();
  await page.keyboard.type('\\Legion');
  await page.keyboard.press('Enter');
  await page.locator('#settings').waitFor({ state: 'hidden' });
  assert.equal(await focused(page), 'settingsButton');
  assert.deepEqual(await ui.calls('setFolder'), [['C:\\Games\\World of Warcraft\\Legion']]);
});
