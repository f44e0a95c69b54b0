'use strict';
// Phone layout: screenshots of the three tabs, nothing wider than a 360 px screen, touch target
// sizes, accessible names, the breakpoints.

const fs = require('node:fs');
const path = require('node:path');
const { test } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./lib/harness');

const SHOT_DIR = process.env.TOVARO_SCREENSHOT_DIR || path.join(__dirname, '..', '..', 'build', 'studio-screenshots');

const fixture = h.suiteFixture();

const LONG = 'Supercalifragilisticexpialidocious-party-edition';

// A busy page: session banner, a full gallery, long store texts, a blocked banner.
async function withBusyPage(options, body) {
  const api = new h.FakeApi();
  api.profile = { id: 'p', username: 'Biscuit', color: '#8b7bff', avatar: '', owned_games: ['jumpy', 'duck-game', LONG] };
  api.store = [
    ...h.STORE,
    { id: 'space-race', title: 'Space Race', tagline: 'Orbit, boost, repeat.', price: '$2.99', emoji: '🚀', color: '#55a0ff' },
    { id: LONG, title: LONG, tagline: LONG + LONG, price: 'Pay what you want and then some more', emoji: '🧩', color: '#7ddf64' },
  ];
  api.installStatus = [...h.INSTALL_STATUS, { id: 'space-race', title: 'Space Race', status: 'installed' }];
  const artworks = ['My face', 'Sketch 2', `${LONG} copy`].map((name, i) => ({ id: `art_${i}_x`, name, data: Array(256).fill(null) }));
  const pageOptions = {
    path: '/session/PARTY-7F3K',
    storage: { tovaro_artworks: JSON.stringify(artworks), tovaro_current_artwork: 'art_0_x' },
    ...options,
  };
  await h.withPage(fixture, pageOptions, async (opened) => {
    await h.waitIdle(opened.page);
    await opened.page.evaluate(() => loadPreset());
    await h.waitIdle(opened.page);
    await opened.page.waitForSelector('.store-card', { state: 'attached' });
    await body(opened);
  }, api);
}

async function shoot(page, name) {
  fs.mkdirSync(SHOT_DIR, { recursive: true });
  await page.evaluate(() => window.scrollTo(0, 0));
  await page.screenshot({ path: path.join(SHOT_DIR, name), fullPage: true, animations: 'disabled' });
}

test('screenshots of the three tabs on the phone', async () => {
  await withBusyPage({}, async ({ page }) => {
    await shoot(page, 'character.png');
    await page.click('#tab-btn-store');
    await shoot(page, 'store.png');
    await page.click('#tab-btn-session');
    await page.waitForFunction(() => document.getElementById('qr-image').complete);
    await shoot(page, 'session.png');
    await page.click('#tab-btn-character');
    await page.evaluate(() => showBlocked("You're already signed in", 'This phone is already playing as the character on seat 2.', 'Leave that character first, or use a different phone.'));
    await shoot(page, 'blocked.png');
    for (const name of ['character.png', 'store.png', 'session.png', 'blocked.png']) {
      assert.ok(fs.statSync(path.join(SHOT_DIR, name)).size > 1000, name);
    }
  });
});

// What a guest sees at 390 × 844, one screen each: the first visit while it saves, joined,
// the party out of reach, blocked by another character, the store after a purchase.
test('screenshots of the states a guest meets', async () => {
  const screen = (page, name) => page.screenshot({ path: path.join(SHOT_DIR, name), animations: 'disabled' });
  fs.mkdirSync(SHOT_DIR, { recursive: true });
  const shots = [
    { name: 'state-first-visit.png', clock: true, ready: (page) => page.waitForFunction(() => saveTimer !== null) },
    { name: 'state-joined.png', ready: (page) => h.waitForChip(page, "✓ You're in the party") },
    { name: 'state-cant-reach.png', join: () => ({ abort: true }), ready: (page) => h.waitForChip(page, "Can't reach the party") },
    { name: 'state-blocked.png',
      join: () => ({ status: 200, json: { message: 'x', player_id: h.PLAYER_ID, seat: 1, status: 'already_signed_in' } }),
      ready: (page) => page.waitForSelector('#blocked-banner', { state: 'visible' }) },
    { name: 'state-store-bought.png',
      ready: async (page) => {
        await h.waitForChip(page, "✓ You're in the party");
        await page.click('#tab-btn-store');
        await page.click('button[aria-label="Buy Game Duck Game"]');
        await h.waitForChip(page, '✓ Duck Game is in your library');
        await page.waitForFunction(() => document.querySelector('.store-card[data-game-id="duck-game"] .badge-library'));
      } },
  ];
  for (const shot of shots) {
    const api = new h.FakeApi();
    if (shot.join) api.handlers['POST /api/profiles/:id/join'] = shot.join;
    await h.withPage(fixture, { clock: shot.clock }, async ({ page }) => {
      await shot.ready(page);
      // The blocked banner scrolls itself into view smoothly; let it arrive.
      if (!shot.clock) await page.waitForTimeout(600);
      await screen(page, shot.name);
    }, api);
    assert.ok(fs.statSync(path.join(SHOT_DIR, shot.name)).size > 1000, shot.name);
  }
});

