'use strict';
// Identity, profile load, automatic save-and-join, status line and banners.

const { test } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./lib/harness');

const fixture = h.suiteFixture();

const FUN_NAMES = ['Falcon', 'Panda', 'Mango', 'Rocket', 'Disco', 'Waffle', 'Ninja', 'Pickle', 'Comet', 'Biscuit', 'Tiger', 'Noodle'];
const CHARACTER_COLORS = ['#ff5555', '#ff8f3f', '#ffc94a', '#7ddf64', '#3fd0c9', '#55a0ff', '#8b7bff', '#c792ea', '#ff7ab8', '#b0764a', '#9aa5b1', '#4a5568'];
const { GREEN, AMBER, RED, GREY } = h;

const withPage = (options, body, api) => h.withPage(fixture, options, body, api);

test('a first visit creates a profile id, stores it and reuses it on the next visit', async () => {
  await withPage({}, async ({ page, api }) => {
    await h.waitIdle(page);
    const id = await page.evaluate(() => localStorage.getItem('tovaro_profile_id'));
    assert.match(id, /^prof_[0-9a-z]{1,9}$/);
    assert.equal(await page.evaluate(() => profileId), id);
    assert.deepEqual(api.of('GET /api/profiles/:id').map((r) => r.path), [`/api/profiles/${id}`]);

    await page.reload({ waitUntil: 'load' });
    await h.waitIdle(page);
    assert.equal(await page.evaluate(() => profileId), id);
    assert.deepEqual(api.of('GET /api/profiles/:id').map((r) => r.path), [`/api/profiles/${id}`, `/api/profiles/${id}`]);
    assert.ok(api.saves().every((r) => r.json.id === id));
  });
});

test('the first save comes 400 ms after start-up, with the exact body, then joins', async () => {
  await withPage({ clock: true }, async ({ page, api }) => {
    // The face is open and the quiet-time timer is running.
    await page.waitForFunction(() => typeof currentArtworkId === 'string' && saveTimer !== null);
    assert.equal((await h.statusLine(page)).text, 'Saving…');
    assert.equal((await h.statusLine(page)).color, GREY);
    assert.deepEqual(await h.chipState(page), { text: 'Saving…', color: GREY, retry: false });
    await page.clock.runFor(399);
    assert.equal(await page.evaluate(() => saveTimer !== null && !savingNow), true, 'saved before 400 ms');
    assert.equal(api.saves().length, 0);
    await page.clock.runFor(1);
    await api.waitFor((a) => a.joins().length === 1, 'the join');
    await h.waitForStatus(page, '✓ Joined the party');
    assert.equal((await h.statusLine(page)).color, GREEN);
    assert.deepEqual(await h.chipState(page), { text: "✓ You're in the party", color: GREEN, retry: false });

    const [save] = api.saves();
    assert.equal(save.headers['content-type'], 'application/json');
    assert.deepEqual(Object.keys(save.json), ['id', 'username', 'color', 'avatar', 'owned_games']);
    const state = await page.evaluate(() => ({
      id: profileId, name: document.getElementById('player-name').value, color: characterColor,
      avatar: encodeAvatar(gridData), storedColor: localStorage.getItem('tovaro_character_color'),
    }));
    assert.deepEqual(save.json, { id: state.id, username: state.name, color: state.color, avatar: state.avatar, owned_games: ['jumpy'] });
    assert.ok(FUN_NAMES.includes(state.name), `random name ${state.name}`);
    assert.ok(CHARACTER_COLORS.includes(state.color));
    const px = JSON.parse(state.avatar).px;
    assert.equal(px.length, 256);
    assert.ok(px.some((c) => c !== null), 'a ready-made face, not an empty one');

    const [join] = api.joins();
    assert.equal(join.path, `/api/profiles/${state.id}/join`);
    assert.equal(join.headers['content-type'], 'application/json');
    assert.equal(join.raw, '{"daemon_addr":"127.0.0.1:7912","claim":null,"seat":null}');
    assert.equal(await page.evaluate(() => localStorage.getItem('tovaro_bound_player')), h.PLAYER_ID);

    // From now on the bound player is the claim, and success reads as a sync.
    await page.fill('#player-name', 'Zed');
    await page.clock.runFor(400);
    await api.waitFor((a) => a.joins().length === 2, 'the second join');
    await h.waitForStatus(page, '✓ Synced to your character');
    assert.deepEqual(await h.chipState(page), { text: '✓ Saved to your character', color: GREEN, retry: false });
    assert.equal(api.saves()[1].json.username, 'Zed');
    assert.equal(api.joins()[1].json.claim, h.PLAYER_ID);
  });
});

