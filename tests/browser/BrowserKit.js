// What the page tests share: Debian's chromium started headless with
// software WebGL, driven over the DevTools protocol by puppeteer-core; a
// PNG reader for its screenshots and the tool's pictures; the masks the
// tests compare.
'use strict';

const fs = require('fs');
const os = require('os');
const path = require('path');
const zlib = require('zlib');
const { execFileSync } = require('child_process');

// puppeteer-core lives in the cache that tools/setup.sh fills.
function cacheDir() {
  if (process.env.TAMRISK_CACHE) return process.env.TAMRISK_CACHE;
  const base = process.env.XDG_CACHE_HOME || path.join(os.homedir(), '.cache');
  return path.join(base, 'tamrisk');
}
const puppeteer = require(path.join(cacheDir(), 'browser-test', 'node_modules', 'puppeteer-core'));

function findChromium() {
  if (process.env.TAMRISK_CHROMIUM) return process.env.TAMRISK_CHROMIUM;
  for (const dir of (process.env.PATH || '').split(path.delimiter)) {
    for (const name of ['chromium', 'chromium-browser']) {
      const p = path.join(dir, name);
      try { fs.accessSync(p, fs.constants.X_OK); return p; } catch (e) { /* next */ }
    }
  }
  throw new Error('no chromium on PATH (tools/setup.sh installs it)');
}

// Every wait is bounded, so that a page that never draws fails the test
// instead of stalling it.
const WAIT_MS = 20000;

// `extra`: more switches, e.g. --disable-webgl.
async function launch(extra = []) {
  const userDataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'tamrisk-chromium-'));
  const args = [
    '--enable-unsafe-swiftshader', '--use-angle=swiftshader',
    '--disable-background-networking', '--disable-component-update', '--disable-sync',
    '--no-first-run', '--disable-quic', '--hide-scrollbars', '--force-device-scale-factor=1',
    // Software WebGL on a busy machine can take longer per frame than the
    // GPU watchdog allows; a killed GPU process would blank every canvas.
    '--disable-gpu-watchdog',
    ...extra,
  ];
  // Chromium refuses to start as root with its sandbox on.
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  const browser = await puppeteer.launch({
    executablePath: findChromium(), headless: true, args, userDataDir,
    protocolTimeout: WAIT_MS, timeout: WAIT_MS,
  });
  const close = browser.close.bind(browser);
  browser.close = async () => {
    await close();
    fs.rmSync(userDataDir, { recursive: true, force: true, maxRetries: 5, retryDelay: 100 });
  };
  return browser;
}

// Opens a page file with its drawing area (#stage) exactly width x height,
// and records every request, dialog, console message and script error.
async function openPage(browser, file, width, height) {
  const page = await browser.newPage();
  const seen = { requests: [], dialogs: [], errors: [], console: [] };
  page.on('request', (r) => seen.requests.push(r.url()));
  page.on('dialog', async (d) => { seen.dialogs.push(d.type() + ': ' + d.message()); await d.dismiss(); });
  page.on('pageerror', (e) => seen.errors.push(e.message));
  page.on('console', (m) => seen.console.push(m.text()));
  page.setDefaultTimeout(WAIT_MS);
  await page.setViewport({ width, height: height + 200 });
  await page.goto('file://' + file, { waitUntil: 'load', timeout: WAIT_MS });
  await page.waitForSelector('html[data-first-frame-ms]', { timeout: WAIT_MS });
  // The rest of the window is the heading, the controls and the readout.
  const stage = await page.evaluate(() => {
    const r = document.getElementById('stage').getBoundingClientRect();
    return { top: r.top, height: r.height };
  });
  const extra = height + 200 - stage.height;
  await page.setViewport({ width, height: height + Math.round(extra) });
  await page.waitForFunction((w, h) => {
    const s = document.getElementById('stage');
    return s.clientWidth === w && s.clientHeight === h;
  }, { timeout: WAIT_MS }, width, height);
  await settle(page);
  return { page, seen };
}

// Two animation frames: whatever the last event asked for is drawn.
async function settle(page) {
  await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
}

