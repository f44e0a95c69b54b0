'use strict';
// The face editor: strokes, tools, undo, ready-made faces, gallery, previews, avatar string.

const { test } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./lib/harness');

const fixture = h.suiteFixture();

// An idle page whose open face is empty, with a known character colour.
function withEditor(body) {
  return h.withPage(fixture, { storage: { tovaro_character_color: '#3fd0c9' } }, async (opened) => {
    await h.waitIdle(opened.page);
    await opened.page.click('#clear-btn');
    await h.waitIdle(opened.page);
    await opened.page.evaluate(() => { undoStack.length = 0; updateUndoButton(); });
    await body(opened);
  });
}

const grid = (page) => page.evaluate(() => gridData.slice());
const cellColor = (page, i) => page.evaluate((n) => getComputedStyle(document.querySelector(`.cell[data-idx="${n}"]`)).backgroundColor, i);

test('the grid is 256 cells carrying their index, and a finger stroke paints the cells it crosses', async () => {
  await withEditor(async ({ page, api }) => {
    assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('#pixel-grid > .cell')].map((c) => Number(c.dataset.idx))),
      Array.from({ length: 256 }, (_, i) => i));
    const saves = api.saves().length;
    // A finger dragged along row 3 from column 2 to column 9.
    const from = await h.cellCentre(page, 3 * 16 + 2);
    const to = await h.cellCentre(page, 3 * 16 + 9);
    const points = Array.from({ length: 15 }, (_, k) => ({ x: from.x + ((to.x - from.x) * k) / 14, y: from.y }));
    await h.touchStroke(page, points);
    await h.waitIdle(page);
    const g = await grid(page);
    for (let c = 0; c < 16; c++) assert.equal(g[3 * 16 + c], c >= 2 && c <= 9 ? '#ff5555' : null, `column ${c}`);
    assert.equal(await page.evaluate(() => undoStack.length), 1, 'one undo entry per stroke');
    assert.equal(api.saves().length, saves + 1, 'one save per stroke');
    assert.equal(await cellColor(page, 3 * 16 + 2), 'rgb(255, 85, 85)');
    assert.equal(await cellColor(page, 0), 'rgb(63, 208, 201)', 'transparent cells show the character colour');
  });
});

test('a finger paints the cells where it sees them, even after the grid moves, and none under the sticky header', async () => {
  await withEditor(async ({ page }) => {
    // Rows 0 to 2 and a quarter of row 3 sit under the header; nothing on the page may
    // scroll to make up for the grid moving later.
    const pitch = await page.evaluate(() => {
      document.documentElement.style.overflowAnchor = 'none';
      const grid = document.getElementById('pixel-grid');
      grid.scrollIntoView({ block: 'center' });
      const headerBottom = document.querySelector('header').getBoundingClientRect().bottom;
      const box = grid.getBoundingClientRect();
      window.scrollBy(0, box.top - headerBottom + 3.25 * (box.height / 16));
      return box.height / 16;
    });
    const centre = (i) => page.evaluate((n) => {
      const r = document.querySelector(`#pixel-grid .cell[data-idx="${n}"]`).getBoundingClientRect();
      return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
    }, i);
    const cdp = await page.context().newCDPSession(page);
    const touch = (type, p) => cdp.send('Input.dispatchTouchEvent',
      { type, touchPoints: p ? [{ x: p.x, y: p.y, id: 1, radiusX: 2, radiusY: 2, force: 1 }] : [] });

    // Up column 5 from row 8 to row 0.
    await touch('touchStart', await centre(8 * 16 + 5));
    for (let r = 7; r >= 0; r--) await touch('touchMove', await centre(r * 16 + 5));
    // The grid moves two rows down mid-stroke; once that is on screen the finger goes right
    // along the line where row 6 was and row 4 now is.
    const line = await centre(6 * 16 + 5);
    await page.evaluate((px) => {
      const spacer = document.createElement('div');
      spacer.style.height = `${2 * px}px`;
      document.getElementById('pixel-grid').before(spacer);
      return new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
    }, pitch);
    for (let c = 6; c <= 10; c++) await touch('touchMove', { x: (await centre(4 * 16 + c)).x, y: line.y });
    await touch('touchEnd');
    await cdp.detach();
    await h.waitIdle(page);

    const painted = (await grid(page)).flatMap((color, i) => (color ? [i] : []));
    const expected = [3, 4, 5, 6, 7, 8].map((r) => r * 16 + 5).concat([6, 7, 8, 9, 10].map((c) => 4 * 16 + c));
    assert.deepEqual(painted, expected.sort((a, b) => a - b));
  });
});