// A scripted API whose profile load answers only once `profileLate` is resolved.
function apiWithLateProfile() {
  const api = new h.FakeApi();
  const profileLate = h.deferred();
  const answer = api.handlers['GET /api/profiles/:id'];
  api.handlers['GET /api/profiles/:id'] = async (req) => { await profileLate.promise; return answer(req); };
  return { api, profileLate };
}

test('the first quiet time runs from the page start: a late profile is saved at once, and the rest waits for the join', async () => {
  const { api, profileLate } = apiWithLateProfile();
  await withPage({ clock: true }, async ({ page }) => {
    await page.clock.runFor(1000);
    assert.deepEqual(api.requests.map((r) => r.key), ['GET /api/profiles/:id'], 'nothing before the face is open');
    profileLate.resolve();
    // The quiet time has run out: the first face is saved as soon as it is open.
    await api.waitFor((a) => a.joins().length === 1, 'the join');
    await h.waitIdle(page);
    const keys = api.requests.map((r) => r.key);
    assert.deepEqual(keys.slice(0, 3), ['GET /api/profiles/:id', 'POST /api/profiles', 'POST /api/profiles/:id/join']);
    // Store, QR code and web fonts come once the join has been asked for.
    await api.waitFor((a) => ['GET /api/store', 'GET /api/installer/status', 'GET /qr'].every((k) => a.of(k).length === 1), 'the rest');
    await api.waitFor((a) => a.fontRequests.length > 0, 'the web fonts');
    await page.clock.runFor(1000);
    assert.equal(api.saves().length, 1, 'one save');
  }, api);
});

test('a profile load that hangs leaves the editor and the store drawn 3 s after start-up', async () => {
  const { api, profileLate } = apiWithLateProfile();
  api.profile = { id: 'p', username: 'Zed', color: '#55a0ff', avatar: '', owned_games: ['jumpy', 'duck-game'] };
  const duckButton = '.store-card[data-game-id="duck-game"] .store-price-row > :last-child';
  await withPage({ clock: true }, async ({ page }) => {
    await page.clock.runFor(3100);
    await api.waitFor((a) => a.of('GET /api/store').length === 1, 'the store');
    assert.equal(await page.evaluate(() => belowFoldDrawn), true, 'grid, palette and gallery drawn');
    assert.equal(api.saves().length, 0, 'no save before the profile is known');
    await page.waitForSelector(duckButton, { state: 'attached' });
    assert.equal(await page.textContent(duckButton), 'Buy Game', 'the library is not known yet');
    profileLate.resolve();
    await api.waitFor((a) => a.joins().length === 1, 'the join');
    // The store drawn before the library was known is drawn again with it.
    await page.waitForFunction((selector) => document.querySelector(selector).textContent === 'IN LIBRARY', duckButton);
  }, api);
});

