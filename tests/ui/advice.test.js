// The plain-words line beside an error and the page's own retry after a
// server that did not answer.
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { launchBrowser, openLauncher } = require('./lib/launcher');

let browser;
before(async () => { browser = await launchBrowser(); });
after(() => browser.close());

const down = 'cannot download /launcher/manifest.json: Connection refused (is the server up?)';
const words = 'patch.example.org does not answer: either the realm\'s server or your internet connection is down.';

test('the plain-words line stands under the error text, which stays as the host sent it', async t => {
  const ui = await openLauncher(browser, t);
  await ui.send('setError', down);
  await ui.send('setAdvice', words, false);
  await ui.expect({ status: down, statusClass: 'status err', play: 'Retry' });
  assert.equal(await ui.text('#advice'), words);
  assert.equal(await ui.text('#countdown'), '', 'no retry of its own');
  // Text, not markup; and gone with the next check, success or error.
  await ui.send('setAdvice', '<b>x</b>', false);
  assert.equal(await ui.text('#advice'), '<b>x</b>');
  for (const next of [['setBusy'], ['setError', 'another'], ['setReady']]) {
    await ui.send('setAdvice', words, false);
    await ui.send(...next);
    assert.equal(await ui.text('#advice'), '', next[0]);
  }
});

test('after a server that did not answer the page retries by itself at 30 s, then 1, 2 and 5 min', async t => {
  const ui = await openLauncher(browser, t, { clock: true });
  // One failed check: the error, then its line with the retry.
  const fail = async () => {
    await ui.send('setBusy');
    await ui.send('setError', down);
    await ui.send('setAdvice', words, true);
  };
  const refreshes = async () => (await ui.calls('refresh')).length;
  const waits = [];
  for (let i = 0; i < 5; i++) {
    await fail();
    const shown = await ui.text('#countdown');
    const before = await refreshes();
    let seconds = 0;
    while ((await refreshes()) === before && seconds < 400) {
      await ui.page.clock.runFor(1000);
      seconds++;
    }
    waits.push([shown, seconds]);
  }
  assert.deepEqual(waits, [['Retrying in 0:30', 30], ['Retrying in 1:00', 60], ['Retrying in 2:00', 120],
    ['Retrying in 5:00', 300], ['Retrying in 5:00', 300]]);

  // The countdown counts down, and a press of Retry meanwhile ends it: the
  // check it starts clears the countdown, so no second refresh follows.
  await fail();
  await ui.page.clock.runFor(7000);
  assert.equal(await ui.text('#countdown'), 'Retrying in 4:53');
  const before = await refreshes();
  await ui.page.locator('#play').click();
  await ui.send('setBusy');
  assert.equal(await ui.text('#countdown'), '');
  await ui.page.clock.runFor(400000);
  assert.equal(await refreshes(), before + 1, 'the press alone');

  // A successful check starts the waits again from 30 s.
  await ui.send('setReady');
  await fail();
  assert.equal(await ui.text('#countdown'), 'Retrying in 0:30');
});
