'use strict';
// The Store tab: cards, install badges, buying into the library, prewarm requests.

const { test } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./lib/harness');

const fixture = h.suiteFixture();

const item = (id, extra = {}) => ({ id, title: id.toUpperCase(), tagline: `about ${id}`, price: '$1', emoji: '🎲', color: '#55a0ff', ...extra });

const STORE = [
  item('jumpy', { price: 'Free' }),
  item('bundled-owned-not'),
  item('space-race'),
  item('duck-game'),
  item('mystery'),
  item('<b>evil</b>', { title: '<img src=x onerror="window.__pwned=1">', tagline: '<script>window.__pwned=2</script>', price: '<i>0</i>', emoji: '<u>e</u>' }),
];
const STATUS = [
  { id: 'jumpy', title: 'Jumpy', status: 'bundled' },
  { id: 'bundled-owned-not', title: 'B', status: 'bundled' },
  { id: 'space-race', title: 'Space', status: 'installed' },
  { id: 'duck-game', title: 'Duck', status: 'ready_to_prewarm' },
  { id: '<b>evil</b>', title: 'E', status: 'something_new' },
];

async function withStore(configure, body) {
  const api = new h.FakeApi();
  api.store = STORE;
  api.installStatus = STATUS;
  api.profile = { id: 'p', username: 'Zed', color: '#55a0ff', avatar: '', owned_games: ['jumpy', 'space-race'] };
  configure(api);
  await h.withPage(fixture, {}, async (opened) => {
    await h.waitIdle(opened.page);
    // The store is drawn once at start-up, when the profile has loaded and the first join is asked for.
    await opened.api.waitFor((a) => a.of('GET /api/store').length === 1 && a.of('GET /api/installer/status').length === 1, 'the store render');
    await opened.page.click('#tab-btn-store');
    await body(opened);
  }, api);
}

// What each card shows, by game id: [title, tagline, install row, price, price-row right side].
const cards = (page) => page.evaluate(() => Object.fromEntries(
  [...document.querySelectorAll('#store-container .store-card')].map((c) => [c.dataset.gameId, [
    c.querySelector('.store-title').textContent,
    c.querySelector('.store-tagline').textContent,
    c.querySelector('.store-install').textContent,
    c.querySelector('.store-price').textContent,
    c.querySelector('.store-price-row > :last-child').textContent,
  ]])));

// A render replaces the grid; this waits until the cards show what `want` says for `id`.
async function waitForCard(page, id, column, want) {
  await page.waitForFunction(([gid, col, text]) => {
    const card = [...document.querySelectorAll('#store-container .store-card')].find((c) => c.dataset.gameId === gid);
    const parts = card && [card.querySelector('.store-install'), card.querySelector('.store-price-row > :last-child')];
    return parts && parts[col].textContent === text;
  }, [id, column, want]);
}

test('cards show install state and ownership, and every value as text', async () => {
  await withStore(() => {}, async ({ page, api }) => {
    await page.waitForSelector('.store-card');
    assert.deepEqual(await cards(page), {
      jumpy: ['JUMPY', 'about jumpy', 'BUNDLED IN REPO', 'Free', 'IN LIBRARY'],
      'bundled-owned-not': ['BUNDLED-OWNED-NOT', 'about bundled-owned-not', 'BUNDLED IN REPO', '$1', 'Buy Game'],
      'space-race': ['SPACE-RACE', 'about space-race', 'INSTALLED', '$1', 'IN LIBRARY'],
      'duck-game': ['DUCK-GAME', 'about duck-game', '⚡ Prewarm', '$1', 'Buy Game'],
      mystery: ['MYSTERY', 'about mystery', '⚡ Prewarm', '$1', 'Buy Game'],
      '<b>evil</b>': ['<img src=x onerror="window.__pwned=1">', '<script>window.__pwned=2</script>', '⚡ Prewarm', '<i>0</i>', 'Buy Game'],
    });
    assert.deepEqual(await page.evaluate(() => [
      window.__pwned, document.querySelectorAll('#store-container img, #store-container script, #store-container b, #store-container i, #store-container u').length,
      document.querySelector('.store-card .store-emoji').style.borderColor,
    ]), [undefined, 0, 'rgb(85, 160, 255)']);
    // Both lists are asked for at every render; start-up renders once.
    assert.equal(api.of('GET /api/store').length, 1);
    assert.equal(api.of('GET /api/installer/status').length, 1);
  });
});

