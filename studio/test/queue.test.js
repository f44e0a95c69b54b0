'use strict';
// The Games card: two phones in the party against the real tovaro-server following the fake
// daemon program on 127.0.0.1:7912. A guest adds a game, the other phone sees it under Up next
// with the adder's name, a setting changes and the daemon receives the exact "set_setting".
// Fixed ports: ctest runs this under the locks port7913 and port7912. Screenshots (390 × 844
// and 320 px wide) go to TOVARO_SCREENSHOT_DIR.

const path = require('node:path');
const { test } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./lib/harness');

const SERVER_BIN = process.env.TOVARO_SERVER_BIN;
const FAKE_DAEMON_BIN = process.env.TOVARO_FAKE_DAEMON_BIN;
const SHOT_DIR = process.env.TOVARO_SCREENSHOT_DIR || path.join(__dirname, '..', '..', 'build', 'studio-screenshots');

const skip = h.missingPrograms([['TOVARO_SERVER_BIN', SERVER_BIN], ['TOVARO_FAKE_DAEMON_BIN', FAKE_DAEMON_BIN]]);
const { until } = h;

const LIBRARY = [
  { id: 'jumpy', title: 'Jumpy' },
  { id: 'crumb-kart', title: 'Crumb Kart' },
  { id: 'tidepool-tennis', title: 'Tidepool Tennis' },
];
const SETTINGS = [{
  game: 'crumb-kart',
  specs: [
    { key: 'items', label: 'Items on the track', kind: 'toggle', default: true },
    { key: 'laps', label: 'Laps', kind: 'number', default: 3, min: 1, max: 9 },
    { key: 'track', label: 'Track', kind: 'choice', default: 'Breadbox Bend', options: ['Breadbox Bend', 'Sink Circuit'] },
  ],
  values: { items: true, laps: 3, track: 'Breadbox Bend' },
}];

function party(players) {
  return {
    players,
    seats: [0, 1, 2].map((index) => ({
      index,
      occupant: players[index] ? { kind: 'local', player_id: players[index].id } : { kind: 'empty' },
    })),
    playlist: { entries: [{ game: 'jumpy', title: 'Jumpy' }], current: 0 },
    active_session: { id: 'eeeeeeee-0000-4000-8000-000000000005', game: 'jumpy', phase: 'preparing', progress: 40, progress_label: 'Loading level…' },
    history: [],
    vote: { open: false, positions: [] },
    library: LIBRARY,
    connected_games: ['jumpy', 'crumb-kart'],
    settings: SETTINGS,
  };
}

const real = new h.RealParty(SERVER_BIN, FAKE_DAEMON_BIN, 'queue');
const { daemon } = real;
real.hooks(skip, SHOT_DIR);

async function phone(viewport) {
  const opened = await real.open('/mobile', { ...h.PHONE, ...(viewport ? { viewport } : {}) });
  await h.waitForStatus(opened.page, '✓ Joined the party');
  await opened.page.click('#tab-btn-session');
  return opened;
}

const rows = (page, list) => page.locator(`#${list} li`).allInnerTexts();
const shot = (page, name) => page.screenshot({ path: path.join(SHOT_DIR, `queue-${name}.png`), fullPage: true });

