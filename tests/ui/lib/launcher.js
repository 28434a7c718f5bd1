// Opens ui/launcher.html in Debian's chromium the way the launcher's web view
// does: the logo placeholders filled with a data URI of ui/logo.jpg, and the
// host functions defined as globals before the page's script runs.
'use strict';

const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { chromium } = require('playwright-core');

const repo = path.resolve(__dirname, '..', '..', '..');
const pagePath = path.join(repo, 'ui', 'launcher.html');
const logoPath = path.join(repo, 'ui', 'logo.jpg');
const pageUrl = 'http://launcher.test/';

const hostFunctions = ['drag', 'minimize', 'quit', 'openUrl', 'refresh', 'play', 'getFolder', 'setFolder', 'restoreClient',
  'getDownloadLimit', 'setDownloadLimit', 'repair', 'getChannel', 'setChannel', 'pause', 'resume',
  'chooseFolder', 'checkFolder', 'openLogFolder'];

const defaultAnswers = {
  getFolder: 'C:\\Games\\World of Warcraft',
  setFolder: '',
  restoreClient: '',
  getDownloadLimit: '',
  setDownloadLimit: '',
  getChannel: '',
  setChannel: '',
};

function pageText() {
  return fs.readFileSync(pagePath, 'utf8');
}

function logoDataUri() {
  return 'data:image/jpeg;base64,' + fs.readFileSync(logoPath).toString('base64');
}

// Runs in the page before its own script. Every call is recorded with its
// arguments as the host would receive them (through JSON). The answers come
// with the page's address; an answer is a value, or "hold": the promise stays
// pending until the test releases it.
function fakeHost(names) {
  const given = new URLSearchParams(location.search).get('answers');
  const host = { calls: [], answers: given ? JSON.parse(given) : {}, held: {} };
  window.__host = host;
  for (const name of names) {
    window[name] = (...args) => {
      host.calls.push({ name, args: JSON.parse(JSON.stringify(args)) });
      const answer = name in host.answers ? host.answers[name] : null;
      if (answer === 'hold') {
        return new Promise(resolve => { (host.held[name] = host.held[name] || []).push(resolve); });
      }
      return Promise.resolve(answer);
    };
  }
}

// One browser per test file, with a fresh profile.
async function launchBrowser() {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'yarrowdune-ui-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    headless: true,
    viewport: { width: 1240, height: 740 },
    deviceScaleFactor: 1,
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  const close = async () => {
    await context.close();
    fs.rmSync(profile, { recursive: true, force: true });
  };
  return { context, close, shared: null };
}

async function newPage(browser) {
  const page = await browser.context.newPage();
  const html = pageText().replaceAll('LOGO_DATA_URI', logoDataUri());
  await page.route(url => url.href.startsWith(pageUrl),
    route => route.fulfill({ contentType: 'text/html; charset=utf-8', body: html }));
  await page.addInitScript(fakeHost, hostFunctions);
  page.errors = [];
  page.on('pageerror', e => page.errors.push(e));
  return page;
}

// The launcher page, freshly loaded for test t. Options: answers (the host's
// answers by function name), clock (a page of its own whose timers run only
// when the test runs Playwright's clock). Other tests reload one shared page,
// which is several times quicker than opening a new one.
async function openLauncher(browser, t, { answers = {}, clock = false } = {}) {
  let page;
  if (clock) {
    page = await newPage(browser);
    t.after(() => page.close());
    await page.clock.install({ time: 0 });
    await page.clock.pauseAt(1000);
  } else {
    page = browser.shared = browser.shared || await newPage(browser);
    page.removeAllListeners('dialog');
  }
  page.errors.length = 0;
  const query = '?answers=' + encodeURIComponent(JSON.stringify({ ...defaultAnswers, ...answers }));
  await page.goto(pageUrl + query);
  t.after(() => {
    if (page.errors.length) throw new Error('page script error: ' + page.errors.map(e => e.message).join('; '));
  });
  return new Launcher(page);
}

class Launcher {
  constructor(page) {
    this.page = page;
  }

  // Calls a page function exactly as the host does: its name followed by the
  // arguments as JSON, evaluated as script.
  async send(fn, ...args) {
    await this.page.evaluate(`${fn}(${args.map(a => JSON.stringify(a)).join(',')})`);
  }

  async calls(name) {
    const calls = await this.page.evaluate(() => window.__host.calls);
    return name ? calls.filter(c => c.name === name).map(c => c.args) : calls;
  }

  // The calls recorded so far, forgotten once returned.
  async take() {
    return this.page.evaluate(() => window.__host.calls.splice(0));
  }

  async answer(name, value) {
    await this.page.evaluate(([n, v]) => { window.__host.answers[n] = v; }, [name, value]);
  }

  // Fulfils the oldest held call of name with value.
  async release(name, value) {
    await this.page.waitForFunction(n => (window.__host.held[n] || []).length > 0, name);
    await this.page.evaluate(([n, v]) => window.__host.held[n].shift()(v), [name, value]);
  }

  // The page's visible state in one round trip.
  async snapshot() {
    return this.page.evaluate(() => {
      const $ = id => document.getElementById(id);
      return {
        state,
        status: $('status').textContent,
        statusClass: $('status').className,
        progress: getComputedStyle($('barRow')).visibility === 'visible',
        fill: $('fill').style.width,
        pct: $('pct').textContent,
        play: $('play').textContent,
        playEnabled: !$('play').disabled,
        realm: $('realm').textContent,
        dot: $('dot').className,
      };
    });
  }

  // Asserts the snapshot's members named in expected.
  async expect(expected, message) {
    const all = await this.snapshot();
    const picked = Object.fromEntries(Object.keys(expected).map(k => [k, all[k]]));
    assert.deepEqual(picked, expected, message);
  }

  async text(selector) {
    return this.page.locator(selector).textContent();
  }

  async className(selector) {
    return this.page.locator(selector).getAttribute('class');
  }

  async progressVisible() {
    return this.page.locator('#barRow').evaluate(e => getComputedStyle(e).visibility === 'visible');
  }

  async focusedId() {
    return this.page.evaluate(() => document.activeElement && document.activeElement.id);
  }

  // Waits until the page's transitions (drawer slide, bar fill) have finished.
  async settled() {
    await this.page.waitForFunction(() => document.getAnimations().length === 0);
  }
}

module.exports = { repo, pageUrl, pageText, logoPath, launchBrowser, openLauncher };