test('buying turns the button into IN LIBRARY and adds the library pill', async () => {
  await withStore(() => {}, async ({ page, api }) => {
    await page.waitForSelector('.store-card');
    await page.click('button[aria-label="Buy Game DUCK-GAME"]');
    await waitForCard(page, 'duck-game', 1, 'IN LIBRARY');
    const [buy] = api.of('POST /api/profiles/:id/buy');
    assert.equal(buy.path, `/api/profiles/${await page.evaluate(() => profileId)}/buy`);
    assert.equal(buy.raw, '{"game_id":"duck-game"}');
    assert.equal(buy.headers['content-type'], 'application/json');
    assert.deepEqual(await page.evaluate(() => window.userLibrary), ['jumpy', 'space-race', 'duck-game']);
    await page.click('#tab-btn-session');
    assert.deepEqual(await page.$$eval('#shared-library-list .pill', (p) => p.map((x) => x.textContent)),
      ['🎮 jumpy', '🎮 space-race', '🎮 duck-game']);
    // A purchase does not save the profile by itself; the next save carries the new library.
    const saves = api.saves().length;
    await page.click('#tab-btn-character');
    await page.click('#name-dice');
    await api.waitFor((a) => a.saves().length === saves + 1, 'the next save');
    assert.deepEqual(api.lastSaved().owned_games, ['jumpy', 'space-race', 'duck-game']);
  });
});

test('a game the guest owns never shows "Buy Game", however late the profile arrives', async () => {
  const profileLate = h.deferred();
  await withStore((api) => {
    const answer = api.handlers['GET /api/profiles/:id'];
    api.handlers['GET /api/profiles/:id'] = async (req) => { await profileLate.promise; return answer(req); };
    // The store would answer at once; the profile, with the library, comes late.
    setTimeout(profileLate.resolve, 300);
  }, async ({ page }) => {
    await waitForCard(page, 'space-race', 1, 'IN LIBRARY');
    assert.deepEqual(Object.values(await cards(page)).map((c) => c[4]),
      ['IN LIBRARY', 'Buy Game', 'IN LIBRARY', 'Buy Game', 'Buy Game', 'Buy Game']);
  });
});

test('refused or failed purchases and prewarms change nothing and say so', async () => {
  const cases = [
    { name: 'buy 404', button: 'Buy Game DUCK-GAME', route: 'POST /api/profiles/:id/buy', reply: { status: 404, body: '' },
      note: "Couldn't buy this game. Try again in a moment.", chip: "Couldn't buy DUCK-GAME" },
    { name: 'buy offline', button: 'Buy Game DUCK-GAME', route: 'POST /api/profiles/:id/buy', reply: { abort: true },
      note: "Couldn't buy this game. Try again in a moment.", chip: "Couldn't buy DUCK-GAME" },
    { name: 'prewarm 500', button: '⚡ Prewarm DUCK-GAME', route: 'POST /api/installer/install', reply: { status: 500, body: '' },
      note: "Couldn't ask the host to prewarm this game.", chip: "Couldn't prewarm DUCK-GAME" },
    { name: 'prewarm offline', button: '⚡ Prewarm DUCK-GAME', route: 'POST /api/installer/install', reply: { abort: true },
      note: "Couldn't ask the host to prewarm this game.", chip: "Couldn't prewarm DUCK-GAME" },
  ];
  const note = (page) => page.evaluate(() => [...document.querySelectorAll('.card-note')].map((n) => [n.closest('.store-card').dataset.gameId, n.textContent]));
  for (const c of cases) {
    await withStore((api) => { api.handlers[c.route] = () => c.reply; }, async ({ page, api }) => {
      await page.waitForSelector('.store-card');
      const before = await cards(page);
      await page.click(`button[aria-label="${c.button}"]`);
      await api.waitFor((a) => a.of(c.route).length === 1, c.name);
      await page.evaluate(() => new Promise((r) => setTimeout(r, 100)));
      assert.deepEqual(await cards(page), before, c.name);
      assert.equal(api.of('GET /api/store').length, 1, `${c.name}: no new render`);
      assert.deepEqual(page.dialogs, [], `${c.name}: no alert`);
      assert.deepEqual(await page.evaluate(() => window.userLibrary), ['jumpy', 'space-race']);
      // Shown on the card and in the chip, whose "Try again" sends the request once more.
      assert.deepEqual(await note(page), [['duck-game', c.note]], c.name);
      assert.deepEqual(await h.chipState(page), { text: c.chip, color: h.AMBER, retry: true }, c.name);
      await page.click('#status-chip-retry');
      await api.waitFor((a) => a.of(c.route).length === 2, `${c.name}: tried again`);
    });
  }
});