// Runs an in-page check on each of the three tabs; each check lists what it found wrong.
async function problemsOnEveryTab(page, check) {
  const found = {};
  for (const tab of ['character', 'store', 'session']) {
    await page.click(`#tab-btn-${tab}`);
    found[tab] = await page.evaluate(check);
  }
  return found;
}
const NO_PROBLEMS = { character: [], store: [], session: [] };

// With the fallback fonts only (the web fonts never arrive in tests), at the narrowest phones.
test('nothing is wider than a 320, 360 or 390 px screen and no button clips its text, on any tab', async () => {
  for (const width of [320, 360, 390]) {
    await withBusyPage({ viewport: { width, height: 740 } }, async ({ page }) => {
      await page.evaluate(() => showBlocked("You're already signed in", 'This phone is already playing as another character.', 'Leave that character first, or use a different phone.'));
      // The widest chip: a failure with its "Try again" button.
      await page.evaluate(() => chip("Can't save your character", COLOR_BAD, saveNow));
      assert.deepEqual(await problemsOnEveryTab(page, () => {
        const out = [];
        const right = window.innerWidth + 0.5;
        for (const node of document.querySelectorAll('body *')) {
          const r = node.getBoundingClientRect();
          if (r.width === 0 && r.height === 0) continue;
          if (r.left < -0.5 || r.right > right) out.push(`${node.tagName}#${node.id}.${node.className} ${Math.round(r.left)}..${Math.round(r.right)}`);
        }
        for (const b of document.querySelectorAll('button')) {
          if (b.getBoundingClientRect().width === 0) continue;
          if (b.scrollWidth > b.clientWidth + 0.5 || b.scrollHeight > b.clientHeight + 0.5) {
            out.push(`${(b.getAttribute('aria-label') || b.textContent).trim()}: text ${b.scrollWidth}x${b.scrollHeight} in ${b.clientWidth}x${b.clientHeight}`);
          }
        }
        if (document.documentElement.scrollWidth > window.innerWidth) out.push(`page scrolls sideways: ${document.documentElement.scrollWidth}`);
        return out;
      }), NO_PROBLEMS, `${width} px`);
    });
  }
});

// axe-core's checks on every tab, with the chip and the blocked banner showing. The one finding
// kept is the accent colour's own contrast: white on #6366f1 is 4.47:1 (axe rounds it to 4.46).
test('axe finds nothing but the accent colour\'s contrast', async () => {
  await withBusyPage({}, async ({ page }) => {
    await page.evaluate(() => showBlocked("You're already signed in", 'This phone is already playing as another character.', 'Leave that character first, or use a different phone.'));
    await page.evaluate(() => chip("Can't reach the party", COLOR_WARN, saveNow));
    const found = {};
    for (const tab of ['character', 'store', 'session']) {
      await page.click(`#tab-btn-${tab}`);
      found[tab] = (await h.axeViolations(page)).flatMap((v) => v.nodes
        .filter((n) => !(v.id === 'color-contrast' && n.any.some((c) => c.data && c.data.fgColor === '#ffffff' && c.data.bgColor === '#6366f1')))
        .map((n) => `${v.id}: ${n.target.join(' ')}: ${n.failureSummary}`));
    }
    assert.deepEqual(found, NO_PROBLEMS);
  });
});

