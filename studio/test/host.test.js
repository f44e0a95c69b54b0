'use strict';
// Who may act for a guest: each phone's key, and the host page on the host computer. The real
// tovaro-server follows the fake daemon program on 127.0.0.1:7912; both listen on fixed ports,
// and ctest runs this under the locks port7913 and port7912. Screenshots (the host page at
// 1280 × 800, a removed phone at 390 × 844) go to TOVARO_SCREENSHOT_DIR.

const path = require('node:path');
const { test } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./lib/harness');

const SERVER_BIN = process.env.TOVARO_SERVER_BIN;
const FAKE_DAEMON_BIN = process.env.TOVARO_FAKE_DAEMON_BIN;
const REPO_ROOT = path.join(__dirname, '..', '..');
const BASE = h.REAL_BASE;
const SHOT_DIR = process.env.TOVARO_SCREENSHOT_DIR || path.join(REPO_ROOT, 'build', 'studio-screenshots');
const KEPT_OUT = 'The host has asked you to leave this party.';
const TAKEN = 'This profile belongs to another phone.';

const skip = h.missingPrograms([['TOVARO_SERVER_BIN', SERVER_BIN], ['TOVARO_FAKE_DAEMON_BIN', FAKE_DAEMON_BIN]]);
const { until } = h;

// A player on a controller, on the first of four seats; phones join onto the empty ones.
const PAD = { id: 'cccccccc-0000-4000-8000-000000000003', name: 'Cleo', color: '#7ddf64' };
function padParty() {
  return {
    players: [PAD],
    seats: [
      { index: 0, occupant: { kind: 'local', player_id: PAD.id } },
      { index: 1, occupant: { kind: 'empty' } },
      { index: 2, occupant: { kind: 'empty' } },
      { index: 3, occupant: { kind: 'empty' } },
    ],
    playlist: { entries: [{ game: 'jumpy', title: 'Jumpy' }], current: 0 },
    history: [],
    vote: { open: false, positions: [] },
    library: [{ id: 'jumpy', title: 'Jumpy' }],
  };
}

const real = new h.RealParty(SERVER_BIN, FAKE_DAEMON_BIN, 'host');
const { daemon } = real;
real.hooks(skip, SHOT_DIR);

// A phone joined into the party under `name`; `me` is its player.
async function phone(name) {
  const opened = await real.open('/mobile', h.PHONE);
  const { page } = opened;
  await h.waitForStatus(page, '✓ Joined the party');
  await page.fill('#player-name', name);
  await h.waitForStatus(page, '✓ Synced to your character');
  const own = await page.evaluate(() => ({ me: boundPlayerId, id: profileId, key: localStorage.getItem('tovaro_profile_key') }));
  return { ...opened, ...own };
}

const hostPage = () => real.open('/host', { viewport: { width: 1280, height: 800 } });

// The host page's rows: name and facts (seat, phone or controller) for each player.
function hostRows(page) {
  return page.locator('#players .player').evaluateAll((rows) => rows.map((row) => ({
    id: row.dataset.player,
    name: row.querySelector('.player-name').textContent,
    facts: [...row.querySelectorAll('.fact')].map((f) => f.textContent),
  })));
}

async function waitForRows(page, count) {
  return until(`${count} players on the host page`, async () => {
    const rows = await hostRows(page);
    return rows.length === count && rows.every((r) => r.facts.length === 2) && rows;
  });
}

const shot = (page, name) => page.screenshot({ path: path.join(SHOT_DIR, `host-${name}.png`) });
const text = h.shownText;
const post = (url, body, key) => fetch(`${BASE}${url}`, {
  method: 'POST',
  headers: { 'Content-Type': 'application/json', ...(key ? { Authorization: `Bearer ${key}` } : {}) },
  body: JSON.stringify(body),
});

