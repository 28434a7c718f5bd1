// The page as the player first sees it, and the files the host embeds.
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const { pageText, logoPath, launchBrowser, openLauncher } = require('./lib/launcher');

let browser;
before(async () => { browser = await launchBrowser(); });
after(() => browser.close());

// Width and height of a baseline or progressive JPEG, from its first SOF marker.
function jpegSize(bytes) {
  assert.equal(bytes.readUInt16BE(0), 0xffd8, 'JPEG start of image');
  let at = 2;
  while (at + 9 < bytes.length) {
    assert.equal(bytes[at], 0xff, `marker at ${at}`);
    const marker = bytes[at + 1];
    if (marker >= 0xc0 && marker <= 0xcf && ![0xc4, 0xc8, 0xcc].includes(marker)) {
      return { height: bytes.readUInt16BE(at + 5), width: bytes.readUInt16BE(at + 7) };
    }
    at += 2 + bytes.readUInt16BE(at + 2);
  }
  throw new Error('no frame header');
}

test('the logo is a small square 400 x 400 JPEG', () => {
  const bytes = fs.readFileSync(logoPath);
  assert.deepEqual(jpegSize(bytes), { width: 400, height: 400 });
  assert.ok(bytes.length < 60 * 1024, `${bytes.length} bytes`);
});

test('the page names the logo by three placeholders, all in image sources', () => {
  const text = pageText();
  assert.equal(text.split('LOGO_DATA_URI').length - 1, 3);
  assert.equal(text.split('src="LOGO_DATA_URI"').length - 1, 3);
});

test('at load the page shows its starting state', async t => {
  const ui = await openLauncher(browser, t);
  const { page } = ui;
  assert.equal(await page.title(), 'Yarrowdune');

  const texts = {
    '.brand': 'Yarrowdune',
    '.game': 'WoW Legion',
    '#realm': 'Checking realm...',
    '.foot': 'Legion 7.3.5 · build 26972',
    '#heroKicker': 'Latest update',
    '#heroTitle': 'Welcome to Yarrowdune',
    '#heroText': '',
    '#status': 'Starting...',
    '#pct': '0%',
    '#play': 'Play',
    '#refreshButton': '⟳',
    '#minimizeButton': '–',
    '#closeButton': '✕',
    '#settingsButton': '⚙',
  };
  for (const [selector, text] of Object.entries(texts)) {
    assert.equal(await ui.text(selector), text, selector);
  }
  const tooltips = { '#refreshButton': 'Refresh', '#minimizeButton': 'Minimize', '#closeButton': 'Close',
    '#settingsButton': 'Settings', '#drawerClose': 'Close' };
  for (const [selector, title] of Object.entries(tooltips)) {
    assert.equal(await page.locator(selector).getAttribute('title'), title, selector);
  }

  assert.equal(await ui.className('#dot'), 'dot');
  assert.equal(await page.locator('#play').isDisabled(), true);
  assert.equal(await ui.progressVisible(), true);
  assert.equal(await page.locator('#fill').evaluate(e => e.getBoundingClientRect().width), 0);
  assert.equal(await page.locator('#cards .card').count(), 0);
  assert.equal(await page.locator('#drawer').isVisible(), false);
  assert.equal(await page.locator('#settings').isVisible(), false);
  assert.equal(await page.evaluate(() => state), 'busy');

  // The three seals show the logo the host filled in.
  const logos = await page.locator('img').evaluateAll(imgs => imgs.map(i => [i.complete, i.naturalWidth]));
  assert.deepEqual(logos, [[true, 400], [true, 400], [true, 400]]);
});

test('the layout fills the window without scrolling', async t => {
  const { page } = await openLauncher(browser, t);
  const box = s => page.locator(s).evaluate(e => {
    const r = e.getBoundingClientRect();
    return { x: r.x, y: r.y, width: r.width, height: r.height, bottom: r.bottom, right: r.right };
  });
  const doc = await page.evaluate(() => ({
    scrollW: document.documentElement.scrollWidth, scrollH: document.documentElement.scrollHeight }));
  assert.deepEqual(doc, { scrollW: 1240, scrollH: 740 });

  const bar = await box('#titlebar');
  const sidebar = await box('.sidebar');
  const hero = await box('#hero');
  const cards = await box('#cards');
  const play = await box('#play');
  const main = await box('.main');
  assert.equal(bar.height, 52);
  assert.equal(sidebar.width, 268);
  assert.equal(sidebar.y, bar.bottom);
  assert.equal(hero.height, 248);
  assert.equal(cards.height, 144);
  assert.equal(cards.y - hero.bottom, 24);
  assert.deepEqual([play.width, play.height], [180, 48]);
  assert.equal(main.bottom - 18, play.bottom, 'the play bar sits at the bottom of the main area');
});

test('the palette is declared once as custom properties', async t => {
  const { page } = await openLauncher(browser, t);
  const palette = await page.evaluate(() => {
    const s = getComputedStyle(document.documentElement);
    return ['--bg', '--accent', '--on-accent', '--err', '--ok', '--display'].map(p => s.getPropertyValue(p).trim());
  });
  assert.deepEqual(palette, ['#0e1014', '#d4a848', '#120e08', '#db625c', '#5ec782',
    '"Palatino Linotype", "Book Antiqua", Palatino, serif']);
  const play = await page.locator('#play').evaluate(e => getComputedStyle(e).backgroundColor);
  assert.equal(play, 'rgb(212, 168, 72)');
});

test('the page loads and runs nothing from anywhere else, whatever is put into it', async t => {
  const { page } = await openLauncher(browser, t);
  const asked = [];
  const serve = route => {
    asked.push(route.request().url());
    route.fulfill({ contentType: 'text/javascript', body: 'window.ran = true;' });
  };
  await page.route('http://remote.test/**', serve);
  t.after(() => page.unroute('http://remote.test/**', serve));

  const blocked = await page.evaluate(async () => {
    const seen = new Set();
    document.addEventListener('securitypolicyviolation', e => seen.add(e.effectiveDirective));
    const add = (tag, attributes) => {
      const el = document.createElement(tag);
      for (const [k, v] of Object.entries(attributes)) el.setAttribute(k, v);
      document.body.append(el);
    };
    add('script', { src: 'http://remote.test/a.js' });
    add('img', { src: 'http://remote.test/b.png' });
    add('iframe', { src: 'http://remote.test/c.html' });
    add('link', { rel: 'stylesheet', href: 'http://remote.test/d.css' });
    add('base', { href: 'http://remote.test/' });
    await fetch('http://remote.test/e.json').catch(() => {});
    await new Promise(resolve => setTimeout(resolve, 500));
    return [...seen].sort();
  });
  assert.deepEqual(asked, []);
  assert.equal(await page.evaluate(() => window.ran), undefined);
  assert.deepEqual(blocked, ['base-uri', 'connect-src', 'frame-src', 'img-src', 'script-src-elem', 'style-src-elem']);
  page.errors.length = 0;  // the blocked loads' own errors
});
