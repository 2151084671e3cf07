// tamrisk-render --html in a real browser: Debian's chromium, headless, with
// software WebGL. The page's pictures are compared with the pictures the
// tool draws with the plug-in's own graph code for the same grid and
// camera, and the view is turned, zoomed and read the way a person does:
// mouse, wheel, touch, the pointer over the tone.
'use strict';

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const os = require('os');
const path = require('path');
const kit = require('./BrowserKit');

const TOOL = process.env.TAMRISK_RENDER;
if (!TOOL) throw new Error('TAMRISK_RENDER names the tamrisk-render to test');

// The tool's picture size, with a width that a quarter turn divides.
const W = 580, H = 412;
const SIZE = W + 'x' + H;
const SQRT2 = Math.SQRT2;
// C5 to C6, Hz.
const SCALE = [523.25, 587.33, 659.26, 698.46, 783.99, 880.0, 987.77, 1046.5];

const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tamrisk-page-'));
const file = (name) => path.join(dir, name);
let browser;

// The tool's own pictures of a grid, and its CSV, as the references.
// The whole input unless `extra` asks for a moment (--at).
function toolPicture(input, out, extra) {
  const shown = extra.includes('--at') ? [] : ['--overview', '--rows', '1000'];
  kit.run(TOOL, [...(input ? [input] : []), ...shown, '--size', SIZE, '--png', out, ...extra]);
  return kit.decodePng(fs.readFileSync(out));
}
function readCsv(name) {
  const lines = fs.readFileSync(name, 'utf8').trim().split('\n');
  const freqs = lines[0].split(',').slice(1).map(Number);
  const rows = lines.slice(1).map((l) => l.split(',').slice(1).map(Number));
  return { freqs, rows };
}
// The time, frequency and level the readout shows.
function parseReadout(text) {
  const m = /frequency ([\d.]+) (k?Hz) \((\d+) … (\d+) Hz\)\s+level (-?[\d.]+) dBFS/.exec(text);
  if (!m) return null;
  return { freq: Number(m[1]) * (m[2] === 'kHz' ? 1000 : 1), lo: Number(m[3]), hi: Number(m[4]), level: Number(m[5]) };
}
// The loudest place on the screen, well inside the loud colours (an edge
// pixel may lie a ray's breadth off the surface).
function hottest(img, right = img.width) {
  const hotAt = kit.hotMask(img);
  const inside = (x, y) => {
    for (let dy = -3; dy <= 3; ++dy)
      for (let dx = -3; dx <= 3; ++dx) {
        const xx = x + dx, yy = y + dy;
        if (xx < 0 || yy < 0 || xx >= img.width || yy >= img.height || !hotAt[yy * img.width + xx]) return false;
      }
    return true;
  };
  let best = -Infinity, at = null;
  for (let i = 0; i < img.width * img.height; ++i) {
    const x = i % img.width, y = Math.floor(i / img.width);
    if (!hotAt[i] || x >= right) continue;
    // Orange to red: the loudest levels the map shows.
    const score = img.rgb[3 * i] - img.rgb[3 * i + 2] - Math.abs(img.rgb[3 * i + 1] - 150);
    if (score > best && inside(x, y)) { best = score; at = { x, y }; }
  }
  return at;
}
// The spectrogram's colour bar: the pixel columns that run from the map's
// dark red at the top to its dark blue at the bottom. Returns the left
// edge of the rightmost such band; -1 if none.
function colourBarColumn(img) {
  const isBar = (x) => {
    const top = [], bottom = [];
    for (let y = 0; y < img.height; ++y) {
      const p = img.rgb.subarray(3 * (y * img.width + x), 3 * (y * img.width + x) + 3);
      if (p[0] >= 110 && p[0] <= 145 && p[1] < 15 && p[2] < 15) top.push(y);
      if (p[2] >= 110 && p[2] <= 145 && p[0] < 15 && p[1] < 15) bottom.push(y);
    }
    return top.length > 3 && bottom.length > 3 && Math.max(...top) < Math.min(...bottom);
  };
  for (let x = img.width - 1; x >= 0; --x)
    if (isBar(x)) {
      while (x > 0 && isBar(x - 1)) --x;
      return x;
    }
  return -1;
}
// Where the flat view draws a time and frequency, in the drawing area's
// pixels (the middle of the pixel), from the plot's box and span the page
// states.
async function plotPoint(page, t, f) {
  const { box, span } = await page.evaluate(() => ({
    box: document.documentElement.getAttribute('data-plot').split(' ').map(Number),
    span: document.documentElement.getAttribute('data-view').split(' ').slice(1).map(Number),
  }));
  const [left, top, width, height] = box, [t0, t1, f0, f1] = span;
  return {
    x: Math.floor(left + (t - t0) / (t1 - t0) * width) + 0.5,
    y: Math.floor(top + (Math.log10(f1) - Math.log10(f)) / (Math.log10(f1) - Math.log10(f0)) * height) + 0.5,
  };
}
// What the readout says now, as numbers: the cell's time, frequency range
// and level.
async function readCell(page) {
  const cell = await page.$eval('#readout', (e) => e.getAttribute('data-cell'));
  if (!cell) return null;
  const [t0, t1, lo, hi, level] = cell.split(' ').map(Number);
  return { t0, t1, lo, hi, level };
}
async function labelTexts(page) {
  return page.evaluate(() => Array.from(document.querySelectorAll('#labels div'))
    .filter((d) => d.style.display !== 'none').map((d) => d.textContent));
}

