// News: the hero, the four cards, the drawer and the rendering of news text.
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { pageUrl, launchBrowser, openLauncher } = require('./lib/launcher');
const { sampleNews } = require('./lib/news');

let browser;
before(async () => { browser = await launchBrowser(); });
after(() => browser.close());

const items = count => Array.from({ length: count }, (_, i) => ({ date: `d${i}`, title: `T${i}`, body: [] }));

// What each card shows, and which item the drawer shows when the card is clicked.
function readCards(page) {
  return page.evaluate(() => [...document.querySelectorAll('#cards > button.card')].map(card => {
    card.click();
    const opened = document.getElementById('drawerTitle').textContent;
    closeNews();
    return [card.querySelector('.date').textContent, card.querySelector('.t').textContent, opened];
  }));
}

test('the cards show items 2 to 5, cycling through what there is', async t => {
  const ui = await openLauncher(browser, t);
  const cases = [
    [1, [0, 0, 0, 0]],
    [2, [1, 1, 1, 1]],
    [3, [1, 2, 1, 2]],
    [4, [1, 2, 3, 1]],
    [5, [1, 2, 3, 4]],
    [6, [1, 2, 3, 4]],
  ];
  for (const [count, shown] of cases) {
    await ui.send('setNews', items(count));
    assert.deepEqual(await readCards(ui.page), shown.map(n => [`d${n}`, `T${n}`, `T${n}`]), `${count} items`);
  }

  const backgrounds = await ui.page.locator('.card').evaluateAll(cards => cards.map(c => getComputedStyle(c).backgroundImage));
  assert.deepEqual(backgrounds, [
    'linear-gradient(160deg, rgb(90, 70, 40), rgb(28, 22, 14))',
    'linear-gradient(160deg, rgb(70, 50, 28), rgb(24, 18, 12))',
    'linear-gradient(160deg, rgb(80, 62, 36), rgb(22, 20, 16))',
    'linear-gradient(160deg, rgb(64, 48, 28), rgb(18, 16, 12))',
  ]);
});

test('the hero shows the first item and opens it', async t => {
  const ui = await openLauncher(browser, t);
  await ui.send('setNews', sampleNews);
  const hero = () => ui.page.evaluate(() => ['heroKicker', 'heroTitle', 'heroText'].map(id => document.getElementById(id).textContent));
  assert.deepEqual(await hero(), ['Latest update · 12 March', 'Patch 2.4: The Broken Shore opens',
    'The Broken Shore is open to all heroes of level 110. Read the full notes and join the event at  tonight.']);

  await ui.page.locator('#hero').click();
  await ui.page.locator('#drawer.open').waitFor();
  assert.equal(await ui.text('#drawerTitle'), 'Patch 2.4: The Broken Shore opens');
  assert.equal(await ui.text('#drawerDate'), '12 March');

  // Without a date: the kicker alone, and empty dates on the card and in the drawer.
  await ui.send('setNews', [{ title: 'Undated', body: [{ name: 'n', value: 'v' }] }]);
  assert.deepEqual(await hero(), ['Latest update', 'Undated', 'v']);
  assert.deepEqual((await readCards(ui.page))[0], ['', 'Undated', 'Undated']);
  await ui.page.evaluate(() => openNews(0));
  assert.equal(await ui.text('#drawerDate'), '');
});

test('the hero text is the plain form of the first field', async t => {
  const ui = await openLauncher(browser, t);
  const cases = [
    ['**Big** news', 'Big news'],
    ['***', '*'],
    ['See [the notes](https://x.example/n) now', 'See the notes now'],
    ['Go to https://a.example/b?c=d now', 'Go to  now'],
    ['http://a.example only', 'only'],
    ['  padded\n', 'padded'],
    ['<b>not bold</b> & more', '<b>not bold</b> & more'],
    [undefined, ''],
    [42, '42'],
  ];
  const bodies = [...cases.map(([value]) => [{ name: 'n', value }]), [], undefined, [{ name: 'only a name' }]];
  const expected = [...cases.map(c => c[1]), '', '', ''];
  const shown = await ui.page.evaluate(bodies => bodies.map(body => {
    setNews([{ title: 't', body }]);
    return document.getElementById('heroText').textContent;
  }), bodies);
  for (const [i, body] of bodies.entries()) {
    assert.equal(shown[i], expected[i], JSON.stringify(body));
  }
});

