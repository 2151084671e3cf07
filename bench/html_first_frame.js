// How a page written by tamrisk-render --html opens in headless chromium:
// the page's size, and the time from the start of its loading to its first
// frame on the screen (the page marks it), over several fresh loads.
// usage: node bench/html_first_frame.js PAGE.html [RUNS]
'use strict';

const fs = require('fs');
const path = require('path');
const kit = require(path.join(__dirname, '..', 'tests', 'browser', 'BrowserKit'));

(async () => {
  const file = path.resolve(process.argv[2] || '');
  const runs = Number(process.argv[3] || 5);
  if (!fs.existsSync(file)) throw new Error('usage: node bench/html_first_frame.js PAGE.html [RUNS]');
  const browser = await kit.launch();
  const times = [];
  try {
    for (let i = 0; i < runs; ++i) {
      const page = await browser.newPage();
      await page.setViewport({ width: 1280, height: 800 });
      await page.goto('file://' + file, { waitUntil: 'load', timeout: kit.WAIT_MS });
      await page.waitForSelector('html[data-first-frame-ms]', { timeout: kit.WAIT_MS });
      times.push(Number(await page.evaluate(() => document.documentElement.dataset.firstFrameMs)));
      await page.close();
    }
  } finally {
    await browser.close();
  }
  times.sort((a, b) => a - b);
  const size = fs.statSync(file).size;
  console.log(`page ${path.basename(file)}: ${(size / 1e6).toFixed(2)} MB (${size} bytes)`);
  console.log(`first frame, 1280x800, software WebGL, ${runs} loads: min ${times[0].toFixed(0)} ms, ` +
    `median ${times[Math.floor(times.length / 2)].toFixed(0)} ms, max ${times[times.length - 1].toFixed(0)} ms`);
})().catch((e) => { console.error(e.message || e); process.exit(1); });
