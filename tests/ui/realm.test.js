// The realm row in the sidebar: its text and its dot for any status document.
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { launchBrowser, openLauncher } = require('./lib/launcher');

let browser;
before(async () => { browser = await launchBrowser(); });
after(() => browser.close());

const online = 'dot on';
const offline = 'dot off';

test('setRealm shows the text and the dot that the status document calls for', async t => {
  const ui = await openLauncher(browser, t);
  const cases = [
    [{ online: true, players: 1 }, 'Realm online · 1 player', online],
    [{ online: true, players: 0 }, 'Realm online · 0 players', online],
    [{ online: true, players: '1' }, 'Realm online · 1 players', online],
    [{ online: true, players: 1287, text: 'Up' }, 'Realm online · 1287 players', online],
    [{ online: true, players: null, text: 'Up and running' }, 'Up and running', online],
    [{ online: true, text: '' }, 'Realm online', online],
    [{ online: true, text: 7 }, 'Realm online', online],
    [{ online: 1 }, 'Realm online', online],
    [{ online: false, players: 12, text: 'Maintenance until 18:00' }, 'Maintenance until 18:00', offline],
    [{ online: false, players: 12 }, 'Realm offline', offline],
    [{ online: false, text: 'Realm offline' }, 'Realm offline', offline],
    [{ text: 'Hello' }, 'Hello', offline],
    [{ online: true, text: '<img src=x onerror=alert(1)>' }, '<img src=x onerror=alert(1)>', online],
    [null, 'Realm offline', offline],
    [3, 'Realm offline', offline],
    ['online', 'Realm offline', offline],
    [[true], 'Realm offline', offline],
  ];
  const shown = await ui.page.evaluate(statuses => statuses.map(status => {
    setRealm(status);
    return [document.getElementById('realm').textContent, document.getElementById('dot').className];
  }), cases.map(c => c[0]));
  for (const [i, [status, realm, dot]] of cases.entries()) {
    assert.deepEqual(shown[i], [realm, dot], JSON.stringify(status));
  }
  await ui.expect({ state: 'busy', status: 'Starting...' }, 'the realm never touches the update state');
});
