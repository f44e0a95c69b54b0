#!/usr/bin/env node
'use strict';
// Time from navigation to the first join reply of a phone's first visit, on a slow phone
// (Chromium with the CPU throttled 4x; no network throttling: the phone is on the LAN).
//
// Three pages are measured in the same run, load for load in turn: the studio page as it is in
// the working tree; the peer, the page at a git revision (default main); and the floor, the
// smallest page that does what the studio does before its first join: one script that asks for
// the profile, waits the same 400 ms quiet time, saves and joins, with nothing to draw. The
// floor is as fast as a page that keeps the quiet time can be on this browser. All are served by
// a small local server that hands out the page and passes every other request on to the real
// tovaro-server on 127.0.0.1:7913, which joins through the dev daemon on 127.0.0.1:7912. Each
// load is a fresh first visit (new browser context, empty storage). The times come from the
// page's own timing entries: the join request's responseEnd, and the DOMContentLoaded event,
// the start of the profile request and the start of the first save, all from navigation start.
// On a machine shared with other work the wall times carry the waits for a CPU; the page's
// main-thread CPU time from navigation to the first save (thread time, from a trace) does not.
// That time is also split by kind of work: script, HTML and style-sheet parsing, style, layout,
// paint, and other (navigation, loading, the browser's own tasks). The load average is printed
// before and after: on a busy machine wall times grow with it.
//
// The driver stays out of the page until the join has answered: it runs no script in the page
// and intercepts no request (the web-font service is blocked by the browser itself), since
// either would take the page's main thread or delay its requests.
//
// Both programs listen on fixed ports, so run it in a network namespace of its own:
//   unshare -n bash -c 'ip link set lo up; node bench/studio/first_join.js [loads] [revision]'
// (default 7 loads of each page; the built programs are taken from build/bin).

const fs = require('node:fs');
const os = require('node:os');
const net = require('node:net');
const http = require('node:http');
const path = require('node:path');
const { spawn, execFileSync } = require('node:child_process');
const h = require('../../studio/test/lib/harness');

const LOADS = Number(process.argv[2] || 7);
const PEER_REV = process.argv[3] || 'main';
const THROTTLE = Number(process.env.TOVARO_BENCH_THROTTLE || 4);
const REPO = path.join(__dirname, '..', '..');
const BIN = path.join(REPO, 'build', 'bin');
const SERVER = { host: '127.0.0.1', port: 7913 };

const FLOOR_PAGE = `<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8"><meta name="viewport" content="width=device-width, initial-scale=1">
<title>floor</title>
<script>
const id = "prof_" + Math.random().toString(36).substring(2, 11);
const post = (url, body) => fetch(url, { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify(body) });
fetch("/api/profiles/" + id);
setTimeout(async () => {
  await post("/api/profiles", { id, username: "Floor", color: "#ff5555", avatar: null, owned_games: ["jumpy"] });
  await post("/api/profiles/" + id + "/join", { daemon_addr: "127.0.0.1:7912", claim: null, seat: null });
}, 400);
</script></head><body><p>Floor</p></body></html>
`;

function portOpen(port) {
  return new Promise((resolve) => {
    const socket = net.connect({ host: '127.0.0.1', port });
    socket.once('connect', () => { socket.destroy(); resolve(true); });
    socket.once('error', () => resolve(false));
  });
}

async function startProgram(file, port, options) {
  if (await portOpen(port)) throw new Error(`port ${port} is taken: run this in its own network namespace (see the usage)`);
  const child = spawn(file, [], { ...options, stdio: 'ignore' });
  for (let i = 0; i < 100; i++) {
    if (await portOpen(port)) return child;
    await new Promise((r) => setTimeout(r, 100));
  }
  child.kill();
  throw new Error(`${file} did not listen on ${port}`);
}

// Serves `html` on /mobile and passes everything else on to the real server.
async function startFront(html) {
  const server = http.createServer((req, res) => {
    if (req.method === 'GET' && req.url === '/mobile') {
      res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8', 'Content-Length': html.length });
      res.end(html);
      return;
    }
    const upstream = http.request({ ...SERVER, method: req.method, path: req.url, headers: req.headers }, (reply) => {
      res.writeHead(reply.statusCode, reply.headers);
      reply.pipe(res);
    });
    upstream.on('error', () => { res.writeHead(502); res.end(); });
    req.pipe(upstream);
  });
  server.keepAliveTimeout = 60_000;
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { base: `http://127.0.0.1:${server.address().port}`, close: () => new Promise((r) => server.close(r)) };
}

