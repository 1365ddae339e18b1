// The web page end to end, in headless chromium: pictures given to the page
// (its address, its file dialog, a drop), keys typed, and at every wait for
// a key the canvas's scan-out compared pixel for pixel with the native
// headless snapshot of the same run. One browser session for all cases.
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
const { execFileSync } = require('child_process');

const buildDir = path.resolve(process.argv[2] || path.join(__dirname, '..', '..', 'build'));
const webDir = path.join(buildDir, 'web');
const nativeBinary = path.join(buildDir, 'kolvix');
const STEP_TIMEOUT_MS = 15000;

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

// ---- Pictures ------------------------------------------------------------------

// A GIF87a file with a global map of 16 colours and `copies` images of the
// whole screen, LZW-coded as a GIF encoder does it.
function gif87a(width, height, pixelAt, copies = 1) {
  const out = [];
  const word = (v) => out.push(v & 0xFF, (v >> 8) & 0xFF);
  out.push(...Buffer.from('GIF87a'));
  word(width); word(height);
  out.push(0xF3, 0, 0); // global map of 16 entries, 4 bits of colour
  for (let i = 0; i < 16; i++) out.push((i * 17) & 0xFF, (i * 53) & 0xFF, (255 - i * 16) & 0xFF);
  const image = [0x2C, 0, 0, 0, 0, width & 0xFF, width >> 8, height & 0xFF, height >> 8, 0];
  const minimum = 4;
  image.push(minimum);
  const codes = [];
  let codeSize = minimum + 1;
  let next = (1 << minimum) + 2;
  const clear = 1 << minimum;
  let table = new Map();
  let bits = 0;
  let bitCount = 0;
  const emit = (code) => {
    bits |= code << bitCount;
    bitCount += codeSize;
    while (bitCount >= 8) { codes.push(bits & 0xFF); bits >>>= 8; bitCount -= 8; }
  };
  emit(clear);
  let prefix = -1;
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const k = pixelAt(x, y);
      if (prefix < 0) { prefix = k; continue; }
      const key = prefix * 256 + k;
      const found = table.get(key);
      if (found !== undefined) { prefix = found; continue; }
      emit(prefix);
      if (next < 4096) {
        table.set(key, next++);
        if (next > (1 << codeSize) && codeSize < 12) codeSize++;
      } else {
        emit(clear);
        table = new Map();
        next = clear + 2;
        codeSize = minimum + 1;
      }
      prefix = k;
    }
  }
  emit(prefix);
  emit(clear + 1);
  if (bitCount > 0) codes.push(bits & 0xFF);
  for (let i = 0; i < codes.length; i += 255) {
    const block = codes.slice(i, i + 255);
    image.push(block.length, ...block);
  }
  image.push(0);
  for (let i = 0; i < copies; i++) out.push(...image);
  out.push(0x3B);
  return Buffer.from(out);
}

// ---- The server ------------------------------------------------------------------

const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.wasm': 'application/wasm', '.css': 'text/css',
  '.gif': 'image/gif', '.txt': 'text/plain', '.png': 'image/png' };