// The same place drawn alike: the surface and its loud wall cover the same
// pixels in both pictures (labels are set in different fonts, so they are
// left out).
// A failing comparison leaves both pictures in the directory that
// TAMRISK_PAGE_FAILURES names.
function keep(what, pictures) {
  const into = process.env.TAMRISK_PAGE_FAILURES;
  if (!into) return '';
  fs.mkdirSync(into, { recursive: true });
  const stem = what.replace(/[^a-z0-9]+/gi, '-');
  pictures.forEach((img, i) => fs.writeFileSync(path.join(into, `${stem}-${i}.png`), kit.encodePng(img)));
  return ` (pictures in ${into})`;
}
function assertSameView(shot, reference, what) {
  const surface = kit.overlap(kit.surfaceMask(shot), kit.surfaceMask(reference), W, 2);
  const wall = kit.overlap(kit.hotMask(shot), kit.hotMask(reference), W, 2);
  const ok = surface >= 0.9 && wall >= 0.85;
  assert.ok(ok, `${what}: surface ${surface.toFixed(3)}, wall ${wall.toFixed(3)} of their pixels shared with the ` +
    `tool's picture${ok ? '' : keep(what, [shot, reference])}`);
}
// A file's page draws its waterfall from the page's own pyramid (1024
// time rows, log frequency columns), the tool's overview from 1000 rows of
// the history's linear columns: the same box, camera and wall in the same
// place, but not pixel for pixel.
function assertNearView(shot, reference, what) {
  const surface = kit.overlap(kit.surfaceMask(shot), kit.surfaceMask(reference), W, 2);
  const wall = kit.overlap(kit.hotMask(shot), kit.hotMask(reference), W, 2);
  const ok = surface >= 0.8 && wall >= 0.7;
  assert.ok(ok, `${what}: surface ${surface.toFixed(3)}, wall ${wall.toFixed(3)} of their pixels shared with the ` +
    `tool's overview${ok ? '' : keep(what, [shot, reference])}`);
}
function assertOtherView(shot, reference, what) {
  const wall = kit.overlap(kit.hotMask(shot), kit.hotMask(reference), W, 2);
  assert.ok(wall < 0.6, `${what}: the wall still stands where it was (${wall.toFixed(3)} shared)` +
    (wall < 0.6 ? '' : keep(what, [shot, reference])));
}

