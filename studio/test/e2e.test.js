'use strict';
// End to end: the studio page served by the real tovaro-server, joining through the server's
// join bridge into the dev daemon on 127.0.0.1:7912 (the address the page always joins).
// Both programs listen on fixed ports; ctest runs this under the locks port7913 and port7912.

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawn } = require('node:child_process');
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./lib/harness');

const SERVER_BIN = process.env.TOVARO_SERVER_BIN;
const DAEMON_BIN = process.env.TOVARO_DEV_DAEMON_BIN;
const REPO_ROOT = path.join(__dirname, '..', '..');
const BASE = 'http://127.0.0.1:7913';
const SHOT_DIR = process.env.TOVARO_SCREENSHOT_DIR || path.join(REPO_ROOT, 'build', 'studio-screenshots');

const skip = h.missingPrograms([['TOVARO_SERVER_BIN', SERVER_BIN], ['TOVARO_DEV_DAEMON_BIN', DAEMON_BIN]]);
const { portOpen } = h;

const children = [];
let homeDir;

async function startProgram(name, file, port, options) {
  if (await portOpen(port)) throw new Error(`port ${port} is already taken; cannot start ${name}`);
  const child = spawn(file, [], { ...options, stdio: ['ignore', 'pipe', 'pipe'] });
  child.label = name;
  child.output = '';
  child.stdout.on('data', (d) => { child.output += d; });
  child.stderr.on('data', (d) => { child.output += d; });
  children.push(child);
  for (let i = 0; i < 100; i++) {
    if (child.exitCode !== null) throw new Error(`${name} exited with ${child.exitCode}:\n${child.output}`);
    if (await portOpen(port)) return child;
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`${name} did not listen on port ${port} within 10 s:\n${child.output}`);
}

// A failure names any program that died meanwhile, with the end of what it wrote.
function withProgramReport(err) {
  const dead = children.filter((c) => c !== server && (c.exitCode !== null || c.signalCode !== null));
  if (dead.length === 0) return err;
  const report = dead.map((c) => `${c.label} ended (${c.signalCode || c.exitCode}):\n${c.output.slice(-2000)}`).join('\n');
  return new Error(`${err.message}\n${report}`);
}

let browser;
let server;
// From the repo root the server serves the sample catalog as its store.
const startServer = async () => { server = await startProgram('tovaro-server', SERVER_BIN, 7913, { env: { ...process.env, HOME: homeDir }, cwd: REPO_ROOT }); };
async function stopServer() {
  const gone = new Promise((resolve) => server.once('exit', resolve));
  server.kill('SIGTERM');
  await gone;
}

before(async () => {
  if (skip) return;
  homeDir = fs.mkdtempSync(path.join(os.tmpdir(), 'tovaro-studio-e2e-'));
  const env = { ...process.env, HOME: homeDir };
  await startProgram('tovaro-dev-daemon', DAEMON_BIN, 7912, { env: { ...env, TOVARO_ADDR: '127.0.0.1:7912' }, cwd: homeDir });
  await startServer();
  browser = await h.launchBrowser();
});
after(async () => {
  await browser?.close();
  for (const child of children) {
    if (child.exitCode === null) child.kill('SIGTERM');
  }
  if (homeDir) fs.rmSync(homeDir, { recursive: true, force: true });
});

// The party as the daemon tells a fresh client.
function partyFromDaemon(page) {
  return page.evaluate(() => new Promise((resolve, reject) => {
    const ws = new WebSocket('ws://127.0.0.1:7912');
    const timer = setTimeout(() => { ws.close(); reject(new Error('no welcome from the daemon')); }, 5000);
    ws.onopen = () => ws.send('{"type":"hello","role":"overlay"}');
    ws.onerror = () => reject(new Error('cannot reach the daemon'));
    ws.onmessage = (event) => {
      const msg = JSON.parse(event.data);
      if (msg.type !== 'welcome') return;
      clearTimeout(timer);
      ws.close();
      resolve(msg.party);
    };
  }));
}

// A fresh phone on the page, joined into the party; `errors` collects what the page threw.
async function joinedPhone() {
  const context = await browser.newContext(h.PHONE);
  // No internet here: the web-font service fails at once.
  await context.route((url) => !url.href.startsWith(BASE), (route) => route.abort('internetdisconnected'));
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (err) => errors.push(err.message));
  await page.goto(`${BASE}/mobile`, { waitUntil: 'load' });
  await h.waitForStatus(page, '✓ Joined the party');
  return { context, page, errors };
}