test('a face opened right after a stroke keeps that stroke in the gallery', async () => {
  await withEditor(async ({ page }) => {
    await page.click('button[aria-label="Copy My face"]');
    // Stroke end and the click on "Load" in one task: the gallery still gets the stroke.
    const stored = await page.evaluate(() => {
      const cell = document.querySelector('#pixel-grid .cell[data-idx="40"]');
      const at = { bubbles: true, cancelable: true, pointerId: 9, pointerType: 'touch', isPrimary: true };
      cell.dispatchEvent(new PointerEvent('pointerdown', at));
      cell.dispatchEvent(new PointerEvent('pointerup', at));
      document.querySelector('button[aria-label="Load My face"]').click();
      return JSON.parse(localStorage.getItem('tovaro_artworks')).map((a) => a.data[40]);
    });
    assert.deepEqual(stored, [null, '#ff5555']);
    assert.equal(await page.evaluate(() => gridData[40]), null, 'the loaded face is the untouched one');
  });
});

test('a stroke that changes nothing costs no undo step and no save', async () => {
  await withEditor(async ({ page, api }) => {
    await h.strokeCells(page, [5, 6]);
    await h.waitIdle(page);
    const saves = api.saves().length;
    await h.strokeCells(page, [5, 6]);
    await page.click('#tool-eraser');
    await h.strokeCells(page, [40, 41]);
    assert.deepEqual(await page.evaluate(() => [undoStack.length, saveTimer, savingNow]), [1, null, false]);
    assert.equal(api.saves().length, saves);
  });
});

test('fill replaces exactly the 4-connected region of the start value', async () => {
  await withEditor(async ({ page }) => {
    const cases = await page.evaluate(() => {
      const R = '#ff0000';
      const B = '#0000ff';
      // A ring of red around rows 1-3 x columns 1-3, a diagonal red neighbour at (5,5).
      const ring = () => {
        const g = Array(256).fill(null);
        for (let r = 0; r <= 4; r++) for (let c = 0; c <= 4; c++) if (r === 0 || r === 4 || c === 0 || c === 4) g[r * 16 + c] = R;
        g[5 * 16 + 5] = R;
        return g;
      };
      const out = [];
      let g = ring();
      floodFill(g, 2 * 16 + 2, null, B); // inside the ring
      out.push(['inside', g.filter((c) => c === B).length, g[0], g[6 * 16 + 6]]);
      g = ring();
      floodFill(g, 0, R, B); // the ring itself: its diagonal neighbour is not reached
      out.push(['ring', g.filter((c) => c === B).length, g[5 * 16 + 5], g[2 * 16 + 2]]);
      g = ring();
      floodFill(g, 0, R, R); // same colour: nothing changes
      out.push(['same', JSON.stringify(g) === JSON.stringify(ring())]);
      g = ring();
      floodFill(g, 255, null, B); // outside: everything transparent outside the ring
      out.push(['outside', g.filter((c) => c === B).length, g[2 * 16 + 2]]);
      return out;
    });
    assert.deepEqual(cases, [
      ['inside', 9, '#ff0000', null],
      ['ring', 16, '#ff0000', null],
      ['same', true],
      ['outside', 256 - 25 - 1, null],
    ]);

    // Through the tool: filling an empty face paints every cell, filling it again with the same
    // colour changes nothing and costs nothing.
    await page.click('#tool-fill');
    await h.strokeCells(page, [100]);
    await h.waitIdle(page);
    assert.deepEqual(await grid(page), Array(256).fill('#ff5555'));
    await h.strokeCells(page, [100]);
    assert.equal(await page.evaluate(() => undoStack.length), 1);
  });
});