// The drawing area in whole pixels, as its canvas covers it.
async function stageRect(page) {
  return page.evaluate(() => {
    const s = document.getElementById('stage'), r = s.getBoundingClientRect();
    return { x: Math.round(r.left), y: Math.round(r.top), width: s.clientWidth, height: s.clientHeight };
  });
}

// The drawing area as the screen shows it, decoded.
// On a heavily loaded machine software WebGL now and then leaves a frame's
// canvas empty (the page's state is right, the context is not lost; the
// next frame draws). Such a shot is taken again, a few times at most, after
// the page is made to draw the same view anew, so that only a page that
// stays blank fails.
async function shootStage(page) {
  let img = null;
  for (let attempt = 0; attempt < 4; ++attempt) {
    if (attempt) {
      await new Promise((done) => setTimeout(done, 250 * attempt));
      // The window a pixel wider and back: the page draws the same view
      // again (its camera and projection depend on nothing that changes).
      const vp = page.viewport();
      await page.setViewport({ ...vp, width: vp.width + 1 });
      await settle(page);
      await page.setViewport(vp);
    }
    await settle(page);
    const r = await stageRect(page);
    img = decodePng(Buffer.from(await page.screenshot({ clip: r, type: 'png' })));
    if (!blank(img)) {
      if (attempt) console.error(`the drawing area came back blank; drawn anew it shows (attempt ${attempt + 1})`);
      break;
    }
  }
  if (blank(img)) {
    const state = await page.evaluate(() => {
      const c = document.querySelector('#stage canvas');
      const gl = c && (c.getContext('webgl') || c.getContext('experimental-webgl'));
      return { view: document.documentElement.getAttribute('data-view'),
        contextLost: gl ? gl.isContextLost() : 'no context', canvas: c ? [c.width, c.height, c.style.display] : null };
    });
    console.error('blank drawing area after retries:', JSON.stringify(state));
  }
  return img;
}
function blank(img) {
  for (let i = 0; i < img.rgb.length; ++i) if (Math.abs(img.rgb[i] - BACKGROUND) > 6) return false;
  return true;
}

// --- PNG (8-bit RGB or RGBA, not interlaced) ---
function decodePng(buf) {
  if (buf.readUInt32BE(0) !== 0x89504e47) throw new Error('not a PNG');
  let pos = 8, width = 0, height = 0, type = 0;
  const idat = [];
  while (pos < buf.length) {
    const len = buf.readUInt32BE(pos), kind = buf.toString('ascii', pos + 4, pos + 8);
    const body = buf.subarray(pos + 8, pos + 8 + len);
    if (kind === 'IHDR') {
      width = body.readUInt32BE(0); height = body.readUInt32BE(4);
      if (body[8] !== 8 || body[12] !== 0) throw new Error('unsupported PNG');
      type = body[9];
    } else if (kind === 'IDAT') {
      idat.push(body);
    }
    pos += 12 + len;
  }
  const channels = type === 6 ? 4 : type === 2 ? 3 : 0;
  if (!channels) throw new Error('unsupported PNG colour type ' + type);
  const raw = zlib.inflateSync(Buffer.concat(idat));
  const stride = width * channels;
  const out = Buffer.alloc(width * height * 3);
  let prev = Buffer.alloc(stride), cur = Buffer.alloc(stride);
  for (let y = 0; y < height; ++y) {
    const filter = raw[y * (stride + 1)];
    const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    for (let i = 0; i < stride; ++i) {
      const a = i >= channels ? cur[i - channels] : 0, b = prev[i], c = i >= channels ? prev[i - channels] : 0;
      let v = line[i];
      if (filter === 1) v += a;
      else if (filter === 2) v += b;
      else if (filter === 3) v += (a + b) >> 1;
      else if (filter === 4) {
        const p = a + b - c, pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
        v += pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      }
      cur[i] = v & 255;
    }
    for (let x = 0; x < width; ++x)
      for (let k = 0; k < 3; ++k) out[(y * width + x) * 3 + k] = cur[x * channels + k];
    [prev, cur] = [cur, prev];
  }
  return { width, height, rgb: out };
}