before(() => {
  // The demo signal, and a file made with sox: a 1 kHz tone at -20 dBFS
  // over white noise near -70 dBFS, 6 s of 44.1 kHz stereo.
  kit.run(TOOL, ['--html', file('demo.html'), '--csv', file('demo.csv')]);
  // The demo's live view at its end: the history, the grid the tool's
  // picture draws too.
  kit.run(TOOL, ['--html', file('demo-live.html'), '--at', '10']);
  kit.run('sox', ['-n', '-r', '44100', '-c', '1', file('tone.wav'), 'synth', '6', 'sine', '1000', 'vol', '0.1']);
  kit.run('sox', ['-n', '-r', '44100', '-c', '1', file('noise.wav'), 'synth', '6', 'whitenoise', 'vol', '0.0003']);
  kit.run('sox', ['-m', file('tone.wav'), file('noise.wav'), '-c', '2', file('tone.flac')]);
  kit.run(TOOL, [file('tone.flac'), '--html', file('tone.html'), '--csv', file('tone.csv')]);
  // The live view at 5 s: the last five seconds of history, ages as time.
  kit.run(TOOL, [file('tone.flac'), '--html', file('live.html'), '--csv', file('live.csv'), '--at', '5']);
  // A C major scale from C5, half a second a note at -20 dBFS, on a page
  // that opens on the flat view; and two and a half minutes of a tone.
  const notes = [];
  SCALE.forEach((f, i) => {
    notes.push(file(`note${i}.wav`));
    kit.run('sox', ['-n', '-r', '44100', '-c', '1', notes[i], 'synth', '0.5', 'sine', String(f), 'vol', '0.1']);
  });
  kit.run('sox', [...notes, file('scale.wav')]);
  kit.run(TOOL, [file('scale.wav'), '--html', file('scale.html'), '--view', 'spectrogram']);
  kit.run('sox', ['-n', '-r', '16000', '-b', '16', '-c', '1', file('long.wav'), 'synth', '150', 'sine', '1000', 'vol', '0.1']);
  kit.run(TOOL, [file('long.wav'), '--html', file('long.html')]);
});
before(async () => { browser = await kit.launch(); });
after(async () => {
  if (browser) await browser.close();
  fs.rmSync(dir, { recursive: true, force: true });
});

describe('the page draws the waterfall as the plug-in does', () => {
  for (const [name, input, moment] of [['demo', null, []], ['tone', 'tone.flac', []], ['live', 'tone.flac', ['--at', '5']]]) {
    it(`${name}: surface, wall, box and labels where the tool's picture has them`, async () => {
      const reference = toolPicture(input && file(input), file(name + '-ref.png'), ['--zoom', '1', ...moment]);
      const { page, seen } = await kit.openPage(browser, file(name + '.html'), W, H);
      const shot = await kit.shootStage(page);
      (moment.length ? assertSameView : assertNearView)(shot, reference, name);
      assert.ok(kit.count(kit.hotMask(shot)) > 500, 'the loud wall is drawn in the colour map\'s yellow to red');
      // White lines and labels: the box and ticks, and every label the
      // page sets shows as white ink on the screen.
      const labels = await page.evaluate(() => Array.from(document.querySelectorAll('#labels div'))
        .filter((d) => d.style.display !== 'none').map((d) => {
          const r = d.getBoundingClientRect(), s = document.getElementById('stage').getBoundingClientRect();
          return { text: d.textContent, x0: r.left - s.left, y0: r.top - s.top, x1: r.right - s.left, y1: r.bottom - s.top };
        }));
      const texts = labels.map((l) => l.text);
      for (const t of ['50 Hz', '1000', '4000', '16000', '-50', '0'])
        assert.ok(texts.includes(t), `label "${t}" among ${JSON.stringify(texts)}`);
      assert.ok(texts.some((t) => /^-\d+ dBFS$/.test(t)), `the lowest level label carries "dBFS": ${JSON.stringify(texts)}`);
      assert.ok(texts.some((t) => / s$/.test(t)), `a time label carries "s": ${JSON.stringify(texts)}`);
      const white = kit.whiteMask(shot);
      for (const l of labels) {
        let ink = 0;
        for (let y = Math.max(0, Math.floor(l.y0)); y < Math.min(H, Math.ceil(l.y1)); ++y)
          for (let x = Math.max(0, Math.floor(l.x0)); x < Math.min(W, Math.ceil(l.x1)); ++x) ink += white[y * W + x];
        assert.ok(ink >= 3, `label "${l.text}" shows white on the screen (${ink} pixels)`);
      }
      // Works alone: nothing but the page itself is asked for.
      assert.deepEqual(seen.requests.filter((u) => !u.startsWith('file://' + dir)), []);
      assert.deepEqual(seen.errors, []);
      await page.close();
    });
  }
});