test('41 strokes leave 40 undos, back to the grid after the first stroke', async () => {
  await withEditor(async ({ page }) => {
    for (let i = 0; i < 41; i++) await h.strokeCells(page, [i]);
    const afterFirst = Array(256).fill(null);
    afterFirst[0] = '#ff5555';
    assert.equal(await page.evaluate(() => undoStack.length), 40);
    for (let i = 0; i < 40; i++) {
      assert.equal(await page.isEnabled('#undo-btn'), true, `undo ${i + 1}`);
      await page.click('#undo-btn');
    }
    assert.equal(await page.isDisabled('#undo-btn'), true);
    assert.deepEqual(await grid(page), afterFirst);
    await h.waitIdle(page);
    const stored = await page.evaluate(() => JSON.parse(localStorage.getItem('tovaro_artworks'))[0].data);
    assert.deepEqual(stored, afterFirst, 'undo reaches the gallery');
  });
});

test('clear and random are undoable, and random never shows the same face twice running', async () => {
  await withEditor(async ({ page }) => {
    const seen = [];
    for (let i = 0; i < 12; i++) {
      await page.click('#random-btn');
      seen.push(JSON.stringify(await grid(page)));
    }
    for (let i = 1; i < seen.length; i++) assert.notEqual(seen[i], seen[i - 1], `press ${i + 1}`);
    await page.click('#clear-btn');
    assert.deepEqual(await grid(page), Array(256).fill(null));
    await page.click('#undo-btn');
    assert.equal(JSON.stringify(await grid(page)), seen[seen.length - 1]);

    const picks = await page.evaluate(() => {
      const names = FACE_RECIPES.map((r) => JSON.stringify(drawRecipe(r)));
      return Array.from({ length: 600 }, () => names.indexOf(JSON.stringify(randomFace())));
    });
    assert.ok(picks.every((p) => p >= 0), 'every pick is one of the twelve faces');
    for (let i = 1; i < picks.length; i++) assert.notEqual(picks[i], picks[i - 1]);
    assert.equal(new Set(picks).size, 12);
  });
});

test('the ready-made faces follow their recipes', async () => {
  await withEditor(async ({ page }) => {
    const faces = await page.evaluate(() => Object.fromEntries(FACE_RECIPES.map((r) => [r.name, drawRecipe(r)])));
    assert.deepEqual(Object.keys(faces), ['Happy', 'Grin', 'Sleepy', 'Grumpy', 'Surprised', 'Cheeky', 'Fangs', 'Freckles', 'Pirate', 'Nerd', 'Starry', 'Robot']);
    const at = (name, r, c) => faces[name][r * 16 + c];
    const INK = '#1a1a1a';
    assert.deepEqual([at('Happy', 5, 3), at('Happy', 6, 4), at('Happy', 11, 5), at('Happy', 10, 4), at('Happy', 9, 1)],
      ['#ffffff', INK, INK, INK, '#ff8fa3']);
    assert.deepEqual([at('Robot', 0, 7), at('Robot', 2, 8), at('Robot', 6, 4), at('Robot', 13, 10), at('Robot', 12, 6)],
      ['#ff5555', '#9aa5b1', '#5ce1ff', INK, null]);
    assert.deepEqual([at('Pirate', 4, 8), at('Pirate', 4, 2), at('Pirate', 12, 6)], [INK, null, '#ffffff']);
    assert.equal(faces.Sleepy.filter(Boolean).length, 4 + 4 + 4 + 8);
  });
});