async function oneLoad(browser, base) {
  const context = await browser.newContext(h.PHONE);
  const page = await context.newPage();
  const cdp = await context.newCDPSession(page);
  await cdp.send('Emulation.setCPUThrottlingRate', { rate: THROTTLE });
  // No internet here: the web-font service fails at once. The browser blocks it itself, so that
  // no request of the page waits for the test driver on its way out.
  await cdp.send('Network.enable');
  await cdp.send('Network.setBlockedURLs', { urls: ['*://fonts.googleapis.com/*', '*://fonts.gstatic.com/*'] });
  try {
    await browser.startTracing(page, { categories: TRACE_CATEGORIES });
    // Nothing is run in the page before its join has answered: the driver's own scripts would
    // take the page's main thread right when it starts. The reply is seen from the browser side.
    const joined = page.waitForResponse((r) => r.url().endsWith('/join'), { timeout: 30_000 });
    await page.goto(`${base}/mobile`, { waitUntil: 'commit' });
    await joined;
    const handle = await page.waitForFunction(() => {
      const all = performance.getEntriesByType('resource');
      const join = all.find((e) => e.name.endsWith('/join') && e.responseEnd > 0);
      const save = all.find((e) => new URL(e.name).pathname === '/api/profiles');
      if (!join || !save) return null;
      const nav = performance.getEntriesByType('navigation')[0];
      const profile = all.find((e) => /\/api\/profiles\/[^/]+$/.test(new URL(e.name).pathname));
      return { join: join.responseEnd, html: nav.requestStart, dcl: nav.domContentLoadedEventStart, profile: profile ? profile.startTime : NaN, save: save.startTime };
    }, null, { timeout: 30_000, polling: 50 });
    const times = await handle.jsonValue();
    return { ...times, ...mainThreadBeforeSave(await browser.stopTracing()) };
  } finally {
    await context.close();
  }
}

// What the page's renderer main thread spent its time on up to the sending of the first profile
// save: thread time of its tasks, in total and split by kind of work. Each slice of a task goes
// to the innermost trace event that names a kind; what none names counts as "other".
const KINDS = {
  script: ['EvaluateScript', 'v8.compile', 'v8.run', 'FunctionCall', 'TimerFire', 'FireAnimationFrame',
           'EventDispatch', 'RunMicrotasks', 'V8.GCScavenger', 'MajorGC', 'MinorGC', 'V8.GC_MC_BACKGROUND_MARKING'],
  parse: ['ParseHTML', 'ParseAuthorStyleSheet'],
  style: ['UpdateLayoutTree', 'RecalculateStyles'],
  layout: ['Layout'],
  paint: ['Paint', 'PrePaint', 'Layerize', 'UpdateLayer', 'CompositeLayers', 'Commit', 'Decode Image', 'ImageDecodeTask'],
};
const TRACE_CATEGORIES = ['toplevel', 'devtools.timeline'];
const KIND_OF = new Map(Object.entries(KINDS).flatMap(([kind, names]) => names.map((n) => [n, kind])));

function mainThreadBeforeSave(trace) {
  const events = JSON.parse(trace.toString()).traceEvents;
  const send = events.find((e) => e.name === 'ResourceSendRequest' && e.args && e.args.data
    && e.args.data.requestMethod === 'POST' && new URL(e.args.data.url).pathname === '/api/profiles');
  if (!send) return { cpu: NaN };
  const main = events.find((e) => e.ph === 'M' && e.name === 'thread_name' && e.pid === send.pid && e.args.name === 'CrRendererMain');
  const slices = events.filter((e) => e.ph === 'X' && e.pid === send.pid && e.tid === main.tid && e.ts < send.ts && e.dur !== undefined)
    .sort((a, b) => a.ts - b.ts || b.dur - a.dur);
  const split = { cpu: 0, script: 0, parse: 0, style: 0, layout: 0, paint: 0, other: 0 };
  const open = []; // the slices enclosing the current one, outermost first
  const own = (e) => (e.tdur ?? 0) / 1000;
  for (const e of slices) {
    while (open.length && open.at(-1).ts + open.at(-1).dur <= e.ts) open.pop();
    const task = e.name === 'RunTask' || e.name === 'ThreadControllerImpl::RunTask';
    if (!open.length && !task) continue; // outside any task: not the page's work
    if (!open.length) split.cpu += own(e);
    const kind = KIND_OF.get(e.name) ?? (open.length ? open.at(-1).kind : 'other');
    e.kind = kind;
    split[kind] += own(e);
    if (open.length) split[open.at(-1).kind] -= own(e);
    open.push(e);
  }
  return split;
}

