'use strict';
// Shared fixture for the studio page's browser tests: one headless Debian chromium per test
// file, a fresh phone-sized context per test, the page served by a tiny HTTP server and every
// API reply scripted through request interception.

const fs = require('node:fs');
const http = require('node:http');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const readline = require('node:readline');
const { spawn } = require('node:child_process');
const assert = require('node:assert/strict');
const { chromium } = require('playwright-core');

const PAGE_FILE = path.join(__dirname, '..', '..', 'index.html');

const BROWSER_ARGS = [
  '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
];

const PHONE = { viewport: { width: 390, height: 844 }, hasTouch: true, isMobile: true, deviceScaleFactor: 2 };

const WAIT_MS = 10_000;

function launchBrowser() {
  return chromium.launch({
    executablePath: process.env.TOVARO_CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: BROWSER_ARGS,
  });
}

// Serves the page on the same routes the real server uses; everything else is 404.
async function startPageServer() {
  const html = fs.readFileSync(PAGE_FILE);
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://localhost');
    if (req.method === 'GET' && /^\/(studio|mobile|session\/[^/]*)$/.test(url.pathname)) {
      res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8', 'Content-Length': html.length });
      res.end(html);
      return;
    }
    res.writeHead(404);
    res.end();
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const base = `http://127.0.0.1:${server.address().port}`;
  return { base, close: () => new Promise((resolve) => server.close(resolve)) };
}

function deferred() {
  let resolve;
  const promise = new Promise((r) => { resolve = r; });
  return { promise, resolve };
}

const STORE = [
  { id: 'jumpy', title: 'Jumpy', tagline: 'High-voltage pixel platformer brawl!', price: 'Free', emoji: '🦘', color: '#ff5555' },
  { id: 'duck-game', title: 'Duck Game', tagline: 'Quack and run', price: '$4.99', emoji: '🦆', color: '#ffc94a' },
];
const INSTALL_STATUS = [
  { id: 'jumpy', title: 'Jumpy', status: 'bundled' },
  { id: 'duck-game', title: 'Duck Game', status: 'ready_to_prewarm' },
];
const PLAYER_ID = '4f9c2a51-7d3e-4b8a-9c61-2e5f0a1b3c4d';

// Scripted server. Each route answers from `handlers`; a handler gets the recorded request and
// returns { status, json } or { status, body } or { abort: true }, possibly after a delay.
class FakeApi {
  constructor() {
    this.requests = [];
    this.sent = []; // every request to the page's server, handled here or not: { method, url, headers }
    this.profile = null; // null: GET /api/profiles/{id} answers 404
    this.store = STORE;
    this.installStatus = INSTALL_STATUS;
    this.handlers = {
      'GET /api/profiles/:id': () => (this.profile ? { status: 200, json: this.profile } : { status: 404, body: '' }),
      'POST /api/profiles': (req) => ({ status: 200, json: req.json }),
      'POST /api/profiles/:id/join': (req) => ({ status: 200, json: joinReply(req.json) }),
      'POST /api/profiles/:id/leave': () => ({ status: 204, body: '' }),
      'POST /api/profiles/:id/buy': (req) => {
        const saved = this.lastSaved() || { owned_games: ['jumpy'] };
        const owned = saved.owned_games.includes(req.json.game_id) ? saved.owned_games : [...saved.owned_games, req.json.game_id];
        return { status: 200, json: { ...saved, owned_games: owned } };
      },
      'GET /api/store': () => ({ status: 200, json: this.store }),
      'GET /api/installer/status': () => ({ status: 200, json: this.installStatus }),
      'POST /api/installer/install': (req) => ({
        status: 200,
        json: { game_id: req.json.game_id, message: `Background prewarm queued for ${req.json.game_id}`, status: 'installing' },
      }),
      'GET /qr': () => ({ status: 200, contentType: 'image/svg+xml', body: QR_SVG }),
    };
  }

  static routeKey(method, pathname) {
    const generic = pathname
      .replace(/^\/api\/profiles\/[^/]+\/(join|buy|vote|leave|admission)$/, '/api/profiles/:id/$1')
      .replace(/^\/api\/profiles\/[^/]+$/, '/api/profiles/:id');
    return `${method} ${generic}`;
  }

