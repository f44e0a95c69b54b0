#!/usr/bin/env node
'use strict';
// Studio page figures on a slow phone (Chromium with the CPU throttled 4x):
//   1. time from navigation start to the first profile save request;
//   2. main-thread tasks during one finger stroke across all 256 cells of the face grid: the
//      longest task, how many exceed 16 ms, and the number of saves the stroke causes.
// The stroke is measured twice in the same run: with the page as it is, and with the page's grid
// drawing swapped for a peer that rebuilds all 256 cell elements on every painted cell.
//
// Task lengths are given as wall time, as thread time, and as "own" thread time: without the
// listeners that the test driver itself injects into the page.
//
// Usage: node bench/studio/measure.js [runs]      (default 5 runs; prints a table)

const h = require('../../studio/test/lib/harness');

const RUNS = Number(process.argv[2] || 5);
const THROTTLE = Number(process.env.TOVARO_BENCH_THROTTLE || 4);
const TRACE_CATEGORIES = ['toplevel', 'devtools.timeline'];

// Rebuilds every cell element on each redraw: the peer the page's drawing is compared with.
function rebuildingRenderGrid() {
  const grid = document.getElementById('pixel-grid');
  const cells = [];
  for (let i = 0; i < GRID_SIZE * GRID_SIZE; i++) {
    const cell = document.createElement('div');
    cell.className = 'cell';
    cell.dataset.idx = String(i);
    cell.style.backgroundColor = gridData[i] || characterColor;
    cells.push(cell);
  }
  grid.replaceChildren(...cells);
  updatePreview();
}

async function openThrottled(browser, server) {
  const api = new h.FakeApi();
  const context = await browser.newContext(h.PHONE);
  await api.attach(context, server.base);
  await context.addInitScript(() => {
    const original = window.fetch;
    window.__firstSaveAt = null;
    window.fetch = function (url, init) {
      if (window.__firstSaveAt === null && url === '/api/profiles' && init && init.method === 'POST') {
        window.__firstSaveAt = performance.now();
      }
      return original.apply(this, arguments);
    };
  });
  const page = await context.newPage();
  if (process.env.TOVARO_BENCH_REDUCED_MOTION) await page.emulateMedia({ reducedMotion: 'reduce' });
  const cdp = await context.newCDPSession(page);
  await cdp.send('Emulation.setCPUThrottlingRate', { rate: THROTTLE });
  return { api, context, page };
}

// One finger stroke through every cell, row by row, turning at the ends (a serpentine).
async function strokeWholeGrid(page) {
  const order = [];
  for (let r = 0; r < 16; r++) for (let k = 0; k < 16; k++) order.push(r * 16 + (r % 2 ? 15 - k : k));
  const points = [];
  for (const i of order) points.push(await h.cellCentre(page, i));
  await h.touchStroke(page, points);
}

function longestTasks(traceBuffer) {
  const events = JSON.parse(traceBuffer.toString()).traceEvents;
  const mains = new Set(events
    .filter((e) => e.ph === 'M' && e.name === 'thread_name' && e.args && e.args.name === 'CrRendererMain')
    .map((e) => `${e.pid}:${e.tid}`));
  const tasks = events.filter((e) => e.ph === 'X' && (e.name === 'RunTask' || e.name === 'ThreadControllerImpl::RunTask')
    && mains.has(`${e.pid}:${e.tid}`));
  const durations = tasks.map((e) => e.dur / 1000).sort((a, b) => b - a);
  // Thread time counts only the time the main thread actually ran: on a loaded machine the
  // wall-clock length of a task also holds the time the thread waited for a CPU.
  const cpu = tasks.map((e) => (e.tdur ?? e.dur) / 1000).sort((a, b) => b - a);
  // The test driver puts listeners of its own into every page (its injected script has no
  // URL); they run inside the same input tasks, and no phone runs them. "Own" is a task's
  // thread time without them.
  const driverCalls = events.filter((e) => e.ph === 'X' && e.name === 'FunctionCall' && mains.has(`${e.pid}:${e.tid}`)
    && e.args && e.args.data && e.args.data.url === '' && e.args.data.functionName);
  const own = tasks.map((task) => {
    let driver = 0;
    let coveredUntil = -1;
    for (const call of driverCalls) {
      if (call.pid !== task.pid || call.tid !== task.tid || call.ts < task.ts || call.ts >= task.ts + task.dur) continue;
      if (call.ts < coveredUntil) continue; // nested in a call already counted
      driver += call.tdur ?? call.dur;
      coveredUntil = call.ts + call.dur;
    }
    return ((task.tdur ?? task.dur) - driver) / 1000;
  }).sort((a, b) => b - a);
  if (process.env.TOVARO_BENCH_DEBUG) {
    const top = [...tasks].sort((a, b) => (b.tdur ?? 0) - (a.tdur ?? 0))[Number(process.env.TOVARO_BENCH_DEBUG) - 1 || 0];
    const inside = events.filter((e) => e.ph === 'X' && e.pid === top.pid && e.tid === top.tid && e.ts >= top.ts && e.ts < top.ts + top.dur && e !== top)
      .sort((a, b) => (b.tdur ?? b.dur) - (a.tdur ?? a.dur)).slice(0, 12).map((e) => `${e.name} ${(e.dur / 1000).toFixed(1)}/${((e.tdur ?? 0) / 1000).toFixed(1)}`);
    console.error(`longest task ${(top.dur / 1000).toFixed(1)} ms wall, ${(top.tdur / 1000).toFixed(1)} ms cpu:`, inside);
  }
  return {
    longest: durations[0] || 0, over16: durations.filter((d) => d > 16).length,
    longestCpu: cpu[0] || 0, over16Cpu: cpu.filter((d) => d > 16).length, count: durations.length,
    longestOwn: own[0] || 0, over16Own: own.filter((d) => d > 16).length,
  };
}