// An RGB picture as a PNG file, to look at what a failing test saw.
function encodePng(img) {
  const crcTable = [];
  for (let n = 0; n < 256; ++n) {
    let c = n;
    for (let k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    crcTable.push(c >>> 0);
  }
  const chunk = (kind, body) => {
    const head = Buffer.alloc(8);
    head.writeUInt32BE(body.length, 0);
    head.write(kind, 4, 'ascii');
    let c = 0xffffffff;
    for (const b of Buffer.concat([head.subarray(4), body])) c = crcTable[(c ^ b) & 255] ^ (c >>> 8);
    const tail = Buffer.alloc(4);
    tail.writeUInt32BE((c ^ 0xffffffff) >>> 0, 0);
    return Buffer.concat([head, body, tail]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(img.width, 0); ihdr.writeUInt32BE(img.height, 4);
  ihdr[8] = 8; ihdr[9] = 2;
  const raw = Buffer.alloc((img.width * 3 + 1) * img.height);
  for (let y = 0; y < img.height; ++y) img.rgb.copy(raw, y * (img.width * 3 + 1) + 1, y * img.width * 3, (y + 1) * img.width * 3);
  return Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), chunk('IHDR', ihdr),
    chunk('IDAT', zlib.deflateSync(raw)), chunk('IEND', Buffer.alloc(0))]);
}

// --- what a pixel shows ---
const BACKGROUND = 12;
function kind(img, i) {
  const r = img.rgb[3 * i], g = img.rgb[3 * i + 1], b = img.rgb[3 * i + 2];
  if (Math.abs(r - BACKGROUND) <= 6 && Math.abs(g - BACKGROUND) <= 6 && Math.abs(b - BACKGROUND) <= 6) return 'background';
  if (r >= 200 && g >= 200 && b >= 200) return 'white';
  return 'surface';
}
// The loud end of the colour map: yellow, orange and red.
function hot(img, i) { return img.rgb[3 * i] >= 200 && img.rgb[3 * i + 2] <= 80; }

function mask(img, test) {
  const m = new Uint8Array(img.width * img.height);
  for (let i = 0; i < m.length; ++i) m[i] = test(img, i) ? 1 : 0;
  return m;
}
const surfaceMask = (img) => mask(img, (im, i) => kind(im, i) === 'surface');
const hotMask = (img) => mask(img, hot);
const whiteMask = (img) => mask(img, (im, i) => kind(im, i) === 'white');

// Overlap of two masks over their union, each first widened by `grow`
// pixels, so that edges a pixel apart still count as the same place.
function overlap(a, b, width, grow) {
  const widen = (m) => {
    if (!grow) return m;
    const h = m.length / width, out = new Uint8Array(m.length);
    for (let y = 0; y < h; ++y)
      for (let x = 0; x < width; ++x) {
        if (!m[y * width + x]) continue;
        for (let dy = -grow; dy <= grow; ++dy)
          for (let dx = -grow; dx <= grow; ++dx) {
            const yy = y + dy, xx = x + dx;
            if (yy >= 0 && yy < h && xx >= 0 && xx < width) out[yy * width + xx] = 1;
          }
      }
    return out;
  };
  const wa = widen(a), wb = widen(b);
  let both = 0, either = 0;
  for (let i = 0; i < a.length; ++i) {
    // A pixel of one picture counts as shared when the other has the same
    // thing within `grow` pixels.
    const ina = a[i] && wb[i], inb = b[i] && wa[i];
    if (ina || inb) both++;
    if (a[i] || b[i]) either++;
  }
  return either ? both / either : 1;
}
function count(m) { let n = 0; for (const v of m) n += v; return n; }

// The bounding box of a mask.
function extent(m, width) {
  let x0 = Infinity, y0 = Infinity, x1 = -1, y1 = -1;
  for (let i = 0; i < m.length; ++i)
    if (m[i]) {
      const x = i % width, y = Math.floor(i / width);
      x0 = Math.min(x0, x); x1 = Math.max(x1, x); y0 = Math.min(y0, y); y1 = Math.max(y1, y);
    }
  return { x0, y0, x1, y1 };
}

function run(program, args) {
  return execFileSync(program, args, { stdio: ['ignore', 'pipe', 'pipe'], timeout: 120000 });
}

module.exports = {
  launch, openPage, settle, stageRect, shootStage, decodePng, encodePng, surfaceMask, hotMask, whiteMask, overlap, count,
  extent, run, WAIT_MS,
};
