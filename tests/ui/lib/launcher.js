// Opens ui/launcher.html in Debian's chromium the way the launcher's web view
// does: the logo placeholders filled with a data URI of ui/logo.jpg, and the
// nine host functions defined as globals before the page's script runs.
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

const hostFunctions = ['drag', 'minimize', 'quit', 'openUrl', 'refresh', 'play', 'getFolder', 'setFolder', 'restoreClient'];

const defaultAnswers = {
  getFolder: 'C:\\Games\\World of Warcraft',
  setFolder: '',
  restoreClient: '',
};

function pageText() {
  return fs.readFileSync(pagePath, 'utf8');
}

function logoDataUri() {
  return 'data:image/jpeg;base64,' + fs.readFileSync(logoPath).toString('base64');
}

// Runs in the page before its own script. Every call is recorded with its
// arguments as the host would receive them (through JSON). A function's answer
// is a value, or "hold": the promise stays pending until the test releases it.
function fakeHost({ names, answers }) {
  const host = { calls: [], answers, held: {} };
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
  return { context, close };
}

// A fresh launcher page in the shared browser, closed when test t ends.
// Options: answers (host answers by function name), clock (install Playwright's
// clock before the page loads, for the page's own timers).
async function openLauncher(browser, t, { answers = {}, clock = false } = {}) {
  const page = await browser.context.newPage();
  t.after(() => page.close());
  const html = pageText().replaceAll('LOGO_DATA_URI', logoDataUri());
  await page.route(pageUrl, route => route.fulfill({ contentType: 'text/html; charset=utf-8', body: html }));
  await page.addInitScript(fakeHost, { names: hostFunctions, answers: { ...defaultAnswers, ...answers } });
  if (clock) {
    // Page time then moves only when the test runs the clock.
    await page.clock.install({ time: 0 });
    await page.clock.pauseAt(1000);
  }
  const errors = [];
  page.on('pageerror', e => errors.push(e));
  await page.goto(pageUrl);
  t.after(() => {
    if (errors.length) throw new Error('page script error: ' + errors.map(e => e.message).join('; '));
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

module.exports = { repo, pageText, logoPath, launchBrowser, openLauncher };
