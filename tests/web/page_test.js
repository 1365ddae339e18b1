// The web page end to end, in headless chromium: pictures given to the page
// (its address, its file dialog, a drop), keys typed, and at every wait for
// a key the canvas's scan-out compared pixel for pixel with the native
// headless snapshot of the same run. Then the page as people with other
// habits use it: the keyboard alone, a touch screen, a phone's and a
// desktop's layouts, overlapping starts, its messages, its accessibility
// tree, and a second visit with no network. One browser session for all.
//
//   node page_test.js BUILD_DIR        (BUILD_DIR holds web/ and kolvix)
//
// Skipped (exit 0, with the reason) where chromium, the page or
// puppeteer-core is missing. KOLVIX_CHROMIUM names the browser; with
// KOLVIX_WEB_SCREENSHOT=FILE the page is photographed for the README.
'use strict';

const fs = require('fs');
const http = require('http');
const os = require('os');
const path = require('path');
const { buildDir, nativeBinary, webDir } = require('./paths');
const { gif87a } = require('./pictures');
const { serve } = require('./server');
const { check, failureCount, waitFor } = require('./steps');
const { newBuildCase } = require('./new_build_case');
const { picturesShown, drawingAndAnimation } = require('./cases_pictures');
const { namedInTheAddress } = require('./cases_address');
const { keyboard, drops } = require('./cases_input');
const { layouts, touch } = require('./cases_layout');
const { accessibility, offline } = require('./cases_visits');

function skip(reason) {
  console.log('web page test SKIPPED: ' + reason);
  process.exit(0);
}

function findChromium() {
  const named = process.env.KOLVIX_CHROMIUM;
  if (named) return fs.existsSync(named) ? named : null;
  for (const dir of (process.env.PATH || '').split(':')) {
    for (const name of ['chromium', 'chromium-browser']) {
      const candidate = path.join(dir, name);
      if (fs.existsSync(candidate)) return candidate;
    }
  }
  return null;
}

let puppeteer = null;
try { puppeteer = require('puppeteer-core'); } catch (e) { skip('puppeteer-core is not installed (npm ci in tests/web)'); }
const chromium = findChromium();
if (!chromium) skip('no chromium on PATH (or KOLVIX_CHROMIUM)');
if (!fs.existsSync(path.join(webDir, 'index.html')) || !fs.existsSync(path.join(webDir, 'kolvix.wasm'))) {
  skip('the page is not built (make web; it needs emscripten)');
}
if (!fs.existsSync(nativeBinary)) skip('the native program is not built (make build)');


async function main() {
  const samples = path.join(buildDir, 'samples');
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'kolvix-web-test-'));
  const sample = (name) => fs.readFileSync(path.join(samples, name));
  // Cases each in a directory of their own, so that the native chooser
  // lists just what the page is given.
  const dir = (name, files) => {
    const d = path.join(work, name);
    fs.mkdirSync(d);
    for (const [file, bytes] of files) fs.writeFileSync(path.join(d, file), bytes);
    return d;
  };
  const tiles = sample('tiles.gif');
  const city = sample('city.gif');
  const lines = sample('lines.gif');
  const cut = tiles.subarray(0, Math.floor(tiles.length / 2));
  const notGif = Buffer.from('this is no picture\n');
  // Drawn for long enough that Esc is read while it is drawn.
  const large = gif87a(640, 350, (x, y) => ((x >> 4) ^ (y >> 3)) & 15, 80);

  // Another host, which a redirection of this server names.
  let elsewhereHits = 0;
  const elsewhere = http.createServer((request, response) => {
    elsewhereHits++;
    response.writeHead(200, { 'Content-Type': 'image/gif' });
    response.end(city);
  });
  await new Promise((resolve) => elsewhere.listen(0, '127.0.0.1', resolve));
  const elsewhereOrigin = 'http://localhost:' + elsewhere.address().port;
  const server = await serve([['/fixtures/', dir('served', [['tiles.gif', tiles], ['city.gif', city],
    ['CITY', city]])], ['/', webDir]], { '/fixtures/moved.gif': elsewhereOrigin + '/city.gif' }, {});
  const origin = 'http://127.0.0.1:' + server.address().port;
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'kolvix-chromium-'));
  const downloads = fs.mkdtempSync(path.join(os.tmpdir(), 'kolvix-downloads-'));
  const args = ['--headless', '--disable-gpu', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', '--user-data-dir=' + profile];
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  const browser = await puppeteer.launch({ executablePath: chromium, headless: true, args, pipe: true });
  const foreign = [];
  const newBuild = newBuildCase(browser);
  try {
    const page = await browser.newPage();
    await page.setViewport({ width: 1280, height: 800 });
    page.on('request', (request) => {
      const url = request.url();
      // The developer tools report the target of a redirection the page
      // does not follow (under its service worker) as a request: the other
      // host's own count says whether it was asked.
      if (url.startsWith(elsewhereOrigin + '/')) return;
      if (!url.startsWith(origin + '/') && !url.startsWith('data:') && !url.startsWith('blob:')) foreign.push(url);
    });
    page.on('pageerror', (error) => check(false, 'the page threw: ' + error.message));
    const cdp = await page.createCDPSession();
    await cdp.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: downloads });

    // What the cases share: the pictures, the page and its origin.
    const tilesDir = dir('tiles', [['tiles.gif', tiles]]);
    const t = { sample, dir, tilesDir, tiles, city, lines, cut, notGif, large, origin, downloads, page, cdp };
    await picturesShown(t);
    await drawingAndAnimation(t);
    await namedInTheAddress(t);
    await keyboard(t);
    await drops(t);
    await layouts(t);
    await touch(t);
    await accessibility(t);
    await offline(t);

    if (process.env.KOLVIX_WEB_SCREENSHOT) {
      await page.setViewport({ width: 1280, height: 800 });
      await page.goto(origin + '/index.html?open=fixtures/city.gif', { waitUntil: 'load' });
      if (await waitFor(page, () => kolvix.waits === 1 && kolvix.waiting, null, 'screenshot')) {
        await page.screenshot({ path: process.env.KOLVIX_WEB_SCREENSHOT });
      }
    }
    console.log('a new build (beside the other cases)');
    await newBuild;
  } finally {
    await browser.close();
    server.close();
    elsewhere.close();
    for (const d of [work, profile, downloads]) fs.rmSync(d, { recursive: true, force: true });
  }
  check(foreign.length === 0, 'requests to other hosts: ' + foreign.join(', '));
  check(elsewhereHits === 0, 'the redirection to another host was followed');
  if (failureCount() > 0) {
    console.log(`web page test FAILED (${failureCount()})`);
    process.exit(1);
  }
  console.log('web page test passed');
}


main().catch((error) => {
  console.log('web page test FAILED: ' + (error && error.stack ? error.stack : error));
  process.exit(1);
});