function median(values) {
  const s = [...values].sort((a, b) => a - b);
  const m = Math.floor(s.length / 2);
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
}

async function main() {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'tovaro-first-join-'));
  const children = [];
  const fronts = [];
  let browser;
  try {
    const env = { ...process.env, HOME: home, TOVARO_LOG: 'error' };
    children.push(await startProgram(path.join(BIN, 'tovaro-dev-daemon'), 7912, { env, cwd: home }));
    children.push(await startProgram(path.join(BIN, 'tovaro-server'), SERVER.port, { env, cwd: REPO }));
    const pages = [
      ['page (working tree)', fs.readFileSync(path.join(REPO, 'studio', 'index.html'))],
      [`peer (${PEER_REV})`, execFileSync('git', ['show', `${PEER_REV}:studio/index.html`], { cwd: REPO })],
      ['floor (no page, same wait)', Buffer.from(FLOOR_PAGE)],
    ];
    for (const [, html] of pages) fronts.push(await startFront(html));
    browser = await h.launchBrowser();
    const rows = pages.map(() => []);
    for (let i = 0; i < LOADS; i++) {
      for (let k = 0; k < pages.length; k++) rows[k].push(await oneLoad(browser, fronts[k].base));
    }
    for (const row of rows.flat()) row.saveToJoin = row.join - row.save;
    const f = (n) => n.toFixed(0).padStart(7);
    console.log(`studio page, navigation to first join reply, Chromium ${browser.version()}, CPU throttled ${THROTTLE}x, ${LOADS} first visits each, medians in ms`);
    console.log(`load average before: ${os.loadavg().map((l) => l.toFixed(2)).join(' ')}`);
    console.log('variant                    page asked for  DOMContentLoaded  profile GET starts  first save starts  join reply   (min..max join)  save to join reply');
    for (let k = 0; k < pages.length; k++) {
      const col = (key) => median(rows[k].map((r) => r[key]));
      const joins = rows[k].map((r) => r.join);
      console.log(`${pages[k][0].padEnd(26)}   ${f(col('html'))}        ${f(col('dcl'))}           ${f(col('profile'))}            ${f(col('save'))}     ${f(col('join'))}     (${Math.min(...joins).toFixed(0)}..${Math.max(...joins).toFixed(0)})     ${f(col('saveToJoin'))}`);
    }
    console.log('main-thread cpu from navigation to the first save (thread time, medians in ms)');
    console.log('variant                      total   script    parse    style   layout    paint    other');
    for (let k = 0; k < pages.length; k++) {
      const col = (key) => median(rows[k].map((r) => r[key]));
      console.log(`${pages[k][0].padEnd(26)} ${['cpu', 'script', 'parse', 'style', 'layout', 'paint', 'other'].map((key) => f(col(key)).padStart(8)).join(' ')}`);
    }
    const ratio = median(rows[0].map((r) => r.join)) / median(rows[1].map((r) => r.join));
    console.log(`navigation to join reply, page / peer: ${ratio.toFixed(2)}`);
    const floorRatio = median(rows[0].map((r) => r.join)) / median(rows[2].map((r) => r.join));
    console.log(`navigation to join reply, page / floor: ${floorRatio.toFixed(2)}`);
    const cpuRatio = median(rows[0].map((r) => r.cpu)) / median(rows[1].map((r) => r.cpu));
    console.log(`main-thread cpu from navigation to the first save, page / peer: ${cpuRatio.toFixed(2)}`);
    console.log(`load average after: ${os.loadavg().map((l) => l.toFixed(2)).join(' ')}`);
  } finally {
    await browser?.close();
    for (const front of fronts) await front.close();
    for (const child of children) child.kill('SIGTERM');
    fs.rmSync(home, { recursive: true, force: true });
  }
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