async function measureRun(browser, server, peer) {
  const { api, context, page } = await openThrottled(browser, server);
  try {
    await page.goto(`${server.base}/mobile`, { waitUntil: 'load' });
    await h.waitIdle(page);
    const [firstSave, loadAt] = await page.evaluate(() => [window.__firstSaveAt, performance.getEntriesByType('navigation')[0].loadEventStart]);
    await page.click('#clear-btn');
    await h.waitIdle(page);
    if (peer) await page.evaluate(`renderGrid = ${rebuildingRenderGrid.toString()}`);
    await h.cellCentre(page, 0); // scrolls the grid into view before tracing starts
    const savesBefore = api.saves().length;
    await browser.startTracing(page, { categories: TRACE_CATEGORIES });
    await strokeWholeGrid(page);
    const trace = await browser.stopTracing();
    await h.waitIdle(page);
    const painted = await page.evaluate(() => gridData.filter(Boolean).length);
    return { firstSave, loadAt, ...longestTasks(trace), saves: api.saves().length - savesBefore, painted };
  } finally {
    await context.close();
  }
}

function median(values) {
  const s = [...values].sort((a, b) => a - b);
  return s[Math.floor(s.length / 2)];
}

async function main() {
  const browser = await h.launchBrowser();
  const server = await h.startPageServer();
  try {
    const rows = { page: [], peer: [] };
    for (let i = 0; i < RUNS; i++) {
      rows.page.push(await measureRun(browser, server, false));
      rows.peer.push(await measureRun(browser, server, true));
    }
    const fmt = (n) => n.toFixed(1).padStart(8);
    console.log(`studio page, Chromium ${browser.version()}, CPU throttled ${THROTTLE}x, ${RUNS} runs each, medians (max)`);
    console.log('variant                      first save ms  longest task ms wall (max)  tasks >16ms wall  longest task ms cpu (max)  tasks >16ms cpu'
      + '  longest own ms cpu (max)  own >16ms  tasks  saves/stroke  cells');
    for (const [name, list] of [['page (repaints cells)', rows.page], ['peer (rebuilds 256 cells)', rows.peer]]) {
      const col = (key) => median(list.map((r) => r[key]));
      const max = (key) => Math.max(...list.map((r) => r[key])).toFixed(1);
      console.log(`${name.padEnd(28)}${fmt(col('firstSave'))}       ${fmt(col('longest'))} (${max('longest')})        ${String(col('over16')).padStart(6)}`
        + `          ${fmt(col('longestCpu'))} (${max('longestCpu')})        ${String(col('over16Cpu')).padStart(6)}`
        + `         ${fmt(col('longestOwn'))} (${max('longestOwn')})     ${String(col('over16Own')).padStart(6)}  ${String(col('count')).padStart(6)}`
        + `      ${String(Math.max(...list.map((r) => r.saves))).padStart(4)}     ${col('painted')}`);
    }
    const ratio = median(rows.page.map((r) => r.longest)) / median(rows.peer.map((r) => r.longest));
    console.log(`longest stroke task, page / peer: ${ratio.toFixed(2)}`);
    const load = median(rows.page.map((r) => r.loadAt));
    console.log(`page load event at ${load.toFixed(1)} ms; first save ${(median(rows.page.map((r) => r.firstSave)) - load).toFixed(1)} ms after it`);
    console.log(`first save after navigation, page / 400 ms quiet time: ${(median(rows.page.map((r) => r.firstSave)) / 400).toFixed(2)}`);
  } finally {
    await browser.close();
    await server.close();
  }
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