test('two phones and a controller: neither phone can act for the other, and the host removes them', { skip, timeout: 180000 }, async () => {
  daemon.setParty(padParty());
  const opened = [];
  try {
    const ana = await phone('Ana');
    opened.push(ana);
    const ben = await phone('Ben');
    opened.push(ben);
    await ben.page.click('#tab-btn-session');

    // Neither phone disturbs the other: each name reached its own player, and Ben's key (or
    // none) cannot save over, leave or join as Ana's profile.
    const names = await until('both names at the daemon', () => {
      const renamed = new Map(daemon.of('rename_player').map((f) => [f.player_id, f.name]));
      return renamed.get(ana.me) === 'Ana' && renamed.get(ben.me) === 'Ben' && renamed;
    });
    assert.equal(names.size, 2);
    const frames = daemon.frames.length;
    for (const key of [ben.key, undefined]) {
      for (const [url, body] of [
        ['/api/profiles', { id: ana.id, username: 'Mallory', color: '#000000', avatar: '', owned_games: [] }],
        [`/api/profiles/${ana.id}/leave`, {}],
        [`/api/profiles/${ana.id}/join`, {}],
      ]) {
        const res = await post(url, body, key);
        assert.deepEqual([res.status, (await res.text()).trim()], [403, TAKEN], `${url} with ${key ? "another phone's key" : 'no key'}`);
      }
    }
    assert.equal((await (await fetch(`${BASE}/api/profiles/${ana.id}`)).json()).username, 'Ana');
    assert.equal(daemon.frames.length, frames, 'nothing reached the daemon');

    // The host page: three players, each with seat and what holds it.
    const host = await hostPage();
    opened.push(host);
    const rows = await waitForRows(host.page, 3);
    assert.deepEqual(rows.map((r) => [r.name, ...r.facts]), [
      ['Cleo', 'Seat P1', '🎮 Controller'],
      ['Ana', 'Seat P2', '📱 Phone'],
      ['Ben', 'Seat P3', '📱 Phone'],
    ]);
    assert.deepEqual(rows.map((r) => r.id), [PAD.id, ana.me, ben.me]);
    assert.match(await text(host.page, '#join-url'), /^http:\/\/.+:7913\/mobile$/);
    await host.page.waitForFunction(() => document.getElementById('qr-image').naturalWidth > 0);

    // "Remove and keep out" from the keyboard: Tab reaches it, Enter presses it.
    const target = 'Remove and keep out Ben';
    await until('the keyboard on Ben\'s "Remove and keep out"', async () => {
      await host.page.keyboard.press('Tab');
      return (await host.page.evaluate(() => document.activeElement.getAttribute('aria-label'))) === target;
    });
    await shot(host.page, 'players');
    const joins = daemon.of('join_party').length;
    await host.page.keyboard.press('Enter');
    assert.deepEqual(await until('leave_party at the daemon', () => daemon.of('leave_party')[0]), { type: 'leave_party', player_id: ben.me });
    await until('the host note', async () => (await text(host.page, '#host-note')) === "Ben was removed and can't join again until the server restarts.");
    await waitForRows(host.page, 2);

    // Ben's phone says so, with no way to join; so it does after a reload, and joins nothing.
    await ben.page.locator('#party-kept-out').waitFor({ state: 'visible', timeout: 8000 });
    assert.equal(await text(ben.page, '#party-kept-out'), KEPT_OUT);
    assert.equal(await ben.page.isHidden('#rejoin-btn'), true);
    assert.equal(await text(ben.page, '#status-chip-text'), 'Asked to leave the party');
    await ben.page.screenshot({ path: path.join(SHOT_DIR, 'host-phone-kept-out.png') });
    await ben.page.reload({ waitUntil: 'load' });
    await h.waitForStatus(ben.page, `⚠️ ${KEPT_OUT}`);
    await ben.page.click('#tab-btn-session');
    assert.equal(await text(ben.page, '#party-kept-out'), KEPT_OUT);
    assert.equal(daemon.of('join_party').length, joins);

    // Ana was not disturbed; a plain "Remove" lets her join again, as a new player.
    await ana.page.click('#tab-btn-session');
    assert.equal(await text(ana.page, '#party-seat'), "You're on seat P2");
    await host.page.getByRole('button', { name: 'Remove Ana', exact: true }).click();
    assert.deepEqual(await until('Ana leaves', () => daemon.of('leave_party')[1]), { type: 'leave_party', player_id: ana.me });
    await ana.page.locator('#rejoin-btn').waitFor({ state: 'visible', timeout: 8000 });
    assert.equal(await ana.page.isHidden('#party-kept-out'), true);
    await ana.page.click('#rejoin-btn');
    await h.waitForStatus(ana.page, '✓ Joined the party');
    assert.equal((await until('Ana joins again', () => daemon.of('join_party')[joins])).name, 'Ana');
    const again = await ana.page.evaluate(() => boundPlayerId);
    assert.notEqual(again, ana.me);
    await until('Ana on the host page again', async () => {
      const now = await hostRows(host.page);
      return now.some((r) => r.id === again && r.facts.includes('📱 Phone'));
    });
    for (const o of opened) assert.deepEqual(o.errors, []);
  } finally {
    for (const o of opened) await o.context.close();
  }
});