test('gallery: new, copy, load and delete keep names and the open face', async () => {
  await withEditor(async ({ page }) => {
    const gallery = () => page.evaluate(() => ({
      names: JSON.parse(localStorage.getItem('tovaro_artworks')).map((a) => a.name),
      rows: [...document.querySelectorAll('#gallery .art-row')].map((r) => r.querySelector('.art-name').textContent),
      current: localStorage.getItem('tovaro_current_artwork'),
      open: JSON.parse(localStorage.getItem('tovaro_artworks')).findIndex((a) => a.id === currentArtworkId),
    }));
    assert.deepEqual(await gallery().then((g) => g.rows), ['My faceEditing']);

    await page.click('button[aria-label="Copy My face"]');
    assert.deepEqual((await gallery()).names, ['My face', 'My face copy']);
    assert.equal((await gallery()).open, 1);

    await page.click('#new-artwork');
    const g = await gallery();
    assert.deepEqual(g.names, ['My face', 'My face copy', 'Sketch 3']);
    assert.equal(g.open, 2);
    assert.equal(g.rows[2], 'Sketch 3Editing');

    // Loading replaces the grid with that face; deleting another face keeps the open one.
    await h.strokeCells(page, [0]);
    await page.click('button[aria-label="Load My face"]');
    assert.deepEqual(await grid(page), Array(256).fill(null));
    await page.click('button[aria-label="Delete Sketch 3"]');
    assert.deepEqual((await gallery()).names, ['My face', 'My face copy']);
    assert.equal((await gallery()).open, 0);

    // Deleting the open face opens the first one left; deleting the last makes "Sketch 1".
    await page.click('button[aria-label="Delete My face"]');
    assert.deepEqual(await gallery().then((x) => [x.names, x.open]), [['My face copy'], 0]);
    await page.click('button[aria-label="Delete My face copy"]');
    const last = await gallery();
    assert.deepEqual([last.names, last.open, last.rows], [['Sketch 1'], 0, ['Sketch 1Editing']]);
    assert.ok((await grid(page)).some(Boolean), 'a random face');
    assert.equal(last.current, await page.evaluate(() => currentArtworkId));
  });
});

test('thumbnails follow the drawing, and the preview bob rests out of view', async () => {
  await withEditor(async ({ page }) => {
    const thumbs = () => page.evaluate(() => [...document.querySelectorAll('#gallery .art-thumb')].map((c) =>
      [...c.getContext('2d').getImageData(0, 0, 16, 16).data.filter((_, i) => i % 4 === 3)].map((a) => (a ? 1 : 0)).join('')));
    await page.click('button[aria-label="Copy My face"]');
    const before = await thumbs();
    await page.evaluate(() => document.getElementById('pixel-grid').scrollIntoView());
    await page.waitForFunction(() => !previewInView);
    await h.strokeCells(page, [0, 17]);
    await h.waitIdle(page);
    const after = await thumbs();
    assert.equal(after[0], before[0], 'the other face is untouched');
    assert.deepEqual([after[1][0], after[1][17], after[1][255]], ['1', '1', before[1][255]], 'the open face shows the new cells');
    // The stroke ran with the previews out of view; its end brought them up to date.
    assert.deepEqual(await page.evaluate(() => [...document.getElementById('character-preview').getContext('2d').getImageData(9, 5, 1, 1).data]),
      [255, 85, 85, 255]);

    const resting = () => page.evaluate(() => document.getElementById('character-preview').classList.contains('out-of-view'));
    await page.evaluate(() => document.getElementById('new-artwork').scrollIntoView());
    await page.waitForFunction(() => document.getElementById('character-preview').classList.contains('out-of-view'));
    await page.evaluate(() => document.getElementById('character-preview').scrollIntoView());
    await page.waitForFunction(() => !document.getElementById('character-preview').classList.contains('out-of-view'));
    assert.equal(await resting(), false);
  });
});