describe('drag, wheel, touch and pinch turn and zoom it as the dialog does', () => {
  let initial, turned;
  before(() => {
    initial = toolPicture(null, file('demo-live-ref.png'), ['--zoom', '1', '--at', '10']);
    // A quarter of the width to the right is a quarter turn.
    turned = toolPicture(null, file('demo-45.png'), ['--zoom', '1', '--azimuth', '45', '--at', '10']);
  });

  it('a left-button drag a quarter of the width to the right turns a quarter turn', async () => {
    const { page } = await kit.openPage(browser, file('demo-live.html'), W, H);
    const r = await kit.stageRect(page);
    await page.mouse.move(r.x + 100, r.y + 200);
    await page.mouse.down();
    await page.mouse.move(r.x + 100 + W / 4, r.y + 200, { steps: 12 });
    await page.mouse.up();
    await kit.settle(page);
    const shot = await kit.shootStage(page);
    assertSameView(shot, turned, 'after the drag');
    assertOtherView(shot, initial, 'after the drag');
    // Moving without the button turns nothing.
    await page.mouse.move(r.x + 400, r.y + 300, { steps: 5 });
    await kit.settle(page);
    assertSameView(await kit.shootStage(page), turned, 'a move without the button');
    await page.close();
  });

  it('the right button turns nothing', async () => {
    const { page } = await kit.openPage(browser, file('demo-live.html'), W, H);
    const r = await kit.stageRect(page);
    await page.mouse.move(r.x + 100, r.y + 200);
    await page.mouse.down({ button: 'right' });
    await page.mouse.move(r.x + 100 + W / 4, r.y + 200, { steps: 12 });
    await page.mouse.up({ button: 'right' });
    await kit.settle(page);
    assertSameView(await kit.shootStage(page), initial, 'after a right-button drag');
    await page.close();
  });

  // A mouse's notches and a trackpad's many small events over the same
  // distance come the same way closer.
  for (const [how, events, delta] of [['three mouse notches', 3, -100], ['a trackpad\'s 40 small events', 40, -7.5]]) {
    it(`each wheel notch forward comes a tenth of a box diagonal closer: ${how}`, async () => {
      const closer = toolPicture(null, file('demo-zoom.png'), ['--zoom', String(SQRT2 / (SQRT2 - 0.3)), '--at', '10']);
      const { page } = await kit.openPage(browser, file('demo-live.html'), W, H);
      const r = await kit.stageRect(page);
      await page.mouse.move(r.x + W / 2, r.y + H / 2);
      for (let i = 0; i < events; ++i) await page.mouse.wheel({ deltaY: delta });
      await kit.settle(page);
      const shot = await kit.shootStage(page);
      assertSameView(shot, closer, `after ${how}`);
      assertOtherView(shot, initial, `after ${how}`);
      await page.close();
    });
  }

  it('keys turn and zoom as the mouse does, and 0 resets', async () => {
    const closer = toolPicture(null, file('demo-zoom-keys.png'), ['--zoom', String(SQRT2 / (SQRT2 - 0.2)), '--azimuth', '45', '--at', '10']);
    const { page } = await kit.openPage(browser, file('demo-live.html'), W, H);
    await page.focus('#stage');
    // Eighteen steps of 5 degrees: the quarter turn of the drag.
    for (let i = 0; i < 18; ++i) await page.keyboard.press('ArrowRight');
    await kit.settle(page);
    assertSameView(await kit.shootStage(page), turned, 'after 18 presses of the right arrow');
    await page.keyboard.press('+');
    await page.keyboard.press('+');
    await kit.settle(page);
    assertSameView(await kit.shootStage(page), closer, 'after + twice');
    await page.keyboard.press('0');
    await kit.settle(page);
    assertSameView(await kit.shootStage(page), initial, 'after 0');
    await page.close();
  });

  it('a one-finger drag turns as the mouse does, and two fingers pinch the distance', async () => {
    const pinched = toolPicture(null, file('demo-pinch.png'), ['--zoom', '2', '--azimuth', '45', '--at', '10']);
    const { page } = await kit.openPage(browser, file('demo-live.html'), W, H);
    const r = await kit.stageRect(page);
    const cdp = await page.createCDPSession();
    const touch = (type, points) => cdp.send('Input.dispatchTouchEvent', {
      type, touchPoints: points.map(([x, y], id) => ({ x: r.x + x, y: r.y + y, id })) });
    await touch('touchStart', [[100, 200]]);
    for (let k = 1; k <= 10; ++k) await touch('touchMove', [[100 + (W / 4) * k / 10, 200]]);
    await touch('touchEnd', []);
    await kit.settle(page);
    assertSameView(await kit.shootStage(page), turned, 'after a one-finger drag');

    // Fingers twice as far apart: half the distance.
    await touch('touchStart', [[240, 200], [340, 200]]);
    for (let k = 1; k <= 10; ++k) await touch('touchMove', [[240 - 5 * k, 200], [340 + 5 * k, 200]]);
    await touch('touchEnd', []);
    await kit.settle(page);
    const shot = await kit.shootStage(page);
    assertSameView(shot, pinched, 'after the pinch');
    assertOtherView(shot, turned, 'after the pinch');
    await page.close();
  });
});