test('news that is not a list keeps what is shown, but opens nothing', async t => {
  const ui = await openLauncher(browser, t);
  await ui.send('setNews', items(3));
  for (const value of [{ title: 'x' }, null, 'news', []]) {
    await ui.send('setNews', value);
    assert.deepEqual((await readCards(ui.page)).map(c => c.slice(0, 2)),
      [['d1', 'T1'], ['d2', 'T2'], ['d1', 'T1'], ['d2', 'T2']], JSON.stringify(value));
    assert.equal(await ui.text('#heroTitle'), 'T0');
    await ui.page.locator('#hero').click();
    await ui.page.locator('.card').first().click();
    assert.equal(await ui.page.locator('#drawer').evaluate(e => e.classList.contains('open')), false);
  }
});

// The drawer body's pieces as markup, without the attributes that make links focusable.
function drawerMarkup(page) {
  return page.evaluate(() => [...document.getElementById('drawerBody').children].map(piece => {
    const copy = piece.cloneNode(true);
    for (const a of copy.querySelectorAll('a')) {
      a.removeAttribute('tabindex');
      a.removeAttribute('role');
    }
    return copy.outerHTML;
  }));
}

test('items and fields of the wrong shape show as empty text', async t => {
  const ui = await openLauncher(browser, t);
  await ui.send('setNews', [null, 7, { date: null, title: ['x'], body: 'text' }, { body: [null, { name: 5, value: null }] }]);
  assert.deepEqual((await readCards(ui.page)).map(c => c[0]), ['', '', '', '']);
  await ui.page.evaluate(() => openNews(3));
  assert.deepEqual(await drawerMarkup(ui.page), ['<p></p>', '<h3 class="semi">5</h3>', '<p></p>']);
});

test('the drawer renders each field: escaped heading, then the value with its light markup', async t => {
  const ui = await openLauncher(browser, t);
  const link = (url, label = url) => `<a data-url="${url}">${label}</a>`;
  const cases = [
    ['plain words', 'plain words'],
    ['a <script>alert(1)</script> & "q" \'s\'', 'a &lt;script&gt;alert(1)&lt;/script&gt; &amp; "q" \'s\''],
    ['<img src=x onerror=alert(1)>', '&lt;img src=x onerror=alert(1)&gt;'],
    ['**bold** and **more**', '<b>bold</b> and <b>more</b>'],
    ['**across\nlines**', '**across<br>lines**'],
    ['one\ntwo', 'one<br>two'],
    ['[notes](https://x.example/a?b=1&c=2)', link('https://x.example/a?b=1&amp;c=2', 'notes')],
    ['[**notes**](http://x.example)', link('http://x.example', '<b>notes</b>')],
    ['[notes](ftp://x.example)', '[notes](ftp://x.example)'],
    ['[notes](javascript:alert(1))', '[notes](javascript:alert(1))'],
    ['[notes](https://x.example/a b)', '[notes](' + link('https://x.example/a') + ' b)'],
    ['see https://a.example/x.', 'see ' + link('https://a.example/x.')],
    ['https://a.example first', link('https://a.example') + ' first'],
    ['(https://a.example/b) x', '(' + link('https://a.example/b') + ') x'],
    ['xhttps://a.example', 'xhttps://a.example'],
    ['at\thttp://a.example/"q"', 'at\t' + link('http://a.example/&quot;q&quot;', 'http://a.example/"q"')],
  ];
  const body = cases.map(([value], i) => ({ name: `<i>F${i}</i>`, value }));
  await ui.send('setNews', [{ title: 'All cases', body }]);
  await ui.page.evaluate(() => openNews(0));
  const expected = cases.flatMap(([, html], i) => [`<h3 class="semi">&lt;i&gt;F${i}&lt;/i&gt;</h3>`, `<p>${html}</p>`]);
  assert.deepEqual(await drawerMarkup(ui.page), expected);
});