test('the join body carries claim and seat by the page address and the bound player', async () => {
  const BOUND = '11111111-2222-4333-8444-555555555555';
  const CLAIM = '99999999-8888-4777-8666-555555555555';
  const cases = [
    { path: '/mobile', claim: null, seat: null, line: '✓ Joined the party' },
    { path: '/mobile?seat=2', claim: null, seat: 2, line: '✓ Joined the party' },
    { path: '/mobile?seat=x', claim: null, seat: null, line: '✓ Joined the party' },
    { path: '/mobile?seat=', claim: null, seat: 0, line: '✓ Joined the party' },
    { path: '/mobile', bound: BOUND, claim: BOUND, seat: null, line: '✓ Synced to your character' },
    { path: `/mobile?claim=${CLAIM}&seat=1`, bound: BOUND, claim: CLAIM, seat: 1, line: '✓ Synced to your character' },
  ];
  for (const c of cases) {
    const storage = c.bound ? { tovaro_bound_player: c.bound } : undefined;
    await withPage({ path: c.path, storage }, async ({ page, api }) => {
      await api.waitFor((a) => a.joins().length === 1, 'the join');
      await h.waitForStatus(page, c.line);
      assert.deepEqual(api.joins()[0].json, { daemon_addr: '127.0.0.1:7912', claim: c.claim, seat: c.seat }, c.path);
      // A claimed player is not the bound one: the bound id stays as it was.
      assert.equal(await page.evaluate(() => localStorage.getItem('tovaro_bound_player')), c.bound ?? (c.claim ?? h.PLAYER_ID));
    });
  }
});

test('a claim from the address is sent on every save, even after a player was bound', async () => {
  const CLAIM = '99999999-8888-4777-8666-555555555555';
  const api = new h.FakeApi();
  api.handlers['POST /api/profiles/:id/join'] = () => ({ status: 200, json: { claimed: CLAIM, owned_games: [], player: 'x', player_id: h.PLAYER_ID, seat: null, status: 'claimed' } });
  await withPage({ path: `/mobile?claim=${CLAIM}` }, async ({ page }) => {
    await h.waitForStatus(page, '✓ Synced to your character');
    assert.equal(await page.evaluate(() => boundPlayerId), h.PLAYER_ID);
    await page.fill('#player-name', 'Again');
    await api.waitFor((a) => a.joins().length === 2, 'the second join');
    assert.deepEqual(api.joins().map((j) => j.json.claim), [CLAIM, CLAIM]);
  }, api);
});

test('the profile load fills name, colour, library and the first face', async () => {
  const face = Array(256).fill(null);
  face[0] = '#ff0000';
  face[255] = '#00ff00';
  const avatar = JSON.stringify({ v: 1, w: 16, h: 16, px: face });
  const cases = [
    { profile: { id: 'p', username: 'Zed', color: '#3fd0c9', avatar, owned_games: ['jumpy', 'duck-game'] },
      name: 'Zed', color: '#3fd0c9', library: ['jumpy', 'duck-game'], face },
    { profile: { id: 'p', username: '', color: '#ff8f3f', avatar: 'not json', owned_games: [] },
      randomName: true, color: '#ff8f3f', library: [] },
    { profile: null, randomName: true, library: ['jumpy'] },
    // A profile this phone saved before but the server lost comes back from what the phone
    // remembers, face included; so it does when the server cannot be asked.
    { profile: null, remembered: { username: 'Ada', color: '#c792ea', avatar, owned_games: ['jumpy', 'duck-game'] },
      name: 'Ada', color: '#c792ea', library: ['jumpy', 'duck-game'], face, saved: true },
    { offline: true, remembered: { username: 'Ada', color: '#c792ea', avatar, owned_games: ['jumpy', 'duck-game'] },
      name: 'Ada', color: '#c792ea', library: ['jumpy', 'duck-game'], face },
    // What another profile id left behind is not this profile.
    { profile: null, remembered: { username: 'Ada', color: '#c792ea', avatar, owned_games: ['space-race'] }, rememberedId: 'prof_other',
      randomName: true, library: ['jumpy'] },
    // A gallery already on the phone wins over the face stored with the profile.
    { profile: { id: 'p', username: 'Kim', color: '#3fd0c9', avatar, owned_games: ['jumpy'] },
      gallery: true, name: 'Kim', color: '#3fd0c9', library: ['jumpy'] },
  ];
  const mine = Array(256).fill('#123456');
  for (const c of cases) {
    const api = new h.FakeApi();
    api.profile = c.profile;
    if (c.offline) api.handlers['GET /api/profiles/:id'] = () => ({ abort: true });
    const storage = c.gallery
      ? { tovaro_artworks: JSON.stringify([{ id: 'art_1_a', name: 'Mine', data: mine }]), tovaro_current_artwork: 'art_1_a' }
      : c.remembered
        ? { tovaro_profile_id: 'prof_me', tovaro_saved_profile: JSON.stringify({ id: c.rememberedId || 'prof_me', ...c.remembered }) }
        : undefined;
    await withPage({ storage }, async ({ page }) => {
      await h.waitIdle(page);
      if (c.saved) {
        await api.waitFor((a) => a.joins().length === 1, 'the save that creates the profile again');
        assert.deepEqual(api.lastSaved(), { id: 'prof_me', ...c.remembered, avatar: JSON.stringify(JSON.parse(c.remembered.avatar)) });
      }
      const got = await page.evaluate(() => ({
        name: document.getElementById('player-name').value,
        color: characterColor,
        stored: localStorage.getItem('tovaro_character_color'),
        library: window.userLibrary,
        pills: [...document.querySelectorAll('#shared-library-list .pill')].map((p) => p.textContent),
        grid: gridData,
        gallery: JSON.parse(localStorage.getItem('tovaro_artworks')).map((a) => a.name),
      }));
      if (c.name) assert.equal(got.name, c.name);
      if (c.randomName) assert.ok(FUN_NAMES.includes(got.name), got.name);
      if (c.color) assert.deepEqual([got.color, got.stored], [c.color, c.color]);
      assert.deepEqual(got.library, c.library);
      assert.deepEqual(got.pills, c.library.map((id) => `🎮 ${id}`));
      if (c.face) assert.deepEqual(got.grid, c.face);
      if (c.gallery) {
        assert.deepEqual(got.grid, mine);
        assert.deepEqual(got.gallery, ['Mine']);
      } else {
        assert.deepEqual(got.gallery, ['My face']);
      }
    }, api);
  }
});