test('the host page passes the accessibility rules, says why a removal failed, and when the party is offline', { skip, timeout: 120000 }, async () => {
  daemon.setParty(padParty());
  const host = await hostPage();
  const { page } = host;
  try {
    await waitForRows(page, 1);
    assert.deepEqual((await h.axeViolations(page)).map((v) => v.id), []);
    const cases = [
      { reply: { status: 404 }, note: 'Cleo is no longer in the party.' },
      { reply: { status: 502 }, note: "Couldn't reach the party to remove Cleo. Is it running?" },
      { reply: { status: 403, body: 'Only the host computer may do this.' },
        note: 'Only the host computer can remove players. Open this page on the host computer itself.' },
      { abort: true, note: "Couldn't reach the Tovaro server. Is it running?" },
    ];
    for (const c of cases) {
      await page.route('**/api/host/players/*/remove', (route) => (c.abort ? route.abort('connectionrefused') : route.fulfill(c.reply)));
      await page.getByRole('button', { name: 'Remove Cleo', exact: true }).click();
      await until(c.note, async () => (await text(page, '#host-note')) === c.note);
      await page.unroute('**/api/host/players/*/remove');
    }
    assert.equal(daemon.of('leave_party').filter((f) => f.player_id === PAD.id).length, 0);

    // The party goes away: the page says so and the buttons wait for it; it comes back.
    await daemon.stop();
    await page.locator('#party-offline').waitFor({ state: 'visible', timeout: 8000 });
    assert.equal(await text(page, '#party-chip'), 'Party offline');
    assert.deepEqual(await page.locator('#players button').evaluateAll((b) => b.map((x) => x.getAttribute('aria-disabled'))), ['true', 'true']);
    await daemon.start();
    daemon.setParty(padParty());
    await page.locator('#party-offline').waitFor({ state: 'hidden', timeout: 8000 });
    assert.equal(await text(page, '#party-chip'), '● Party live');
    assert.deepEqual(host.errors, []);
  } finally {
    await host.context.close();
  }
});

// The server keeps profiles in memory only: after a restart the phone's usual save creates its
// profile again under its key, and the phone is back on its own player.
test('after a server restart a phone gets back into the party, and its profile is its own again', { skip, timeout: 120000 }, async () => {
  daemon.setParty(padParty());
  const dee = await phone('Dee');
  try {
    await real.stopServer();
    await real.startServer();
    const renames = daemon.of('rename_player').length;
    await dee.page.reload({ waitUntil: 'load' });
    await h.waitForStatus(dee.page, '✓ Synced to your character');
    assert.deepEqual(await until('the rename after the restart', () => daemon.of('rename_player')[renames]),
      { type: 'rename_player', player_id: dee.me, name: 'Dee' });
    await dee.page.click('#tab-btn-session');
    await until('the seat line', async () => (await text(dee.page, '#party-seat')) === "You're on seat P2");

    const res = await post('/api/profiles', { id: dee.id, username: 'Mallory', color: '#000000', avatar: '', owned_games: [] });
    assert.deepEqual([res.status, (await res.text()).trim()], [403, TAKEN]);
    const admission = await fetch(`${BASE}/api/profiles/${dee.id}/admission`, { headers: { Authorization: `Bearer ${dee.key}` } });
    assert.equal(admission.status, 204);
    assert.deepEqual(dee.errors, []);
  } finally {
    await dee.context.close();
  }
});