test('prewarm names the game on its card, with no alert, and leaves the card as it was', async () => {
  await withStore(() => {}, async ({ page, api }) => {
    await page.waitForSelector('.store-card');
    const before = await cards(page);
    await page.click('button[aria-label="⚡ Prewarm DUCK-GAME"]');
    await api.waitFor((a) => a.of('GET /api/store').length === 2, 'the render after the prewarm');
    await api.waitFor((a) => a.of('GET /api/installer/status').length === 2, 'the status after the prewarm');
    assert.deepEqual(page.dialogs, []);
    assert.equal(api.of('POST /api/installer/install')[0].raw, '{"game_id":"duck-game"}');
    await page.waitForFunction(() => document.querySelectorAll('.store-card').length === 6);
    assert.deepEqual(await cards(page), before);
    assert.equal(await page.textContent('.store-card[data-game-id="duck-game"] .card-note'), '⚡ Background prewarm / install queued for duck-game');
    assert.equal((await h.chipState(page)).text, '⚡ Prewarm queued');
  });
});

test('store and status failures', async () => {
  const cases = [
    // The status list is refused: every game offers a prewarm.
    { name: 'status 500', status: { status: 500, body: 'x' }, installRows: ['⚡ Prewarm'] },
    // The store reply is not JSON, or the store is unreachable: nothing is drawn.
    { name: 'store not JSON', store: { status: 200, body: '<html>' }, cards: 0 },
    { name: 'store offline', store: { abort: true }, cards: 0 },
    { name: 'status offline', status: { abort: true }, cards: 0 },
    // The store reply is parsed whatever its status.
    { name: 'store 500 with JSON', store: { status: 500, json: [item('late')] }, cards: 1 },
  ];
  for (const c of cases) {
    await withStore((api) => {
      if (c.store) api.handlers['GET /api/store'] = () => c.store;
      if (c.status) api.handlers['GET /api/installer/status'] = () => c.status;
    }, async ({ page, api }) => {
      await api.waitFor((a) => a.of('GET /api/store').length === 1 && a.of('GET /api/installer/status').length === 1, c.name);
      await page.evaluate(() => new Promise((r) => setTimeout(r, 100)));
      const shown = await cards(page);
      if (c.installRows) {
        assert.equal(Object.keys(shown).length, STORE.length, c.name);
        assert.deepEqual([...new Set(Object.values(shown).map((v) => v[2]))], c.installRows, c.name);
      } else {
        assert.equal(Object.keys(shown).length, c.cards, c.name);
      }
    });
  }
});

test('the store grid fits a phone: one column of full-width cards', async () => {
  await withStore(() => {}, async ({ page }) => {
    await page.waitForSelector('.store-card');
    const widths = await page.$$eval('.store-card', (cs) => cs.map((c) => Math.round(c.getBoundingClientRect().width)));
    assert.ok(widths.every((w) => w === widths[0] && w >= 240 && w <= 390), String(widths));
    const lefts = await page.$$eval('.store-card', (cs) => new Set(cs.map((c) => c.getBoundingClientRect().left)).size);
    assert.equal(lefts, 1);
  });
});