test('a phone opens the page, joins the party and updates its character', { skip }, async () => {
  let context;
  try {
    const phone = await joinedPhone();
    context = phone.context;
    const { page, errors } = phone;
    const me = await page.evaluate(() => ({
      id: profileId, name: document.getElementById('player-name').value, color: characterColor,
      avatar: encodeAvatar(gridData), bound: localStorage.getItem('tovaro_bound_player'),
    }));
    assert.match(me.bound, /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/);

    const stored = await (await fetch(`${BASE}/api/profiles/${me.id}`)).json();
    assert.deepEqual(stored, { id: me.id, username: me.name, color: me.color, avatar: me.avatar, owned_games: ['jumpy'] });
    let party = await partyFromDaemon(page);
    let player = party.players.find((p) => p.id === me.bound);
    assert.ok(player, 'the bound player is in the party');
    assert.equal(player.name, me.name);

    // A new name and colour reach the same player, not a second one.
    await page.fill('#player-name', 'E2E Tester');
    await page.click('button[aria-label="Character colour Sky"]');
    // On a slow machine the name's own save may end between the two changes; wait for the last.
    await h.waitIdle(page);
    await h.waitForStatus(page, '✓ Synced to your character');
    party = await partyFromDaemon(page);
    player = party.players.find((p) => p.id === me.bound);
    const avatar = await page.evaluate(() => encodeAvatar(gridData));
    assert.deepEqual([player.name, player.color, player.avatar], ['E2E Tester', '#55a0ff', avatar]);
    assert.equal(party.players.filter((p) => p.name === 'E2E Tester').length, 1);

    // The store comes from the server's catalog, and a purchase lands in the profile.
    await page.click('#tab-btn-store');
    await page.waitForSelector('.store-card');
    const buy = page.locator('.store-card button.primary-btn').first();
    const gameId = await buy.evaluate((b) => b.closest('.store-card').dataset.gameId);
    await buy.click();
    await page.waitForFunction((id) => window.userLibrary.includes(id), gameId);
    const afterBuy = await (await fetch(`${BASE}/api/profiles/${me.id}`)).json();
    assert.ok(afterBuy.owned_games.includes(gameId));

    await page.click('#tab-btn-session');
    await page.waitForFunction(() => document.getElementById('qr-image').complete && document.getElementById('qr-image').naturalWidth > 0);
    fs.mkdirSync(SHOT_DIR, { recursive: true });
    await page.screenshot({ path: path.join(SHOT_DIR, 'e2e-session.png'), fullPage: true, animations: 'disabled' });
    assert.deepEqual(errors, []);
  } catch (err) {
    throw withProgramReport(err);
  } finally {
    await context?.close();
  }
});

// The server keeps profiles in memory only. While it is away the page says so and keeps the
// guest's work; once it is back, "Try again" brings the guest back without a reload, and after
// a restart a reload puts the same character back: name, colour, face and library.
test('the server away and restarted: back in without a reload, nothing lost', { skip }, async () => {
  const profileOnServer = async (id) => (await fetch(`${BASE}/api/profiles/${id}`)).json();
  let context;
  try {
    const phone = await joinedPhone();
    context = phone.context;
    const { page, errors } = phone;
    await page.click('#tab-btn-store');
    const buy = page.locator('.store-card button.primary-btn').first();
    const gameId = await buy.evaluate((b) => b.closest('.store-card').dataset.gameId);
    await buy.click();
    await page.waitForFunction((id) => window.userLibrary.includes(id), gameId);
    await page.click('#tab-btn-character');

    await stopServer();
    await page.fill('#player-name', 'Back Again');
    await h.waitForChip(page, "Can't reach the party");
    await h.waitForStatus(page, '⚠️ Saved locally — is the daemon running?');
    await page.evaluate(() => { window.sameDocument = true; });

    await startServer();
    await page.click('#status-chip-retry');
    await h.waitForChip(page, '✓ Saved to your character');
    assert.equal(await page.evaluate(() => window.sameDocument), true, 'no reload');
    const me = await page.evaluate(() => ({
      id: profileId, username: document.getElementById('player-name').value, color: characterColor,
      avatar: encodeAvatar(gridData), owned_games: window.userLibrary, bound: boundPlayerId,
    }));
    const { bound, ...profile } = me;
    assert.deepEqual(await profileOnServer(me.id), profile);
    assert.ok(me.owned_games.includes(gameId), 'the bought game is still in the library');

    // A restart loses every profile; the next visit puts this one back as it was.
    await stopServer();
    await startServer();
    await page.reload({ waitUntil: 'load' });
    await h.waitForStatus(page, '✓ Synced to your character');
    assert.deepEqual(await profileOnServer(me.id), profile);
    assert.equal(await page.inputValue('#player-name'), 'Back Again');
    const player = (await partyFromDaemon(page)).players.find((p) => p.id === bound);
    assert.deepEqual([player.name, player.color, player.avatar], ['Back Again', me.color, me.avatar]);
    assert.deepEqual(errors, []);
  } catch (err) {
    throw withProgramReport(err);
  } finally {
    await context?.close();
  }
});