test('an unreadable stored gallery counts as empty', async () => {
  for (const stored of ['{oops', '{"a":1}', '[1,null,{"name":"x"}]']) {
    await h.withPage(fixture, { storage: { tovaro_artworks: stored } }, async ({ page }) => {
      await h.waitIdle(page);
      assert.deepEqual(await page.evaluate(() => JSON.parse(localStorage.getItem('tovaro_artworks')).map((a) => a.name)), ['My face'], stored);
    });
  }
});

test('the avatar string encodes and decodes', async () => {
  await withEditor(async ({ page }) => {
    const r = await page.evaluate(() => {
      const empty = Array(256).fill(null);
      const full = Array.from({ length: 256 }, (_, i) => (i % 3 ? PALETTE[i % 16] : null));
      const legacy = Array.from({ length: 256 }, (_, i) => (i % 2 ? '#0f172a' : '#abcdef'));
      return {
        empty: encodeAvatar(empty),
        roundTrip: JSON.stringify(decodeAvatar(encodeAvatar(full))) === JSON.stringify(full),
        presetsRoundTrip: FACE_RECIPES.every((f) => JSON.stringify(decodeAvatar(encodeAvatar(drawRecipe(f)))) === JSON.stringify(drawRecipe(f))),
        legacy: decodeAvatar(JSON.stringify(legacy)),
        v2: decodeAvatar(JSON.stringify({ v: 2, w: 16, h: 16, px: full })),
        notJson: decodeAvatar('not json'),
        noPx: decodeAvatar('{"v":1}'),
        number: decodeAvatar('42'),
        junkCells: decodeAvatar(JSON.stringify({ v: 1, px: ['#ABCDEF', 'red', '<img src=x>', 7, '#12345', null, '#0f172a'] })),
      };
    });
    assert.equal(r.empty, `{"v":1,"w":16,"h":16,"px":[${Array(256).fill('null').join(',')}]}`);
    assert.equal(r.roundTrip, true);
    assert.equal(r.presetsRoundTrip, true);
    assert.deepEqual(r.legacy, Array.from({ length: 256 }, (_, i) => (i % 2 ? null : '#abcdef')));
    assert.deepEqual([r.v2, r.notJson, r.noPx, r.number], [null, null, null, null]);
    assert.deepEqual(r.junkCells, ['#ABCDEF', null, null, null, null, null, '#0f172a']);
  });
});

test('a changed character colour recolours skin and transparent cells, never paint', async () => {
  await withEditor(async ({ page, api }) => {
    const pixel = (id, x, y) => page.evaluate(([i, px, py]) =>
      [...document.getElementById(i).getContext('2d').getImageData(px, py, 1, 1).data], [id, x, y]);

    // An empty face: the texture is the skin colour everywhere but the marking square.
    const texture = await page.evaluate(() => {
      const d = document.getElementById('face-texture').getContext('2d').getImageData(0, 0, 46, 32).data;
      const off = [];
      for (let i = 0; i < d.length; i += 4) {
        if (d[i] !== 63 || d[i + 1] !== 208 || d[i + 2] !== 201) off.push([(i / 4) % 46, Math.floor(i / 4 / 46)]);
      }
      return off;
    });
    const onOutline = ([x, y]) => ([7, 8, 37, 38].includes(x) && y <= 31) || ([0, 1, 30, 31].includes(y) && x >= 7 && x <= 38);
    assert.ok(texture.length > 0 && texture.every(onOutline), 'only the outline differs from the skin');
    assert.deepEqual(await pixel('face-texture', 20, 15), [63, 208, 201, 255]);

    await h.strokeCells(page, [0, 1, 17, 16]);
    await h.waitIdle(page);
    const saves = api.saves().length;
    const painted = await grid(page);
    await page.click('button[aria-label="Character colour Pink"]');
    await h.waitIdle(page);

    assert.deepEqual(await grid(page), painted, 'the drawing is untouched');
    assert.equal(await cellColor(page, 0), 'rgb(255, 85, 85)');
    assert.equal(await cellColor(page, 2), 'rgb(255, 122, 184)');
    assert.deepEqual(await pixel('face-texture', 20, 15), [255, 122, 184, 255]);
    assert.deepEqual(await pixel('face-texture', 10, 3), [255, 85, 85, 255]);
    // Cells are 1.875 px wide: where a painted cell meets skin inside a pixel, the two blend.
    const edge = await pixel('face-texture', 11, 2);
    assert.ok(edge[0] === 255 && edge[1] > 85 && edge[1] < 122 && edge[2] > 85 && edge[2] < 184, `blended edge ${edge}`);
    assert.deepEqual(await pixel('character-preview', 40, 40), [255, 122, 184, 255], 'head');
    assert.deepEqual(await pixel('character-preview', 30, 90), [255, 122, 184, 255], 'torso');
    assert.deepEqual(await pixel('character-preview', 9, 5), [255, 85, 85, 255], 'painted cell on the head');
    assert.deepEqual(await pixel('character-preview', 9, 30), [0, 0, 0, 0], 'unpainted outer ring shows the background');
    assert.equal(await page.evaluate(() => localStorage.getItem('tovaro_character_color')), '#ff7ab8');
    assert.equal(api.saves().length, saves + 1);
    assert.equal(api.lastSaved().color, '#ff7ab8');
    assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('#character-colors .swatch[aria-pressed="true"]')].map((s) => s.getAttribute('aria-label'))),
      ['Character colour Pink']);
  });
});