describe('the readout names the cell under the pointer', () => {
  // The levels a page's grid holds in the column the readout names: the
  // CSV gives each column by its first bin (the live view) or by its
  // centre (a file view).
  function toneColumnLevels(csv, lo, hi) {
    const c = csv.freqs.findIndex((f) => f >= lo - 0.5 && f < hi - 0.5);
    assert.ok(c >= 0, `column ${lo} … ${hi} Hz in the grid`);
    return csv.rows.map((row) => row[c]);
  }

  for (const [name, view] of [['tone', 'waterfall'], ['tone', 'spectrogram'], ['live', 'waterfall'], ['live', 'spectrogram']]) {
    it(`${name}, ${view}: over the 1 kHz tone it reads about 1 kHz and the tone's level`, async () => {
      const { page } = await kit.openPage(browser, file(name + '.html'), W, H);
      if (view === 'spectrogram') {
        await page.click('#view-spectrogram');
        await kit.settle(page);
      }
      const shot = await kit.shootStage(page);
      // A file's flat view draws the tone one row high: the pointer goes
      // to its place on the axes. Elsewhere it goes where the colour is
      // loudest, left of the spectrogram's colour bar (which holds the
      // loud colours too).
      const at = name === 'tone' && view === 'spectrogram' ? await plotPoint(page, 3, 1000)
        : hottest(shot, view === 'spectrogram' ? colourBarColumn(shot) - 8 : W);
      assert.ok(at, 'the tone shows in the loud colours');
      const r = await kit.stageRect(page);
      await page.mouse.move(r.x + at.x, r.y + at.y);
      await page.waitForFunction(() => /dBFS/.test(document.getElementById('readout').textContent), { timeout: kit.WAIT_MS });
      const text = await page.$eval('#readout', (e) => e.textContent);
      const read = parseReadout(text);
      assert.ok(read, `readout "${text}"`);
      assert.ok(read.lo <= 1000 + 150 && read.hi >= 1000 - 150 && Math.abs(read.freq - 1000) < 160,
        `about 1 kHz: "${text}"`);
      if (name === 'tone') {
        // A file's page: the analysis's own log rows, a third of a
        // semitone at 1 kHz (two of them a pixel of the flat view, or a
        // column of the waterfall; the history's column there is 160 Hz
        // wide), and the tone's level within the Hann window's scalloping
        // (1.4 dB) and the noise: -26 dBFS, as sox's mix halves each input.
        assert.ok(read.hi - read.lo < 45, `a narrow row: "${text}"`);
        assert.ok(read.level > -28 && read.level < -24.5, `the tone's -26 dBFS: "${text}"`);
      } else {
        // The live view's history: the CSV gives each column by its first
        // bin. The tone's level as the analysis has it: its wall's height
        // in the grid, to the tenth of a dB the page keeps.
        const csv = readCsv(file(name + '.csv'));
        const levels = toneColumnLevels(csv, read.lo, read.hi);
        const wall = Math.max(...levels);
        assert.ok(wall > -30 && wall < -17, `the grid's tone at ${wall} dBFS`);
        // The pointer goes where the colour is loudest, and one colour spans
        // 90 / 64 dB.
        assert.ok(Math.abs(read.level - wall) <= 1.5, `the wall's ${wall.toFixed(1)} dBFS: "${text}"`);
        assert.ok(levels.some((v) => Math.abs(v - read.level) <= 0.051), `${read.level} among the column's levels`);
      }
      // The hovered cell is marked in white on the screen.
      const marked = await kit.shootStage(page);
      const white = kit.whiteMask(marked), whiteBefore = kit.whiteMask(shot);
      let ring = 0;
      for (let y = Math.floor(at.y) - 8; y <= at.y + 8; ++y)
        for (let x = Math.floor(at.x) - 8; x <= at.x + 8; ++x) ring += white[y * W + x] && !whiteBefore[y * W + x] ? 1 : 0;
      assert.ok(ring >= 8, `the hovered cell marked (${ring} white pixels more around the pointer)`);
      // Off the drawing nothing is read.
      await page.mouse.move(r.x + 3, r.y + 3);
      await page.waitForFunction(() => !/dBFS/.test(document.getElementById('readout').textContent), { timeout: kit.WAIT_MS });
      // A finger has no hover: a tap at the same place reads the same cell.
      const cdp = await page.createCDPSession();
      await cdp.send('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: [{ x: r.x + at.x, y: r.y + at.y, id: 0 }] });
      await cdp.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [] });
      await page.waitForFunction(() => /dBFS/.test(document.getElementById('readout').textContent), { timeout: kit.WAIT_MS });
      assert.equal(await page.$eval('#readout', (e) => e.textContent), text, 'the tap reads what the pointer read');
      await page.close();
    });
  }
});

