'use strict';
// The phone follows the party: the page's real EventSource against the real tovaro-server,
// whose one party watch and join bridge talk to the fake daemon program on 127.0.0.1:7912
// (the address the page always joins). Both listen on fixed ports; ctest runs this under the
// locks port7913 and port7912. Screenshots at 390 × 844 go to TOVARO_SCREENSHOT_DIR.

const path = require('node:path');
const { test } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./lib/harness');

const SERVER_BIN = process.env.TOVARO_SERVER_BIN;
const FAKE_DAEMON_BIN = process.env.TOVARO_FAKE_DAEMON_BIN;
const REPO_ROOT = path.join(__dirname, '..', '..');
const BASE = 'http://127.0.0.1:7913';
const SHOT_DIR = process.env.TOVARO_SCREENSHOT_DIR || path.join(REPO_ROOT, 'build', 'studio-screenshots');

const skip = h.missingPrograms([['TOVARO_SERVER_BIN', SERVER_BIN], ['TOVARO_FAKE_DAEMON_BIN', FAKE_DAEMON_BIN]]);
const { until } = h;

const LIBRARY = [
  { id: 'jumpy', title: 'Jumpy' },
  { id: 'crumb-kart', title: 'Crumb Kart' },
];
const OTHER = { id: 'bbbbbbbb-0000-4000-8000-000000000002', name: 'Bob', color: '#55a0ff' };

function party(players, extra = {}) {
  return {
    players,
    seats: [
      { index: 0, occupant: players[0] ? { kind: 'local', player_id: players[0].id } : { kind: 'empty' } },
      { index: 1, occupant: players[1] ? { kind: 'remote', player_id: players[1].id } : { kind: 'empty' } },
    ],
    playlist: { entries: LIBRARY.map((g) => ({ game: g.id, title: g.title })), current: 0 },
    history: [],
    vote: { open: false, positions: [] },
    library: LIBRARY,
    ...extra,
  };
}
const FINISHED = { id: 'eeeeeeee-0000-4000-8000-000000000005', game: 'jumpy', phase: 'finished' };

const real = new h.RealParty(SERVER_BIN, FAKE_DAEMON_BIN, 'party');
const { daemon } = real;
real.hooks(skip, SHOT_DIR);

async function phone() {
  const { context, page, errors } = await real.open('/mobile', h.PHONE);
  await h.waitForStatus(page, '✓ Joined the party');
  const me = await page.evaluate(() => boundPlayerId);
  return { context, page, errors, me };
}

const text = h.shownText;
const shot = (page, name) => page.screenshot({ path: path.join(SHOT_DIR, `party-${name}.png`) });