  async attach(context, base) {
    this.fontRequests = [];
    await context.route(() => true, async (route) => {
      const request = route.request();
      const url = new URL(request.url());
      if (url.origin !== base) {
        // No internet in tests: the web-font service (or anything else outside) simply fails.
        this.fontRequests.push(url.href);
        return route.abort('internetdisconnected');
      }
      this.sent.push({ method: request.method(), url: url.href, headers: request.headers() });
      const key = FakeApi.routeKey(request.method(), url.pathname);
      const handler = this.handlers[key];
      if (!handler) return route.continue();
      let json;
      try { json = request.postData() ? JSON.parse(request.postData()) : undefined; } catch { json = undefined; }
      const record = { key, method: request.method(), path: url.pathname, raw: request.postData(), json, headers: request.headers() };
      this.requests.push(record);
      const reply = await handler(record);
      if (reply.abort) return route.abort('connectionrefused');
      const headers = { 'Access-Control-Allow-Origin': '*' };
      if (reply.json !== undefined) {
        return route.fulfill({ status: reply.status, headers, contentType: 'application/json', body: JSON.stringify(reply.json) });
      }
      return route.fulfill({ status: reply.status, headers, contentType: reply.contentType || 'text/plain', body: reply.body ?? '' });
    });
  }

  of(key) { return this.requests.filter((r) => r.key === key); }
  saves() { return this.of('POST /api/profiles'); }
  joins() { return this.of('POST /api/profiles/:id/join'); }
  lastSaved() { const s = this.saves(); return s.length ? s[s.length - 1].json : null; }

  async waitFor(predicate, what) {
    const deadline = Date.now() + WAIT_MS;
    while (Date.now() < deadline) {
      if (predicate(this)) return;
      await new Promise((r) => setTimeout(r, 20));
    }
    throw new Error(`timed out waiting for ${what}`);
  }
}

function joinReply(body) {
  const claimed = body && body.claim ? body.claim : null;
  return {
    claimed,
    owned_games: ['jumpy'],
    player: 'someone',
    player_id: claimed || PLAYER_ID,
    seat: body ? body.seat : null,
    status: claimed ? 'claimed' : 'joined',
  };
}

const QR_SVG = '<?xml version="1.0" standalone="yes"?><svg xmlns="http://www.w3.org/2000/svg" version="1.1" width="222" height="222" viewBox="0 0 222 222" shape-rendering="crispEdges"><rect x="0" y="0" width="222" height="222" fill="#0f172a"/><path fill="#6366f1" d="M24 24h42v42H24V24M156 24h42v42H156V24M24 156h42v42H24V156M90 90h42v42H90V90"/></svg>';

// Opens the page in a fresh phone context. Options:
//   path     page path with query (default "/mobile")
//   storage  localStorage entries to start with
//   clock    install a fake clock before the page loads (timers then move only on request)
//   viewport override of the phone viewport
async function openPage(browser, server, api, options = {}) {
  const { path: pagePath = '/mobile', storage, clock = false, viewport } = options;
  const context = await browser.newContext({
    ...PHONE,
    ...(viewport ? { viewport } : {}),
    storageState: storage
      ? { cookies: [], origins: [{ origin: server.base, localStorage: Object.entries(storage).map(([name, value]) => ({ name, value })) }] }
      : undefined,
  });
  await api.attach(context, server.base);
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (err) => errors.push(err.message));
  page.dialogs = [];
  page.on('dialog', async (dialog) => { page.dialogs.push(dialog.message()); await dialog.accept(); });
  if (clock) {
    // Time stands still from here on and moves only by runFor().
    await page.clock.install({ time: 0 });
    await page.clock.pauseAt(1000);
  }
  await page.goto(server.base + pagePath, { waitUntil: 'load' });
  return { context, page, errors };
}

// One browser and one page server per test file, started before its first test.
function suiteFixture() {
  const { before, after } = require('node:test');
  const fixture = { browser: null, server: null };
  before(async () => {
    fixture.browser = await launchBrowser();
    fixture.server = await startPageServer();
  });
  after(async () => {
    await fixture.browser?.close();
    await fixture.server?.close();
  });
  return fixture;
}

// Runs `body` on a freshly opened page and fails when the page threw.
async function withPage(fixture, options, body, api = new FakeApi()) {
  const opened = await openPage(fixture.browser, fixture.server, api, options);
  try {
    await body({ ...opened, api });
    assert.deepEqual(opened.errors, [], 'the page threw');
  } finally {
    await opened.context.close();
  }
}

// The page is idle: face opened, no timer, no save running.
async function waitIdle(page) {
  await page.waitForFunction(() => typeof currentArtworkId === 'string' && saveTimer === null && !savingNow,
    null, { timeout: WAIT_MS });
}