describe('the flat spectrogram and the level range', () => {
  for (const name of ['tone', 'live']) it(`${name}: the spectrogram shows the tone as a line across, with a colour bar in dBFS`, async () => {
    const { page } = await kit.openPage(browser, file(name + '.html'), W, H);
    const before = await kit.shootStage(page);
    await page.click('#view-spectrogram');
    await kit.settle(page);
    const shot = await kit.shootStage(page);
    assertOtherView(shot, before, 'the flat view');
    const bar = colourBarColumn(shot);
    assert.ok(bar > W / 2, `a colour bar right of the plot (column ${bar})`);
    // Its levels stand beside it in white.
    const white = kit.whiteMask(shot);
    let ink = 0;
    for (let i = 0; i < white.length; ++i) ink += i % W > bar + 16 ? white[i] : 0;
    assert.ok(ink > 100, `labels beside the colour bar (${ink} white pixels)`);
    const line = kit.extent(kit.hotMask(shot).map((v, i) => (i % W < bar - 8 ? v : 0)), W);
    assert.ok(line.x1 - line.x0 > 0.6 * (bar - 100) && line.y1 - line.y0 < 0.06 * H,
      `the tone is one level line across the time axis: ${JSON.stringify(line)}`);
    await page.close();
  });

  it('Z Max lowered to -30 puts the tone at the top of the map and relabels the level axis', async () => {
    const { page } = await kit.openPage(browser, file('tone.html'), W, H);
    const darkRed = (img) => {
      let n = 0;
      for (let i = 0; i < img.width * img.height; ++i) {
        const r = img.rgb[3 * i], g = img.rgb[3 * i + 1], b = img.rgb[3 * i + 2];
        n += r >= 110 && r <= 145 && g < 15 && b < 15;
      }
      return n;
    };
    const beforeShot = await kit.shootStage(page);
    assert.ok((await labelTexts(page)).includes('0'));
    await page.click('#zmax', { clickCount: 3 });
    await page.keyboard.type('-30');
    await kit.settle(page);
    const afterShot = await kit.shootStage(page);
    const texts = await labelTexts(page);
    assert.ok(texts.includes('-30') && !texts.includes('0') && !texts.includes('-20'),
      `level labels end at -30: ${JSON.stringify(texts)}`);
    assert.ok(darkRed(afterShot) > 10 * Math.max(1, darkRed(beforeShot)),
      `the tone above Z Max takes the map's top colour (${darkRed(beforeShot)} -> ${darkRed(afterShot)} pixels)`);
    // Z Min raised past Z Max pushes it up, one step clear, as the
    // plug-in's parameters stay.
    await page.click('#zmin', { clickCount: 3 });
    await page.keyboard.type('-20');
    await page.keyboard.press('Tab');
    await kit.settle(page);
    const shown = await page.evaluate(() => [document.getElementById('zmin').value, document.getElementById('zmax').value]);
    assert.deepEqual(shown, ['-20', '-10']);
    const relabelled = await labelTexts(page);
    assert.ok(relabelled.includes('-20 dBFS') && relabelled.includes('-10') && !relabelled.includes('-30'),
      `level labels -20 ... -10: ${JSON.stringify(relabelled)}`);
    await page.close();
  });
});