test('touch targets, accessible names and the name label', async () => {
  await withBusyPage({}, async ({ page }) => {
    assert.deepEqual(await problemsOnEveryTab(page, () => {
      const out = [];
      for (const b of document.querySelectorAll('button')) {
        const r = b.getBoundingClientRect();
        if (r.width === 0) continue; // on another tab
        const name = (b.getAttribute('aria-label') || b.textContent).trim();
        if (!name) out.push(`${b.id || b.className}: no accessible name`);
        const min = b.classList.contains('swatch') ? 40 : 44;
        if (r.height < min - 0.5 || r.width < min - 0.5) out.push(`${name}: ${r.width}x${r.height}`);
      }
      return out;
    }), NO_PROBLEMS);
    await page.click('#tab-btn-character');
    const sizes = await page.evaluate(() => ({
      icon: ['name-edit', 'name-dice'].map((id) => { const r = document.getElementById(id).getBoundingClientRect(); return [r.width, r.height]; }),
      swatch: (() => { const r = document.querySelector('#character-colors .swatch').getBoundingClientRect(); return [r.width, r.height, getComputedStyle(document.querySelector('#character-colors .swatch')).borderRadius]; })(),
      label: document.querySelector('label[for="player-name"]').textContent,
      input: (() => { const f = document.getElementById('player-name'); return [f.maxLength, f.autocomplete, f.spellcheck, getComputedStyle(f).fontSize]; })(),
      tooltips: [document.getElementById('name-edit').title, document.getElementById('name-dice').title],
      grid: (() => { const r = document.getElementById('pixel-grid').getBoundingClientRect(); return [r.width, r.height, getComputedStyle(document.getElementById('pixel-grid')).touchAction]; })(),
      preview: (() => { const r = document.getElementById('character-preview').getBoundingClientRect(); return [Math.round(r.width), Math.round(r.height)]; })(),
      // The drawing area, without the border around it.
      texture: (() => { const f = document.getElementById('face-texture'); return [f.clientWidth, f.clientHeight]; })(),
      title: document.title,
      lang: document.documentElement.lang,
    }));
    assert.deepEqual(sizes, {
      icon: [[44, 44], [44, 44]],
      swatch: [40, 40, '8px'],
      label: 'Your name',
      input: [20, 'off', false, '25.6px'],
      tooltips: ['Edit your name', 'Random name'],
      grid: [280, 280, 'none'],
      preview: [192, 300],
      texture: [184, 128],
      title: 'Tovaro - Character & Profile Studio',
      lang: 'en',
    });
  });
});

test('the breakpoints: gallery rows at 560 px, header at 700 px, name size at 900 px', async () => {
  const measure = (page) => page.evaluate(() => {
    const row = document.querySelector('.art-row');
    const actions = row.querySelector('.art-actions').getBoundingClientRect();
    const thumb = row.querySelector('.art-thumb').getBoundingClientRect();
    const brand = document.querySelector('.brand').getBoundingClientRect();
    const tabs = [...document.querySelectorAll('.tab-btn')].map((b) => b.getBoundingClientRect());
    return {
      buttonsBelowThumb: actions.top >= thumb.bottom - 0.5,
      brandAboveTabs: brand.bottom <= tabs[0].top,
      equalTabs: new Set(tabs.map((t) => Math.round(t.width))).size === 1,
      nameSize: getComputedStyle(document.getElementById('player-name')).fontSize,
    };
  });
  const cases = [
    { width: 390, want: { buttonsBelowThumb: true, brandAboveTabs: true, equalTabs: true, nameSize: '25.6px' } },
    { width: 600, want: { buttonsBelowThumb: false, brandAboveTabs: true, equalTabs: true, nameSize: '25.6px' } },
    { width: 760, want: { buttonsBelowThumb: false, brandAboveTabs: false, equalTabs: false, nameSize: '25.6px' } },
    { width: 960, want: { buttonsBelowThumb: false, brandAboveTabs: false, equalTabs: false, nameSize: '32px' } },
  ];
  for (const c of cases) {
    await h.withPage(fixture, { viewport: { width: c.width, height: 900 } }, async ({ page }) => {
      await h.waitIdle(page);
      assert.deepEqual(await measure(page), c.want, `${c.width} px`);
    });
  }
});

test('tabs show one panel at a time, by press or arrow key, and load nothing', async () => {
  await h.withPage(fixture, {}, async ({ page, api }) => {
    await h.waitIdle(page);
    // What the page starts once the join has answered has asked for everything by now.
    await h.until('the store, the install states and the QR code asked for', () =>
      ['GET /api/store', 'GET /api/installer/status', 'GET /qr'].every((key) => api.of(key).length > 0));
    const requests = api.requests.length;
    const shown = () => page.evaluate(() => ({
      panels: [...document.querySelectorAll('.tab-panel')].filter((p) => !p.hidden).map((p) => p.id),
      active: [...document.querySelectorAll('.tab-btn.active')].map((b) => [b.textContent, b.getAttribute('aria-selected'), getComputedStyle(b).backgroundColor]),
    }));
    assert.deepEqual(await shown(), { panels: ['tab-character'], active: [['Character', 'true', 'rgb(99, 102, 241)']] });
    await page.click('#tab-btn-session');
    assert.deepEqual(await shown(), { panels: ['tab-session'], active: [['Session', 'true', 'rgb(99, 102, 241)']] });
    await page.keyboard.press('ArrowRight');
    assert.deepEqual((await shown()).panels, ['tab-character']);
    await page.keyboard.press('ArrowLeft');
    await page.keyboard.press('ArrowLeft');
    assert.deepEqual((await shown()).panels, ['tab-store']);
    assert.equal(api.requests.length, requests);
  });
});