test('a guest queues a game, the other phone sees who added it, a setting changes for everyone', { skip, timeout: 120000 }, async () => {
  daemon.setParty(party([]));
  const ann = await phone();
  const bob = await phone({ width: 320, height: 720 });
  try {
    const annName = await ann.page.evaluate(() => document.getElementById('player-name').value);
    // Both phones joined: the daemon's party holds them, the loading bar shows on each.
    await until('both players', () => daemon.frames.filter((f) => f.type === 'join_party').length === 2);
    for (const { page } of [ann, bob]) {
      await page.locator('#games-playing .games-bar').waitFor({ timeout: 5000 });
      assert.equal(await page.locator('.games-progress-label').innerText(), 'Loading level… 40%');
    }

    // Ann adds Crumb Kart: the daemon gets the whole list, Bob sees it with Ann's name.
    await ann.page.getByRole('button', { name: 'Add Crumb Kart to the queue' }).click();
    await until('set_playlist', () => daemon.of('set_playlist').length === 1);
    assert.deepEqual(daemon.of('set_playlist')[0], {
      type: 'set_playlist',
      entries: [{ game: 'jumpy', title: 'Jumpy' }, { game: 'crumb-kart', title: 'Crumb Kart' }],
    });
    await until('the entry on the second phone', async () => (await rows(bob.page, 'games-queue')).length === 1);
    assert.deepEqual(await rows(bob.page, 'games-queue'), [`1. Crumb Kart\nAdded by ${annName}`]);
    assert.deepEqual(await rows(ann.page, 'games-queue'), ['1. Crumb Kart\nAdded by you\nTake out']);
    // Only the adder may take it out; Bob's phone offers no button, and Bob cannot add it again.
    assert.equal(await bob.page.locator('#games-queue button').count(), 0);
    const bobAdd = bob.page.getByRole('button', { name: 'Add Crumb Kart to the queue' });
    assert.equal(await bobAdd.isDisabled(), true);
    assert.match((await rows(bob.page, 'games-library'))[1], /Already in the queue/);
    assert.match((await rows(bob.page, 'games-library'))[2], /offline/i);

    // The head of the queue's settings: Bob raises the laps; the daemon gets the exact message
    // and both phones show the new value and who changed it.
    await bob.page.locator('#games-settings-title', { hasText: 'Settings for Crumb Kart' }).waitFor({ timeout: 5000 });
    await bob.page.getByRole('button', { name: 'More' }).click();
    await until('set_setting', () => daemon.of('set_setting').length === 1);
    assert.deepEqual(daemon.frames.filter((f) => f.type === 'set_setting'),
      [{ type: 'set_setting', game: 'crumb-kart', key: 'laps', value: 4 }]);
    const bobName = await bob.page.evaluate(() => document.getElementById('player-name').value);
    await until('the change on the first phone', async () =>
      (await ann.page.locator('#games-settings').innerText()).includes(`Changed by ${bobName}`));
    assert.equal(await ann.page.locator('.games-stepper output').innerText(), '4');

    // A value the game does not take: the server's reason beside the control, nothing sent.
    await ann.page.evaluate(() => changeSetting('crumb-kart', 'laps', 12));
    await ann.page.locator('.games-refused', { hasText: 'Laps is at most 9.' }).waitFor({ timeout: 5000 });
    assert.equal(daemon.of('set_setting').length, 1);

    // Nothing overflows at 320 px, and every control is a 44 px target.
    const fit = await bob.page.evaluate(() => ({
      width: document.documentElement.scrollWidth,
      small: [...document.querySelectorAll('#games-card button, #games-card select')]
        .filter((b) => b.getBoundingClientRect().height < 44 || b.getBoundingClientRect().width < 44).length,
    }));
    assert.deepEqual(fit, { width: 320, small: 0 });
    await shot(ann.page, 'ann-390');
    await shot(bob.page, 'bob-320');

    // Ann takes her entry out.
    await ann.page.getByRole('button', { name: 'Take Crumb Kart out of the queue' }).click();
    await until('the queue empty again', async () => (await rows(bob.page, 'games-queue')).length === 0);
    assert.deepEqual(daemon.of('set_playlist')[1], { type: 'set_playlist', entries: [{ game: 'jumpy', title: 'Jumpy' }] });
    for (const opened of [ann, bob]) assert.deepEqual(opened.errors, []);
  } finally {
    await ann.context.close();
    await bob.context.close();
  }
});

test('the host page moves any entry and takes any out', { skip, timeout: 60000 }, async () => {
  const queued = party([]);
  queued.playlist.entries.push({ game: 'crumb-kart', title: 'Crumb Kart' }, { game: 'tidepool-tennis', title: 'Tidepool Tennis' });
  daemon.setParty(queued);
  const before = daemon.of('set_playlist').length;
  const host = await real.open('/host', { viewport: { width: 1280, height: 900 } });
  try {
    const entries = () => host.page.locator('#queue .entry-title').allInnerTexts();
    await until('the queue on the host page', async () => (await entries()).length === 2);
    assert.equal(await host.page.getByRole('button', { name: 'Move Crumb Kart up' }).getAttribute('aria-disabled'), 'true');
    await host.page.getByRole('button', { name: 'Move Tidepool Tennis up' }).click();
    await until('the move', () => daemon.of('set_playlist').length === before + 1);
    assert.deepEqual(daemon.of('set_playlist')[before].entries.map((e) => e.game), ['jumpy', 'tidepool-tennis', 'crumb-kart']);
    await until('the new order', async () => (await entries())[0] === '1. Tidepool Tennis');
    await host.page.getByRole('button', { name: 'Take Crumb Kart out of the queue' }).click();
    await until('the take-out', () => daemon.of('set_playlist').length === before + 2);
    assert.deepEqual(daemon.of('set_playlist')[before + 1].entries.map((e) => e.game), ['jumpy', 'tidepool-tennis']);
    await host.page.screenshot({ path: path.join(SHOT_DIR, 'queue-host.png'), fullPage: true });
    assert.deepEqual(host.errors, []);
  } finally {
    await host.context.close();
  }
});