describe('a file name cannot put markup or script into the page', () => {
  it('a name with </script><script>alert(1)</script> and quotes runs no script of its own', async () => {
    const evil = `a"b'</script><script>alert(1)</script><img src=x onerror=alert(2)>`;
    // The slashes make directories of it; the name the page shows is the
    // whole path as given.
    const input = path.join(dir, evil, 'x.flac');
    fs.mkdirSync(path.dirname(input), { recursive: true });
    fs.copyFileSync(file('tone.flac'), input);
    const out = file('evil.html');
    kit.run(TOOL, [input, '--html', out]);
    const { page, seen } = await kit.openPage(browser, out, W, H);
    await new Promise((done) => setTimeout(done, 300));
    assert.deepEqual(seen.dialogs, [], 'no alert');
    assert.deepEqual(seen.errors, []);
    const shown = await page.evaluate(() => ({
      title: document.title, heading: document.querySelector('h1 .name').textContent,
      scripts: document.scripts.length, images: document.images.length,
    }));
    assert.equal(shown.heading, input);
    assert.ok(shown.title.startsWith(input + ' \u2014 44100 Hz, 2 channels'), shown.title);
    assert.equal(shown.scripts, 3, 'the page\'s own three scripts and no other');
    assert.equal(shown.images, 0);
    // And it still draws.
    assert.ok(kit.count(kit.hotMask(await kit.shootStage(page))) > 500);
    await page.close();
  });
});