test('tools and face colours say which one is active', async () => {
  await withEditor(async ({ page }) => {
    const pressed = () => page.evaluate(() => ({
      tools: [...document.querySelectorAll('.tool-btn[aria-pressed="true"]')].map((b) => b.textContent),
      colours: [...document.querySelectorAll('#palette .swatch[aria-pressed="true"]')].map((b) => b.getAttribute('aria-label')),
    }));
    assert.deepEqual(await pressed(), { tools: ['✏️ Draw'], colours: ['Face colour Red'] });
    await page.click('#tool-fill');
    await page.click('button[aria-label="Face colour Black"]');
    assert.deepEqual(await pressed(), { tools: ['🪣 Fill'], colours: ['Face colour Black'] });
    assert.deepEqual(await page.evaluate(() => [currentTool, currentColor]), ['fill', '#000000']);
    // The active tool is filled and outlined in the accent colour.
    assert.deepEqual(await page.$eval('#tool-fill', (b) => [getComputedStyle(b).backgroundColor, getComputedStyle(b).boxShadow]),
      ['rgb(49, 46, 129)', 'rgb(99, 102, 241) 0px 0px 0px 2px']);
    assert.equal(await page.$eval('#tool-pencil', (b) => getComputedStyle(b).boxShadow), 'none');
  });
});

test('the grid from a keyboard: arrow keys move the cursor cell, Space paints it', async () => {
  await withEditor(async ({ page, api }) => {
    await page.click('#clear-btn');
    await h.waitIdle(page);
    const saves = api.saves().length;
    const undos = await page.evaluate(() => undoStack.length);
    await page.focus('#pixel-grid');
    // From the top-left cell: right twice, down once, and a step up off the edge stays put.
    for (const key of ['ArrowRight', 'ArrowRight', 'ArrowDown', 'ArrowUp', 'ArrowUp', 'ArrowDown']) await page.keyboard.press(key);
    await page.keyboard.press('Space');
    await h.waitIdle(page);
    const painted = (await grid(page)).flatMap((c, i) => (c ? [i] : []));
    assert.deepEqual(painted, [18]);
    assert.equal(await page.evaluate(() => document.querySelector('#pixel-grid .cursor').dataset.idx), '18');
    assert.equal(await page.evaluate(() => undoStack.length), undos + 1);
    assert.equal(api.saves().length, saves + 1);
    // Painting a cell that has the colour already changes nothing.
    await page.keyboard.press('Space');
    await page.evaluate(() => new Promise((r) => setTimeout(r, 450)));
    assert.deepEqual([await page.evaluate(() => undoStack.length), api.saves().length], [undos + 1, saves + 1]);
  });
});