test('ten quick keystrokes give one save after the last one', async () => {
  await withPage({ clock: true }, async ({ page, api }) => {
    await page.waitForFunction(() => saveTimer !== null);
    await page.clock.runFor(400);
    await api.waitFor((a) => a.joins().length === 1, 'the first join');
    await page.waitForFunction(() => !savingNow);

    await page.fill('#player-name', '');
    await page.clock.runFor(400);
    await api.waitFor((a) => a.joins().length === 2, 'the save of the emptied name');
    await page.waitForFunction(() => !savingNow);

    await page.focus('#player-name');
    for (const ch of 'Abcdefghij') {
      await page.keyboard.type(ch);
      await page.clock.runFor(100);
    }
    assert.equal(api.saves().length, 2);
    await page.clock.runFor(300);
    await api.waitFor((a) => a.joins().length === 3, 'the save after typing');
    await page.waitForFunction(() => !savingNow && saveTimer === null);
    assert.equal(api.saves().length, 3);
    assert.equal(api.saves()[2].json.username, 'Abcdefghij');
  });
});

test('changes during a save in flight give exactly one more save with the newest state', async () => {
  const api = new h.FakeApi();
  const gate = h.deferred();
  let held = 0;
  api.handlers['POST /api/profiles'] = async (req) => {
    if (held++ === 0) await gate.promise;
    return { status: 200, json: req.json };
  };
  await withPage({}, async ({ page }) => {
    await api.waitFor((a) => a.saves().length === 1, 'the first save');
    await page.fill('#player-name', 'One');
    await page.waitForFunction(() => savePending === true);
    await page.fill('#player-name', 'Two');
    await page.waitForFunction(() => saveTimer === null && savePending === true);
    assert.equal(api.saves().length, 1, 'never two saves in flight');
    gate.resolve();
    await api.waitFor((a) => a.joins().length === 2, 'the follow-up join');
    await h.waitIdle(page);
    assert.equal(api.saves().length, 2);
    assert.equal(api.saves()[1].json.username, 'Two');
    assert.equal(await page.evaluate(() => savePending), false);
  }, api);
});