async function statusLine(page) {
  return page.evaluate(() => {
    const line = document.getElementById('status-msg');
    return { text: line.textContent, color: getComputedStyle(line).color };
  });
}

async function waitForStatus(page, text) {
  try {
    await page.waitForFunction((t) => document.getElementById('status-msg').textContent === t, text, { timeout: WAIT_MS });
  } catch (err) {
    throw new Error(`status line never read ${JSON.stringify(text)}; it reads ${JSON.stringify((await statusLine(page)).text)}`);
  }
}

const GREEN = 'rgb(52, 211, 153)';
const AMBER = 'rgb(251, 191, 36)';
const RED = 'rgb(248, 113, 113)';
const GREY = 'rgb(148, 163, 184)';

// What the status chip in the header shows: its text, colour and whether it offers "Try again".
async function chipState(page) {
  return page.evaluate(() => {
    const chip = document.getElementById('status-chip');
    if (chip.hidden) return null;
    return {
      text: document.getElementById('status-chip-text').textContent,
      color: getComputedStyle(chip).color,
      retry: !document.getElementById('status-chip-retry').hidden,
    };
  });
}

async function waitForChip(page, text) {
  try {
    await page.waitForFunction((t) => !document.getElementById('status-chip').hidden
      && document.getElementById('status-chip-text').textContent === t, text, { timeout: WAIT_MS });
  } catch (err) {
    throw new Error(`status chip never read ${JSON.stringify(text)}; it shows ${JSON.stringify(await chipState(page))}`);
  }
}

// axe-core's findings for the page as it stands (WCAG 2 A and AA rules and best practices).
async function axeViolations(page) {
  await page.addScriptTag({ path: require.resolve('axe-core/axe.min.js') });
  return page.evaluate(async () => (await window.axe.run(document, {
    runOnly: { type: 'tag', values: ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa', 'best-practice'] },
  })).violations);
}

// Centre of a grid cell in page coordinates.
async function cellCentre(page, index) {
  return page.evaluate((i) => {
    const grid = document.getElementById('pixel-grid');
    const g = grid.getBoundingClientRect();
    const headerBottom = document.querySelector('header').getBoundingClientRect().bottom;
    if (g.top < headerBottom || g.bottom > window.innerHeight) grid.scrollIntoView({ block: 'center' });
    const r = document.querySelector(`#pixel-grid .cell[data-idx="${i}"]`).getBoundingClientRect();
    return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
  }, index);
}

// A mouse stroke through the given cells (pointer events, as a pen or mouse would give).
async function strokeCells(page, indices) {
  const first = await cellCentre(page, indices[0]);
  await page.mouse.move(first.x, first.y);
  await page.mouse.down();
  for (const i of indices.slice(1)) {
    const p = await cellCentre(page, i);
    await page.mouse.move(p.x, p.y, { steps: 2 });
  }
  await page.mouse.up();
}

// A finger stroke through the given points, sent as real touch input.
async function touchStroke(page, points) {
  const cdp = await page.context().newCDPSession(page);
  const at = (p) => [{ x: p.x, y: p.y, id: 1, radiusX: 4, radiusY: 4, force: 1 }];
  await cdp.send('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: at(points[0]) });
  for (const p of points.slice(1)) await cdp.send('Input.dispatchTouchEvent', { type: 'touchMove', touchPoints: at(p) });
  await cdp.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [] });
  await cdp.detach();
}

// For the suites that run our built programs: why they cannot run (a reason to skip with),
// or false. `programs` pairs each environment variable with its value.
function missingPrograms(programs) {
  const missing = [];
  for (const [variable, file] of programs) {
    if (!file) missing.push(`${variable} is not set`);
    else {
      try { fs.accessSync(file, fs.constants.X_OK); } catch { missing.push(`${variable}=${file} is not an executable file`); }
    }
  }
  return missing.length ? `needs the built programs: ${missing.join('; ')}` : false;
}

// Whether something listens on 127.0.0.1:`port`.
function portOpen(port) {
  return new Promise((resolve) => {
    const socket = net.connect({ host: '127.0.0.1', port });
    socket.setTimeout(500);
    socket.once('connect', () => { socket.destroy(); resolve(true); });
    socket.once('error', () => resolve(false));
    socket.once('timeout', () => { socket.destroy(); resolve(false); });
  });
}

// Polls `check` until it gives a truthy value, which it returns; fails after `ms`.
async function until(what, check, ms = 8000) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    const value = await check();
    if (value) return value;
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error(`timed out waiting for ${what}`);
}