describe('the flat view as sharp as the PNG, zoomed and panned', () => {
  it('a C major scale: each note in a row of its own, the next note\'s row quiet meanwhile', async () => {
    const { page, seen } = await kit.openPage(browser, file('scale.html'), W, H);
    assert.ok(await page.$eval('#view-spectrogram', (e) => e.checked), 'the page opens on the flat view');
    const r = await kit.stageRect(page);
    const readAt = async (t, f) => {
      const at = await plotPoint(page, t, f);
      await page.mouse.move(r.x + at.x, r.y + at.y);
      await kit.settle(page);
      const cell = await readCell(page);
      assert.ok(cell, `a reading at ${t} s, ${f} Hz`);
      return cell;
    };
    for (let i = 0; i < SCALE.length; ++i) {
      const t = 0.25 + 0.5 * i, f = SCALE[i];
      const below = i > 0 ? SCALE[i - 1] : f / Math.pow(2, 1 / 6), above = i + 1 < SCALE.length ? SCALE[i + 1] : f * Math.pow(2, 1 / 6);
      const cell = await readAt(t, f);
      const said = JSON.stringify(cell);
      assert.ok(cell.lo <= f && cell.hi >= f && cell.lo > below && cell.hi < above, `note ${i + 1} (${f} Hz) alone in its row: ${said}`);
      assert.ok(cell.t0 < t && cell.t1 > t, `at ${t} s: ${said}`);
      assert.ok(cell.level > -23 && cell.level < -19, `note ${i + 1} at its -20 dBFS: ${said}`);
      const other = await readAt(t, i + 1 < SCALE.length ? above : below);
      assert.ok(other.level < cell.level - 15, `the neighbouring note's row quiet while note ${i + 1} sounds: ${JSON.stringify(other)}`);
    }
    assert.deepEqual(seen.errors, []);
    await page.close();
  });

  it('a zoom into one second shows finer columns, the readout follows without a move, a drag pans, 0 resets', async () => {
    const { page, seen } = await kit.openPage(browser, file('long.html'), W, H);
    // Two and a half minutes: the time axis on a clock, as the PNG's.
    const texts = await labelTexts(page);
    assert.ok(texts.some((t) => /^\d:\d\d m:ss$/.test(t)) && texts.includes('2:00'), `m:ss labels: ${JSON.stringify(texts)}`);
    // 16-bit: Z Min at -96, the level ticks on whole tens all the same.
    assert.equal(await page.$eval('#zmin', (e) => e.value), '-96');
    assert.ok(texts.includes('-90 dBFS') && texts.includes('-50') && !texts.some((t) => /^-\d*6( dBFS)?$/.test(t)),
      `level labels on whole tens: ${JSON.stringify(texts)}`);
    await page.click('#view-spectrogram');
    await kit.settle(page);
    const r = await kit.stageRect(page);
    const mid = await plotPoint(page, 75, 1000);
    await page.mouse.move(r.x + mid.x, r.y + mid.y);
    await kit.settle(page);
    const whole = await readCell(page);
    const wholeSays = await page.$eval('#resolution', (e) => e.textContent);
    const span = () => page.evaluate(() => document.documentElement.getAttribute('data-view').split(' ').slice(1).map(Number));
    let shown = await span();
    for (let i = 0; i < 40 && shown[1] - shown[0] > 1; ++i) {
      await page.mouse.wheel({ deltaY: -100 });
      await kit.settle(page);
      shown = await span();
    }
    assert.ok(shown[1] - shown[0] <= 1 && shown[0] <= 75 && shown[1] >= 75, `a second about 75 s: ${shown}`);
    const zoomed = await readCell(page);
    assert.ok(zoomed.t0 <= 75.01 && zoomed.t1 >= 74.99, `the readout names the cell now under the pointer: ${JSON.stringify(zoomed)}`);
    assert.ok(zoomed.t1 - zoomed.t0 < (whole.t1 - whole.t0) / 4,
      `finer columns zoomed in: ${(zoomed.t1 - zoomed.t0).toFixed(4)} s against ${(whole.t1 - whole.t0).toFixed(4)} s`);
    const zoomedSays = await page.$eval('#resolution', (e) => e.textContent);
    assert.notEqual(zoomedSays, wholeSays, 'the page says what resolution it shows');
    assert.match(zoomedSays, /columns of [\d.]+ ms/);
    // The picture follows the pointer: the cell under it stays the same.
    await page.mouse.down();
    await page.mouse.move(r.x + mid.x - 100, r.y + mid.y, { steps: 5 });
    await page.mouse.up();
    await kit.settle(page);
    const dragged = await readCell(page);
    const moved = await span();
    assert.ok(moved[0] > shown[0], `the span moved later: ${shown} -> ${moved}`);
    assert.ok(Math.abs(dragged.t0 - zoomed.t0) < 1e-6 && dragged.lo === zoomed.lo, `the same cell under the pointer: ${JSON.stringify(dragged)}`);
    await page.keyboard.press('0');
    await kit.settle(page);
    const reset = await span();
    assert.ok(reset[0] < 0.1 && reset[1] > 149.9, `reset to the whole file: ${reset}`);
    assert.deepEqual(seen.errors, []);
    await page.close();
  });

  it('without WebGL the page says so in words and draws the flat view', async () => {
    const plain = await kit.launch(['--disable-webgl']);
    try {
      const { page, seen } = await kit.openPage(plain, file('tone.html'), W, H);
      const state = await page.evaluate(() => ({
        notice: document.getElementById('notice').hidden ? null : document.getElementById('notice').textContent,
        waterfall: document.getElementById('view-waterfall').disabled, flat: document.getElementById('view-spectrogram').checked,
        range: [document.getElementById('zmin').value, document.getElementById('zmax').value],
      }));
      assert.match(state.notice || '', /no WebGL/);
      assert.ok(state.waterfall && state.flat, JSON.stringify(state));
      // The level range is set, as the script ran to its end.
      assert.ok(/^-\d+$/.test(state.range[0]) && state.range[1] === '0', `Z Min and Z Max: ${state.range}`);
      const shot = await kit.shootStage(page);
      const bar = colourBarColumn(shot);
      assert.ok(bar > W / 2, `a colour bar right of the plot (column ${bar})`);
      const line = kit.extent(kit.hotMask(shot).map((v, i) => (i % W < bar - 8 ? v : 0)), W);
      assert.ok(line.x1 - line.x0 > 0.6 * (bar - 100), `the tone drawn across: ${JSON.stringify(line)}`);
      assert.deepEqual(seen.errors, []);
      await page.close();
    } finally {
      await plain.close();
    }
  });

  for (const view of ['spectrogram', 'waterfall']) {
    it(`"Save PNG" saves the ${view} as it is drawn`, async () => {
      const { page } = await kit.openPage(browser, file('tone.html'), W, H);
      const into = fs.mkdtempSync(path.join(dir, 'saved-'));
      const cdp = await page.createCDPSession();
      await cdp.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: into });
      if (view === 'spectrogram') {
        await page.click('#view-spectrogram');
        await kit.settle(page);
      }
      const shot = await kit.shootStage(page);
      await page.click('#save');
      const name = path.join(into, `tone-${view}.png`);
      await page.waitForFunction(() => true);
      for (let waited = 0; !fs.existsSync(name) && waited < kit.WAIT_MS; waited += 100) await new Promise((done) => setTimeout(done, 100));
      assert.deepEqual(fs.readdirSync(into), [`tone-${view}.png`]);
      const saved = kit.decodePng(fs.readFileSync(name));
      assert.deepEqual([saved.width, saved.height], [W, H]);
      const surface = kit.overlap(kit.surfaceMask(saved), kit.surfaceMask(shot), W, 0);
      const ink = kit.overlap(kit.whiteMask(saved), kit.whiteMask(shot), W, 1);
      assert.ok(surface > 0.99 && ink > 0.8, `the saved picture is the one on the screen: surface ${surface.toFixed(3)}, labels ${ink.toFixed(3)}`);
      await page.close();
    });
  }
});