test('every failure shows its status line or banner', async () => {
  const notJson = { status: 200, body: '<html>' };
  const unreachable = { text: "Can't reach the party", color: AMBER, retry: true };
  const blocked = { text: 'Playing on another character', color: AMBER, retry: false };
  const cases = [
    { name: 'save refused', save: { status: 500, body: 'no' }, line: '⚠️ Could not save profile', color: RED, joins: 0,
      chip: { text: "Can't save your character", color: RED, retry: true } },
    { name: 'save unreachable', save: { abort: true }, line: '⚠️ Saved locally — is the daemon running?', color: AMBER, joins: 0, chip: unreachable },
    { name: 'join 502', join: { status: 502, body: '' }, line: '⚠️ Saved locally — is the daemon running?', color: AMBER, chip: unreachable },
    { name: 'join 404', join: { status: 404, body: '' }, line: '⚠️ Saved locally — is the daemon running?', color: AMBER, chip: unreachable },
    { name: 'join unreachable', join: { abort: true }, line: '⚠️ Saved locally — is the daemon running?', color: AMBER, chip: unreachable },
    { name: 'join not JSON', join: notJson, line: '⚠️ Saved locally — is the daemon running?', color: AMBER, chip: unreachable },
    { name: 'no such seat',
      join: { status: 200, json: { message: 'Nobody is on that seat any more — stand on the pad and scan again.', seat: 3, status: 'no_such_seat' } },
      line: '⚠️ Nobody is on that seat any more — stand on the pad and scan again.', color: AMBER,
      chip: { text: 'Nobody on that seat', color: AMBER, retry: false } },
    { name: 'signed in on seat 0',
      join: { status: 200, json: { message: 'x', player_id: h.PLAYER_ID, seat: 0, status: 'already_signed_in' } },
      banner: ['⚠️ You\'re already signed in', 'This phone is already playing as the character on seat 1.', 'Leave that character first, or use a different phone.'],
      chip: blocked },
    { name: 'signed in on no seat',
      join: { status: 200, json: { message: 'x', player_id: h.PLAYER_ID, seat: null, status: 'already_signed_in' } },
      banner: ['⚠️ You\'re already signed in', 'This phone is already playing as another character.', 'Leave that character first, or use a different phone.'],
      chip: blocked },
  ];
  for (const c of cases) {
    const api = new h.FakeApi();
    if (c.save) api.handlers['POST /api/profiles'] = () => c.save;
    if (c.join) api.handlers['POST /api/profiles/:id/join'] = () => c.join;
    await withPage({}, async ({ page }) => {
      await h.waitIdle(page);
      await api.waitFor((a) => a.saves().length === 1, 'the save');
      if (c.joins !== undefined) assert.equal(api.joins().length, c.joins, c.name);
      assert.deepEqual(await h.chipState(page), c.chip, `${c.name}: chip`);
      const status = await h.statusLine(page);
      const banner = await page.evaluate(() => {
        const b = document.getElementById('blocked-banner');
        return b && !b.hidden ? [...b.children].map((line) => line.textContent) : null;
      });
      if (c.banner) {
        assert.deepEqual(banner, c.banner, c.name);
        assert.equal(status.text, '', `${c.name}: status cleared`);
        assert.equal(await page.evaluate(() => document.querySelector('main').firstElementChild.id), 'blocked-banner');
      } else {
        assert.deepEqual(status, { text: c.line, color: c.color }, c.name);
        assert.equal(banner, null);
      }
      assert.equal(await page.evaluate(() => localStorage.getItem('tovaro_bound_player')), null, `${c.name}: nothing bound`);
    }, api);
  }
});