// The fake daemon program on 127.0.0.1:7912: what it received, and the party it keeps.
class FakeDaemonProgram {
  constructor(file) { this.file = file; }
  async start() {
    this.frames = [];
    this.child = spawn(this.file, ['7912'], { stdio: ['pipe', 'pipe', 'inherit'] });
    const lines = readline.createInterface({ input: this.child.stdout });
    const listening = new Promise((resolve) => {
      lines.on('line', (line) => {
        if (line.startsWith('listening ')) resolve();
        if (line.startsWith('frame ')) this.frames.push(JSON.parse(line.slice(6)));
      });
    });
    await Promise.race([listening, new Promise((_, reject) => setTimeout(() => reject(new Error('fake daemon did not start')), 5000))]);
  }
  async stop() {
    const gone = new Promise((resolve) => this.child.once('exit', resolve));
    this.child.kill('SIGTERM');
    await gone;
  }
  running() { return Boolean(this.child) && this.child.exitCode === null && this.child.signalCode === null; }
  setParty(party) { this.child.stdin.write('party ' + JSON.stringify(party) + '\n'); }
  of(type) { return this.frames.filter((f) => f.type === type); }
}

// For the suites that run the real tovaro-server on 127.0.0.1:7913 (from the repo root, with a
// HOME of its own) following the fake daemon program on 127.0.0.1:7912, with one browser.
const REAL_BASE = 'http://127.0.0.1:7913';

class RealParty {
  constructor(serverFile, daemonFile, name) {
    this.serverFile = serverFile;
    this.daemon = new FakeDaemonProgram(daemonFile);
    this.name = name;
  }
  // Starts everything before the file's first test (unless the suite skips) and stops it after
  // the last; screenshots go to `shotDir`.
  hooks(skip, shotDir) {
    const { before, after } = require('node:test');
    before(async () => {
      if (skip) return;
      await this.start();
      fs.mkdirSync(shotDir, { recursive: true });
    });
    after(() => this.close());
  }
  async start() {
    if (await portOpen(7912) || await portOpen(7913)) throw new Error('port 7912 or 7913 is already taken');
    this.home = fs.mkdtempSync(path.join(os.tmpdir(), `tovaro-studio-${this.name}-`));
    await this.daemon.start();
    await this.startServer();
    this.browser = await launchBrowser();
  }
  async startServer() {
    this.server = spawn(this.serverFile, [], {
      cwd: path.join(__dirname, '..', '..', '..'), env: { ...process.env, HOME: this.home }, stdio: 'ignore',
    });
    await until('the server', () => portOpen(7913), 10000);
  }
  async stopServer() {
    const gone = new Promise((resolve) => this.server.once('exit', resolve));
    this.server.kill('SIGTERM');
    await gone;
  }
  async close() {
    await this.browser?.close();
    if (this.server?.exitCode === null) this.server.kill('SIGTERM');
    if (this.daemon.running()) this.daemon.child.kill('SIGTERM');
    if (this.home) fs.rmSync(this.home, { recursive: true, force: true });
  }
  // A page of the server in a fresh context that cannot reach the internet (the web fonts fail
  // at once); `errors` collects what the page threw.
  async open(pagePath, contextOptions) {
    const context = await this.browser.newContext(contextOptions);
    await context.route((url) => !url.href.startsWith(REAL_BASE), (route) => route.abort('internetdisconnected'));
    const page = await context.newPage();
    const errors = [];
    page.on('pageerror', (err) => errors.push(err.message));
    await page.goto(REAL_BASE + pagePath, { waitUntil: 'load' });
    return { context, page, errors };
  }
}

// The text a person reads in an element. Cards skip rendering while off screen, where the
// element's rendered text is empty, so it is scrolled to first, as the person would.
async function shownText(page, selector) {
  const element = page.locator(selector);
  await element.scrollIntoViewIfNeeded();
  return element.innerText();
}

module.exports = {
  BROWSER_ARGS, PHONE, PLAYER_ID, STORE, INSTALL_STATUS,
  launchBrowser, startPageServer, FakeApi, openPage, deferred, suiteFixture, withPage,
  GREEN, AMBER, RED, GREY,
  waitIdle, shownText, statusLine, waitForStatus, chipState, waitForChip, axeViolations, cellCentre, strokeCells, touchStroke,
  missingPrograms, portOpen, until, FakeDaemonProgram, RealParty, REAL_BASE,
};