function serve(roots) {
  const server = http.createServer((request, response) => {
    const url = new URL(request.url, 'http://127.0.0.1');
    let file = null;
    for (const [prefix, dir] of roots) {
      if (!url.pathname.startsWith(prefix)) continue;
      const candidate = path.join(dir, decodeURIComponent(url.pathname.slice(prefix.length)));
      if (candidate.startsWith(dir) && fs.existsSync(candidate) && fs.statSync(candidate).isFile()) file = candidate;
      break;
    }
    if (!file) { response.writeHead(404); response.end(); return; }
    response.writeHead(200, { 'Content-Type': TYPES[path.extname(file)] || 'application/octet-stream' });
    fs.createReadStream(file).pipe(response);
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

// ---- Native runs -----------------------------------------------------------------

// The native headless run of the same command: its snapshots (PNG bytes,
// in order) and standard output.
function nativeRun(dir, keys, args) {
  const shots = fs.mkdtempSync(path.join(os.tmpdir(), 'kolvix-native-'));
  let stdout = '';
  let code = 0;
  try {
    stdout = execFileSync(nativeBinary, ['--display=headless', '--keys=' + keys, '--snapshot=' + path.join(shots, 's'),
      ...args], { cwd: dir, encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] });
  } catch (error) {
    stdout = error.stdout || '';
    code = error.status;
  }
  const snapshots = fs.readdirSync(shots).filter((n) => n.endsWith('.png')).sort()
    .map((n) => fs.readFileSync(path.join(shots, n)));
  fs.rmSync(shots, { recursive: true, force: true });
  return { snapshots, stdout, code };
}

// ---- The page ----------------------------------------------------------------------

let failures = 0;
function check(condition, what) {
  if (condition) return;
  failures++;
  console.log('  FAILED: ' + what);
}

async function waitFor(page, predicate, arg, what) {
  try {
    await page.waitForFunction(predicate, { timeout: STEP_TIMEOUT_MS, polling: 20 }, arg);
    return true;
  } catch (error) {
    const state = await page.evaluate(() => JSON.stringify({ state: kolvix.state, waits: kolvix.waits }));
    check(false, what + ' (timed out; page ' + state + ')');
    return false;
  }
}

// The canvas's scan-out against a native snapshot, in the page: both
// decoded by the browser, compared as RGB.
async function compareScreen(page, png) {
  return page.evaluate(async (base64) => {
    const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
    const bitmap = await createImageBitmap(new Blob([bytes], { type: 'image/png' }),
      { colorSpaceConversion: 'none', premultiplyAlpha: 'none' });
    const expected = new OffscreenCanvas(bitmap.width, bitmap.height).getContext('2d');
    expected.drawImage(bitmap, 0, 0);
    const want = expected.getImageData(0, 0, bitmap.width, bitmap.height).data;
    const screen = kolvix.screen;
    const have = screen.getContext('2d').getImageData(0, 0, screen.width, screen.height).data;
    const result = { width: screen.width, height: screen.height, expectedWidth: bitmap.width,
      expectedHeight: bitmap.height, differing: 0, first: -1 };
    if (result.width !== result.expectedWidth || result.height !== result.expectedHeight) return result;
    for (let i = 0; i < want.length; i += 4) {
      if (want[i] !== have[i] || want[i + 1] !== have[i + 1] || want[i + 2] !== have[i + 2]) {
        if (result.first < 0) result.first = i / 4;
        result.differing++;
      }
    }
    return result;
  }, png.toString('base64'));
}

const PAGE_KEYS = { esc: 'Escape', enter: 'Enter', down: 'ArrowDown', up: 'ArrowUp', right: 'ArrowRight',
  left: 'ArrowLeft', pgdn: 'PageDown', pgup: 'PageUp', home: 'Home', end: 'End', space: ' ' };

// Waits for the program to wait for a key, compares the screen with the
// native snapshot of that wait, types the next key; at the end, the exit
// code and standard output.
async function followRun(page, name, native, keys) {
  for (let i = 0; i < native.snapshots.length; i++) {
    if (!await waitFor(page, (n) => kolvix.waits === n && kolvix.waiting, i + 1, name + ': wait ' + (i + 1))) return;
    const result = await compareScreen(page, native.snapshots[i]);
    check(result.width === result.expectedWidth && result.height === result.expectedHeight,
      `${name}: wait ${i + 1}: screen ${result.width}x${result.height}, native ${result.expectedWidth}x${result.expectedHeight}`);
    check(result.differing === 0, `${name}: wait ${i + 1}: ${result.differing} pixels differ (first at ${result.first})`);
    if (i < keys.length) await page.keyboard.press(PAGE_KEYS[keys[i]] || keys[i]);
  }
  if (!await waitFor(page, () => kolvix.state === 'ended', null, name + ': the end')) return;
  const ended = await page.evaluate(() => ({ code: kolvix.exitCode, waits: kolvix.waits,
    stdout: Array.from(document.querySelectorAll('#output .out')).map((s) => s.textContent).join('') }));
  check(ended.waits === native.snapshots.length, `${name}: ${ended.waits} waits for a key, native ${native.snapshots.length}`);
  check(ended.code === native.code, `${name}: exit code ${ended.code}, native ${native.code}`);
  check(ended.stdout === native.stdout, `${name}: standard output differs from the native run's:\n${ended.stdout}\n--- native:\n${native.stdout}`);
}

async function setOptions(page, text) {
  await page.$eval('#options', (field, value) => { field.value = value; }, text);
}

// A drop of files onto the screen, as the browser gives one from the desktop.
async function dropFiles(page, files) {
  const list = files.map(([name, bytes]) => [name, bytes.toString('base64')]);
  await page.evaluate((entries) => {
    const transfer = new DataTransfer();
    for (const [name, base64] of entries) {
      const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
      transfer.items.add(new File([bytes], name, { type: 'image/gif' }));
    }
    document.getElementById('stage').dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true,
      cancelable: true }));
  }, list);
}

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

  const server = await serve([['/fixtures/', dir('served', [['tiles.gif', tiles], ['city.gif', city]])],
    ['/', webDir]]);
  const origin = 'http://127.0.0.1:' + server.address().port;
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'kolvix-chromium-'));
  const downloads = fs.mkdtempSync(path.join(os.tmpdir(), 'kolvix-downloads-'));
  const args = ['--headless', '--disable-gpu', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', '--user-data-dir=' + profile];
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  const browser = await puppeteer.launch({ executablePath: chromium, headless: true, args, pipe: true });
  const foreign = [];
  try {
    const page = await browser.newPage();
    await page.setViewport({ width: 1280, height: 800 });
    page.on('request', (request) => {
      const url = request.url();
      if (!url.startsWith(origin + '/') && !url.startsWith('data:') && !url.startsWith('blob:')) foreign.push(url);
    });
    page.on('pageerror', (error) => check(false, 'the page threw: ' + error.message));
    const cdp = await page.createCDPSession();
    await cdp.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: downloads });

    // A 16-colour picture from the page's address, panned as tall pictures are.
    console.log('16 colours, panning (opened from the address)');
    const panKeys = ['down', 'pgdn', 'end', 'up', 'home', 'q'];
    const tilesDir = dir('tiles', [['tiles.gif', tiles]]);
    await page.goto(origin + '/index.html?open=fixtures/tiles.gif', { waitUntil: 'load' });
    await followRun(page, 'tiles.gif', nativeRun(tilesDir, panKeys.join(','), ['tiles.gif']), panKeys);
    check(await page.evaluate(() => kolvix.tones) >= 1, 'tiles.gif: the end-of-picture tone did not sound');

    // -v, from the file dialog, with the PNG of the screen downloaded.
    console.log('-v (picked with the file dialog), the PNG download');
    const cityDir = dir('city', [['city.gif', city]]);
    await setOptions(page, '-v');
    const picker = await page.$('#pick-files');
    await picker.uploadFile(path.join(cityDir, 'city.gif'));
    const cityNative = nativeRun(cityDir, 'q', ['-v', 'city.gif']);
    if (await waitFor(page, () => kolvix.waits === 1 && kolvix.waiting, null, 'city.gif -v: wait 1')) {
      await page.click('#png');
      let png = null;
      for (let i = 0; i < 100 && !png; i++) {
        await new Promise((r) => setTimeout(r, 50));
        const done = fs.readdirSync(downloads).filter((n) => n.endsWith('.png'));
        if (done.length > 0) png = fs.readFileSync(path.join(downloads, done[0]));
      }
      check(png !== null, 'city.gif -v: no PNG was downloaded');
      if (png) {
        const result = await compareScreen(page, png);
        check(result.differing === 0 && result.width === result.expectedWidth, 'city.gif -v: the PNG differs from the screen');
        check(png.indexOf(Buffer.from('pHYs')) < 0, 'city.gif -v: a 640 x 480 PNG has square pixels, no pHYs chunk');
      }
    }
    await followRun(page, 'city.gif -v', cityNative, ['q']);

    // The chooser over three dropped files; Esc quits it.
    console.log('the chooser with three files (dropped), Esc');
    await setOptions(page, '');
    const three = [['city.gif', city], ['lines.gif', lines], ['tiles.gif', tiles]];
    const chooserKeys = ['right', 'enter', 'q', 'down', 'enter', 'esc', 'esc'];
    const chooserDir = dir('chooser', three);
    const chooserNative = nativeRun(chooserDir, chooserKeys.join(','), []);
    await dropFiles(page, three);
    await followRun(page, 'chooser', chooserNative, chooserKeys);

    // A picture cut short is drawn as far as it goes; a file that is no
    // picture ends the run with the program's message.
    // The first drops while a picture is shown: that run is ended and the
    // next starts on a fresh machine.
    console.log('damaged files, dropped while a picture is shown');
    await dropFiles(page, [['tiles.gif', tiles]]);
    await waitFor(page, () => kolvix.waits === 1 && kolvix.waiting, null, 'tiles.gif dropped: wait 1');
    const runsBefore = await page.evaluate(() => kolvix.runs);
    const cutDir = dir('cut', [['cut.gif', cut]]);
    await dropFiles(page, [['cut.gif', cut]]);
    await waitFor(page, (n) => kolvix.runs === n + 1, runsBefore, 'cut.gif: a new run');
    await followRun(page, 'cut.gif', nativeRun(cutDir, 'q', ['cut.gif']), ['q']);
    const badDir = dir('bad', [['bad.gif', notGif]]);
    const badNative = nativeRun(badDir, 'q', ['bad.gif']);
    check(/not a GIF87a file/.test(badNative.stdout), 'bad.gif: the native run gave no message');
    await dropFiles(page, [['bad.gif', notGif]]);
    await followRun(page, 'bad.gif', badNative, []);

    // Esc while a large picture is drawn abandons it: no view follows.
    console.log('Esc while drawing');
    await dropFiles(page, [['large.gif', large]]);
    if (await waitFor(page, () => kolvix.state === 'running', null, 'large.gif: running')) {
      await page.keyboard.press('Escape');
      if (await waitFor(page, () => kolvix.state === 'ended', null, 'large.gif: the end')) {
        const ended = await page.evaluate(() => ({ waits: kolvix.waits, code: kolvix.exitCode }));
        check(ended.waits === 0 && ended.code === 0, `large.gif: Esc did not abandon it (${JSON.stringify(ended)})`);
      }
    }

    // Another host is never asked, even when the address names one.
    console.log('pictures of other hosts');
    await page.goto(origin + '/index.html?open=http://example.com/city.gif', { waitUntil: 'load' });
    await waitFor(page, () => /only pictures from this server/.test(document.getElementById('output').textContent),
      null, 'another host: the page did not refuse it');

    if (process.env.KOLVIX_WEB_SCREENSHOT) {
      await page.goto(origin + '/index.html?open=fixtures/city.gif', { waitUntil: 'load' });
      if (await waitFor(page, () => kolvix.waits === 1 && kolvix.waiting, null, 'screenshot')) {
        await page.screenshot({ path: process.env.KOLVIX_WEB_SCREENSHOT });
      }
    }
  } finally {
    await browser.close();
    server.close();
    for (const d of [work, profile, downloads]) fs.rmSync(d, { recursive: true, force: true });
  }
  check(foreign.length === 0, 'requests to other hosts: ' + foreign.join(', '));
  if (failures > 0) {
    console.log(`web page test FAILED (${failures})`);
    process.exit(1);
  }
  console.log('web page test passed');
}

main().catch((error) => {
  console.log('web page test FAILED: ' + (error && error.stack ? error.stack : error));
  process.exit(1);
});