test('the blocking banner goes away with the next successful join', async () => {
  const api = new h.FakeApi();
  let blocked = true;
  api.handlers['POST /api/profiles/:id/join'] = (req) => (blocked
    ? { status: 200, json: { message: 'x', player_id: h.PLAYER_ID, seat: 2, status: 'already_signed_in' } }
    : { status: 200, json: { claimed: null, owned_games: [], player: 'x', player_id: h.PLAYER_ID, seat: null, status: 'joined' } });
  await withPage({}, async ({ page }) => {
    await page.waitForSelector('#blocked-banner', { state: 'visible' });
    assert.match(await page.textContent('#blocked-banner'), /seat 3\./);
    blocked = false;
    await page.click('#name-dice');
    await h.waitForStatus(page, '✓ Joined the party');
    assert.equal(await page.isHidden('#blocked-banner'), true);
  }, api);
});

test('the session banner shows the code from the page address', async () => {
  const cases = [
    { path: '/session/PARTY42', shown: 'PARTY42' },
    { path: '/session/%3Cb%3Ehi%3C%2Fb%3E', shown: '<b>hi</b>' },
    { path: '/session/', shown: null },
    { path: '/mobile', shown: null },
  ];
  for (const c of cases) {
    await withPage({ path: c.path }, async ({ page }) => {
      const got = await page.evaluate(() => ({
        visible: !document.getElementById('session-banner').hidden,
        code: document.getElementById('session-id-display').textContent,
        text: document.getElementById('session-banner').textContent,
        markup: document.querySelector('#session-banner b') !== null,
      }));
      if (c.shown === null) {
        assert.equal(got.visible, false, c.path);
      } else {
        assert.deepEqual(got, {
          visible: true, code: c.shown, markup: false,
          text: `📱 Scanned Game Session Code: ${c.shown} — Customize your character below and join the game!`,
        });
      }
    });
  }
});

test('the name buttons: edit selects the field, dice picks a fun name and saves', async () => {
  await withPage({}, async ({ page, api }) => {
    await h.waitIdle(page);
    await page.fill('#player-name', 'Sam');
    await h.waitIdle(page);
    await page.click('#name-edit');
    assert.deepEqual(await page.evaluate(() => {
      const f = document.getElementById('player-name');
      return [document.activeElement === f, f.selectionStart, f.selectionEnd];
    }), [true, 0, 3]);
    const before = api.saves().length;
    await page.click('#name-dice');
    await api.waitFor((a) => a.saves().length === before + 1, 'the dice save');
    assert.ok(FUN_NAMES.includes(api.lastSaved().username));
  });
});

test('the web fonts are asked for, fail, and hold nothing up', async () => {
  await withPage({}, async ({ page, api }) => {
    await h.waitForStatus(page, '✓ Joined the party');
    assert.ok(api.fontRequests.some((u) => u.includes('Outfit')), 'font stylesheet requested');
    const family = await page.evaluate(() => getComputedStyle(document.body).fontFamily);
    assert.match(family, /^"?Outfit"?, .*sans-serif/);
  });
});

test('a save the server never answers gives up after 15 s, and the next change saves again', async () => {
  const api = new h.FakeApi();
  const never = h.deferred();
  api.handlers['POST /api/profiles'] = async (req) => {
    if (api.saves().length === 1) await never.promise; // the first save hangs
    return { status: 200, json: req.json };
  };
  await withPage({ clock: true }, async ({ page }) => {
    await page.waitForFunction(() => saveTimer !== null);
    await page.clock.runFor(400);
    await api.waitFor((a) => a.saves().length === 1, 'the first save');
    await page.fill('#player-name', 'Later');
    await page.clock.runFor(400);
    await page.waitForFunction(() => savePending === true);
    await page.clock.runFor(15000);
    await api.waitFor((a) => a.saves().length === 2, 'the pending save after the timeout');
    await api.waitFor((a) => a.joins().length === 1, 'its join');
    await h.waitForStatus(page, '✓ Joined the party');
    assert.equal(api.saves()[1].json.username, 'Later');
  }, api);
  never.resolve();
});