test('news text cannot add elements or attributes of its own', async t => {
  const ui = await openLauncher(browser, t);
  const hostile = [
    // The address is a valid labelled link that holds a bare link: were it
    // written into the markup, the bare link would start inside its attribute.
    '[x](http://a(http://b/onmouseover=alert`1`//)',
    '[x](http://a(http://b/"/onmouseover=alert`1`//)',
    '**[x](http://a(http://b/x)**',
    '[a http://b/c](http://d/e)',
    '[x](http://a/&quot;onclick=alert`1`)',
    '<a data-url="javascript:alert(1)">x</a>',
  ];
  await ui.send('setNews', [{ title: 't', body: hostile.map(value => ({ name: 'n', value })) }]);
  await ui.page.evaluate(() => openNews(0));
  const found = await ui.page.evaluate(() => [...document.querySelectorAll('#drawerBody *')].map(e =>
    [e.tagName, ...[...e.attributes].map(a => a.name)].join(' ')));
  const allowed = new Set(['H3 class', 'P', 'B', 'BR', 'A data-url tabindex role']);
  assert.deepEqual(found.filter(f => !allowed.has(f)), []);
  const urls = await ui.page.locator('#drawerBody a').evaluateAll(as => as.map(a => a.getAttribute('data-url')));
  assert.ok(urls.includes('http://a(http://b/onmouseover=alert`1`//'), urls.join(' '));
  assert.ok(urls.every(u => /^https?:/.test(u)), urls.join(' '));
});

test('a click on a news link, or inside one, opens its address through openUrl', async t => {
  const ui = await openLauncher(browser, t);
  await ui.send('setNews', [{ title: 't', body: [{ value: 'Read [the **full** notes](https://x.example/n?a=1&b=2) or https://y.example/z' }] }]);
  await ui.page.locator('#hero').click();
  await ui.page.locator('#drawerBody b').click();
  await ui.page.locator('#drawerBody a', { hasText: 'https://y.example/z' }).click();
  assert.deepEqual(await ui.calls('openUrl'), [['https://x.example/n?a=1&b=2'], ['https://y.example/z']]);
  assert.ok(ui.page.url().startsWith(pageUrl), 'no navigation');
});

test('the drawer opens scrolled to the top and closes with its button', async t => {
  const ui = await openLauncher(browser, t);
  const long = { title: 'Long', body: Array.from({ length: 40 }, (_, i) => ({ name: `Field ${i}`, value: 'text '.repeat(40) })) };
  await ui.send('setNews', [long, long]);
  await ui.page.locator('#hero').click();
  await ui.page.locator('#drawerBody').evaluate(e => { e.scrollTop = 500; });
  await ui.page.locator('#drawerClose').click();
  await ui.page.locator('#drawer').waitFor({ state: 'hidden' });
  await ui.page.locator('.card').first().click();
  await ui.page.locator('#drawer.open').waitFor();
  assert.equal(await ui.page.locator('#drawerBody').evaluate(e => e.scrollTop), 0);
  assert.ok(await ui.page.locator('#drawerBody').evaluate(e => e.scrollHeight > e.clientHeight), 'the body scrolls');
});

test('news built to be slow renders at once, and the same news is not built again', async t => {
  const ui = await openLauncher(browser, t);
  // Each shape made a regular expression try every start again to the end:
  // 3 MB of them took minutes. The text is built in the page; the time covers
  // the hero and the cards laid out, and the drawer's markup. Plain letters of
  // the same size are the yardstick: under a second, or at most three times
  // theirs when the machine is busy.
  const render = shape => ui.page.evaluate(shape => {
    const value = shape.repeat(Math.ceil(3e6 / shape.length));
    const start = performance.now();
    setNews([{ date: value, title: value, body: [{ name: 'n', value }] }, { date: value, title: value }]);
    void document.getElementById('cards').offsetHeight;
    md(value);
    return [performance.now() - start, document.getElementById('heroText').textContent];
  }, shape);
  const [plainMs] = await render('a');
  for (const shape of ['[', '[a](', '[a](http:', '[a](https:x']) {
    const [ms, hero] = await render(shape);
    assert.ok(ms < Math.max(1000, 3 * plainMs), `${JSON.stringify(shape)}: ${Math.round(ms)} ms, plain letters ${Math.round(plainMs)} ms`);
    assert.ok(hero.length > 0 && hero.length <= 1000, `${JSON.stringify(shape)}: ${hero.length} characters shown`);
  }

  // The ticker sends the news it sent before: the cards stay the very same
  // elements, and they still open their item.
  const sent = items(3);
  await ui.send('setNews', sent);
  await ui.page.evaluate(() => { window.firstCard = document.querySelector('.card'); });
  await ui.send('setNews', null);
  await ui.send('setNews', sent);
  assert.equal(await ui.page.evaluate(() => document.querySelector('.card') === window.firstCard), true);
  assert.deepEqual(await readCards(ui.page), [1, 2, 1, 2].map(n => [`d${n}`, `T${n}`, `T${n}`]));
  await ui.send('setNews', [...sent, { title: 'new' }]);
  assert.equal(await ui.page.evaluate(() => document.querySelector('.card') === window.firstCard), false);
});