test('the phone follows the party, votes, sees the outcome, rides out the daemon going away and leaves', { skip, timeout: 120000 }, async () => {
  daemon.setParty(party([OTHER]));
  const { context, page, errors, me } = await phone();
  try {
    // The party card fills from the snapshots: the guest sits on the second seat.
    await page.click('#tab-btn-session');
    await until('the seat line', async () => (await text(page, '#party-seat')) === "You're on seat P2");
    assert.equal(await text(page, '#party-next'), 'Up next: Crumb Kart');
    const players = await page.locator('#party-players li').allInnerTexts();
    assert.equal(players.length, 2);
    assert.ok(players.some((p) => p.endsWith('(you)')));
    assert.match(await text(page, '#party-line'), /You're on seat P2/);
    await shot(page, 'card');

    // A vote opened by the daemon shows on every tab.
    const mine = (await (await fetch(`${BASE}/api/profiles/${await page.evaluate(() => profileId)}`)).json()).username;
    const guest = { id: me, name: mine, color: '#ff5555' };
    daemon.setParty(party([OTHER, guest], { active_session: FINISHED, vote: { open: true, positions: [[OTHER.id, 'replay']] } }));
    for (const tab of ['character', 'store', 'session']) {
      await page.click(`#tab-btn-${tab}`);
      await page.locator('#vote-card').waitFor({ state: 'visible', timeout: 5000 });
    }
    const names = await page.locator('#vote-choices button').evaluateAll((b) => b.map((x) => x.innerText.split('\n')[0]));
    assert.deepEqual(names, ['🔁 Replay', '⏭ Skip', '🎲 Next game', '🌙 Quit']);

    // Tapping Skip sends the vote through the server to the daemon, and the next snapshot
    // (the daemon records it) confirms it.
    await page.getByRole('button', { name: /^Skip/ }).click();
    assert.equal(await page.getByRole('button', { name: /^Skip/ }).getAttribute('aria-pressed'), 'true');
    const vote = await until('the vote at the daemon', () => daemon.of('vote')[0]);
    assert.deepEqual(vote, { type: 'vote', player_id: me, option: 'skip' });
    await until('the confirmed count', async () => (await page.getByRole('button', { name: /^Skip, 1 vote/ }).count()) === 1);
    await shot(page, 'vote');

    // The outcome shows, then goes.
    daemon.setParty(party([OTHER, guest], { active_session: FINISHED, vote: { open: false, positions: [], decided: 'skip' } }));
    await until('the outcome', async () => (await text(page, '#vote-outcome')) === 'The room chose: ⏭ Skip');
    await shot(page, 'outcome');
    await page.locator('#vote-card').waitFor({ state: 'hidden', timeout: 8000 });

    // The daemon goes away: the offline line; it comes back: the card again, no reload.
    await page.evaluate(() => { window.sameDocument = true; });
    await daemon.stop();
    await page.locator('#party-offline').waitFor({ state: 'visible', timeout: 5000 });
    assert.match(await text(page, '#party-line'), /The party is offline — it'll come back on its own/);
    assert.equal(await text(page, '#status-chip-text'), 'Party offline');
    await shot(page, 'offline');
    await daemon.start();
    daemon.setParty(party([OTHER, guest]));
    await page.locator('#party-offline').waitFor({ state: 'hidden', timeout: 8000 });
    await until('the seat line again', async () => (await text(page, '#party-seat')) === "You're on seat P2");
    assert.equal(await text(page, '#status-chip-text'), "✓ You're in the party");
    assert.equal(await page.evaluate(() => window.sameDocument), true);

    // Leaving: confirmed, then the daemon sees leave_party for this player.
    await page.click('#tab-btn-session');
    await page.click('#leave-btn');
    await page.click('#leave-yes');
    const leave = await until('leave_party at the daemon', () => daemon.of('leave_party')[0]);
    assert.deepEqual(leave, { type: 'leave_party', player_id: me });
    await page.locator('#rejoin-btn').waitFor({ state: 'visible' });
    await shot(page, 'left');

    // Later saves save but do not join, also after a reload.
    await page.reload({ waitUntil: 'load' });
    await page.click('#tab-btn-character');
    await page.fill('#player-name', 'Zed');
    await h.waitForStatus(page, "✓ Saved — you're not in the party");
    assert.equal(daemon.of('join_party').length + daemon.of('rename_player').length, 0);

    // Joining again joins as a new player.
    await page.click('#tab-btn-session');
    await page.click('#rejoin-btn');
    const join = await until('join_party at the daemon', () => daemon.of('join_party')[0]);
    assert.equal(join.name, 'Zed');
    await h.waitForStatus(page, '✓ Joined the party');
    const again = await page.evaluate(() => boundPlayerId);
    assert.notEqual(again, me);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

test('a party that comes back without the guest takes the phone in again on its own', { skip, timeout: 60000 }, async () => {
  daemon.setParty(party([OTHER]));
  const { context, page, errors, me } = await phone();
  try {
    await page.click('#tab-btn-session');
    await daemon.stop();
    await page.locator('#party-offline').waitFor({ state: 'visible', timeout: 5000 });
    // The party restarted and lost every player it had: not a removal by the host.
    await daemon.start();
    daemon.setParty(party([OTHER]));
    const join = await until('join_party at the daemon', () => daemon.of('join_party')[0]);
    assert.equal(join.type, 'join_party');
    await h.waitForStatus(page, '✓ Joined the party');
    const again = await page.evaluate(() => boundPlayerId);
    assert.notEqual(again, me);
    assert.equal(await page.locator('#rejoin-btn').isVisible(), false);
    assert.equal(await page.locator('#party-kept-out').isVisible(), false);
    assert.equal(daemon.of('join_party').length, 1);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});