// The last save did not get through (the daemon or the server was away). Nothing retries on a
// timer; each of these brings the guest back at once, without a reload.
test('back in without a reload: online, visible again, back from the page cache, "Try again"', async () => {
  const cases = [
    // Headless Chromium turns navigator.onLine with an emulated network but fires no event.
    { name: 'online', fire: (page) => page.evaluate(() => window.dispatchEvent(new Event('online'))) },
    { name: 'visible again', fire: (page) => page.evaluate(() => {
      Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => 'visible' });
      document.dispatchEvent(new Event('visibilitychange'));
    }) },
    { name: 'page cache', fire: (page) => page.evaluate(() => window.dispatchEvent(new PageTransitionEvent('pageshow', { persisted: true }))) },
    { name: 'Try again', fire: (page) => page.click('#status-chip-retry') },
  ];
  for (const c of cases) {
    const api = new h.FakeApi();
    let away = true;
    const join = api.handlers['POST /api/profiles/:id/join'];
    api.handlers['POST /api/profiles/:id/join'] = (req) => (away ? { abort: true } : join(req));
    await withPage({ clock: true }, async ({ page }) => {
      await page.waitForFunction(() => saveTimer !== null);
      await page.clock.runFor(400);
      await h.waitForChip(page, "Can't reach the party");
      await h.waitForStatus(page, '⚠️ Saved locally — is the daemon running?');
      await page.evaluate(() => { window.sameDocument = true; });
      // A long wait sends nothing.
      await page.clock.runFor(10 * 60 * 1000);
      assert.equal(api.saves().length, 1, `${c.name}: no save on a timer`);

      away = false;
      await c.fire(page);
      await h.waitForChip(page, "✓ You're in the party");
      await h.waitForStatus(page, '✓ Joined the party');
      assert.deepEqual([api.saves().length, api.joins().length], [2, 2], c.name);
      assert.equal(await page.evaluate(() => window.sameDocument), true, `${c.name}: no reload`);

      // Once back, the phone coming back again costs nothing.
      if (c.name !== 'Try again') {
        await c.fire(page);
        await page.clock.runFor(1000);
        assert.equal(api.saves().length, 2, `${c.name}: no save after a good one`);
      }
    }, api);
  }
});

// The routes that act on the guest's own profile; only these carry the phone's key.
const KEYED = /^(POST \/api\/profiles|POST \/api\/profiles\/[^/]+\/(join|buy|vote|leave)|GET \/api\/profiles\/[^/]+\/admission)$/;

test('the phone key is made once and sent on its own profile\'s routes only, never in an address or on the page', async () => {
  await withPage({}, async ({ page, api }) => {
    await h.waitForStatus(page, '✓ Joined the party');
    const key = await page.evaluate(() => localStorage.getItem('tovaro_profile_key'));
    assert.match(key, /^[A-Za-z0-9_-]{43}$/);
    // A purchase, a prewarm and a leave besides the load, save, join, store and QR code.
    await page.click('#tab-btn-store');
    await page.click('button[aria-label="Buy Game Duck Game"]');
    await page.click('button[aria-label="⚡ Prewarm Duck Game"]');
    await api.waitFor((a) => a.of('POST /api/profiles/:id/buy').length === 1 && a.of('POST /api/installer/install').length === 1, 'the purchase and the prewarm');
    await page.evaluate(() => leaveParty());
    await api.waitFor((a) => a.of('POST /api/profiles/:id/leave').length === 1, 'the leave');
    await page.reload({ waitUntil: 'load' });
    await h.waitForStatus(page, "✓ Saved — you're not in the party");
    assert.equal(await page.evaluate(() => localStorage.getItem('tovaro_profile_key')), key, 'the same key after a reload');

    const routes = new Set();
    for (const r of api.sent) {
      const route = `${r.method} ${new URL(r.url).pathname}`;
      routes.add(h.FakeApi.routeKey(r.method, new URL(r.url).pathname));
      assert.equal(r.headers.authorization, KEYED.test(route) ? `Bearer ${key}` : undefined, route);
      assert.ok(!r.url.includes(key), `${route}: the key is in the address`);
    }
    for (const keyed of ['POST /api/profiles', 'POST /api/profiles/:id/join', 'POST /api/profiles/:id/buy', 'POST /api/profiles/:id/leave']) {
      assert.ok(routes.has(keyed), `${keyed} was sent`);
    }
    for (const open of ['GET /api/profiles/:id', 'GET /api/store', 'POST /api/installer/install', 'GET /qr']) {
      assert.ok(routes.has(open), `${open} was sent`);
    }
    assert.ok(!(await page.content()).includes(key), 'the key is on the page');
  });
});

test('a profile id another phone holds: a new id keeps the character and saves once more, never in a loop', async () => {
  const BOUND = '11111111-2222-4333-8444-555555555555';
  const taken = { status: 403, body: 'This profile belongs to another phone.' };
  const cases = [
    { name: 'taken, then saved', refusals: [taken], saves: 2, line: '✓ Joined the party', newId: true },
    { name: 'taken twice', refusals: [taken, taken], saves: 2, line: '⚠️ Could not save profile', newId: true },
    { name: 'another refusal', refusals: [{ status: 403, body: 'Forbidden' }], saves: 1, line: '⚠️ Could not save profile', newId: false },
  ];
  for (const c of cases) {
    const api = new h.FakeApi();
    const refusals = [...c.refusals];
    const save = api.handlers['POST /api/profiles'];
    api.handlers['POST /api/profiles'] = (req) => refusals.shift() ?? save(req);
    const storage = { tovaro_profile_id: 'prof_theirs', tovaro_bound_player: BOUND, tovaro_profile_key: 'k'.repeat(43) };
    await withPage({ storage }, async ({ page }) => {
      await h.waitForStatus(page, c.line);
      await page.waitForTimeout(500);
      const saves = api.saves();
      assert.equal(saves.length, c.saves, c.name);
      const id = await page.evaluate(() => localStorage.getItem('tovaro_profile_id'));
      assert.equal(id !== 'prof_theirs', c.newId, `${c.name}: ${id}`);
      assert.equal(saves[saves.length - 1].json.id, id, c.name);
      // The same character, under this phone's own key.
      assert.deepEqual(saves.map((s) => ({ ...s.json, id: null })), Array(c.saves).fill({ ...saves[0].json, id: null }), c.name);
      assert.ok(saves.every((s) => s.headers.authorization === `Bearer ${'k'.repeat(43)}`), c.name);
      if (c.newId) {
        // The player bound to the old id is not this profile's: the join asks for a new one.
        assert.equal(await page.evaluate(() => localStorage.getItem('tovaro_bound_player')), c.line.startsWith('✓') ? h.PLAYER_ID : null, c.name);
        assert.deepEqual(api.joins().map((j) => [j.path, j.json.claim]), c.line.startsWith('✓') ? [[`/api/profiles/${id}/join`, null]] : [], c.name);
      }
    }, api);
  }
});

test('a join the host refuses: the card says so, offers no join, and later saves join no more', async () => {
  const api = new h.FakeApi();
  api.handlers['POST /api/profiles/:id/join'] = () => ({ status: 403, body: 'The host has asked you to leave this party.' });
  await withPage({ storage: { tovaro_bound_player: h.PLAYER_ID } }, async ({ page }) => {
    await h.waitForStatus(page, '⚠️ The host has asked you to leave this party.');
    assert.deepEqual(await h.chipState(page), { text: 'Asked to leave the party', color: AMBER, retry: false });
    await page.click('#tab-btn-session');
    assert.equal(await h.shownText(page, '#party-kept-out'), 'The host has asked you to leave this party.');
    assert.equal(await page.isHidden('#rejoin-btn'), true);
    assert.equal(await page.isHidden('#leave-btn'), true);
    assert.equal(await page.evaluate(() => localStorage.getItem('tovaro_bound_player')), null);
    await page.click('#tab-btn-character');
    await page.fill('#player-name', 'Still Me');
    await h.waitForStatus(page, "✓ Saved — you're not in the party");
    assert.equal(api.saves().length, 2);
    assert.equal(api.joins().length, 1);
  }, api);
});
