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

// The header and a global map of 16 colours.
function gifHeader(signature, width, height) {
  const out = [...Buffer.from(signature), width & 0xFF, width >> 8, height & 0xFF, height >> 8];
  out.push(0xF3, 0, 0); // global map of 16 entries, 4 bits of colour
  for (let i = 0; i < 16; i++) out.push((i * 17) & 0xFF, (i * 53) & 0xFF, (255 - i * 16) & 0xFF);
  return out;
}

// A GIF87a file with a global map of 16 colours and `copies` images of the
// whole screen, LZW-coded as a GIF encoder does it.
function gif87a(width, height, pixelAt, copies = 1) {
  const out = gifHeader('GIF87a', width, height);
  const image = gifImage(width, height, pixelAt);
  for (let i = 0; i < copies; i++) out.push(...image);
  out.push(0x3B);
  return Buffer.from(out);
}

// A GIF89a animation that loops for ever: images of the whole screen, one
// for each of pixelsAt, each shown for delay hundredths of a second.
function animation(width, height, pixelsAt, delay) {
  const out = gifHeader('GIF89a', width, height);
  out.push(0x21, 0xFF, 11, ...Buffer.from('NETSCAPE2.0'), 3, 1, 0, 0, 0);
  for (const pixelAt of pixelsAt) out.push(0x21, 0xF9, 4, 0, delay & 0xFF, delay >> 8, 0, 0, ...gifImage(width, height, pixelAt));
  out.push(0x3B);
  return Buffer.from(out);
}

// One image of the whole screen: its descriptor and its LZW-coded data.
function gifImage(width, height, pixelAt) {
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
  return image;
}

// ---- The server ------------------------------------------------------------------

const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.wasm': 'application/wasm', '.css': 'text/css',
  '.gif': 'image/gif', '.txt': 'text/plain', '.png': 'image/png', '.webmanifest': 'application/manifest+json' };

// Files under the roots; redirects: paths answered with a redirection to
// elsewhere; served.worker, when set, is the service worker's text instead
// of the file's (a new build).
function serve(roots, redirects, served) {
  const server = http.createServer((request, response) => {
    const url = new URL(request.url, 'http://127.0.0.1');
    if (redirects[url.pathname]) {
      response.writeHead(302, { Location: redirects[url.pathname] });
      response.end();
      return;
    }
    if (url.pathname === '/sw.js' && served.worker) {
      response.writeHead(200, { 'Content-Type': 'text/javascript', 'Cache-Control': 'no-store' });
      response.end(served.worker);
      return;
    }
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

// The notice's host line: where the modelled PC runs.
function noticeHostLine(place) {
  return '\u2502' + ('  It runs on a modelled PC with an EGA board, here ' + place + '.').padEnd(74) + '\u2502';
}

async function pageSays(page) {
  return page.evaluate(() => ({ text: kolvix.text, picture: kolvix.picture, title: document.title,
    status: document.getElementById('status').textContent,
    output: document.getElementById('output').textContent }));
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
    // A finished picture waits: the status and the title name it.
    const said = await pageSays(page);
    if (!said.text) {
      check(said.picture !== '' && said.status === `Showing ${said.picture}: a key ends` &&
        said.title.includes(said.picture), `${name}: wait ${i + 1}: the page says "${said.status}", "${said.title}"`);
    }
    if (i < keys.length) await page.keyboard.press(PAGE_KEYS[keys[i]] || keys[i]);
  }
  if (!await waitFor(page, () => kolvix.state === 'ended', null, name + ': the end')) return;
  const ended = await page.evaluate(() => ({ code: kolvix.exitCode, waits: kolvix.waits,
    stdout: Array.from(document.querySelectorAll('#output .out')).map((s) => s.textContent).join('') }));
  check(ended.waits === native.snapshots.length, `${name}: ${ended.waits} waits for a key, native ${native.snapshots.length}`);
  check(ended.code === native.code, `${name}: exit code ${ended.code}, native ${native.code}`);
  // The same notice, but for the line that says where the PC runs.
  check(native.stdout.includes(noticeHostLine('on Linux')), `${name}: the native notice has no host line`);
  const expected = native.stdout.replace(noticeHostLine('on Linux'), noticeHostLine('in a web page'));
  check(ended.stdout === expected, `${name}: standard output differs from the native run's:\n${ended.stdout}\n--- native:\n${native.stdout}`);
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

// A new build: its worker (another version of the same files) replaces the
// first one's cache. On a server of its own (another origin, so the other
// cases keep their worker), beside them: the browser takes up a new worker
// only a while after the last load of the page.
async function newBuildCase(browser) {
  const served = { worker: null };
  const server = await serve([['/', webDir]], {}, served);
  const context = await browser.createBrowserContext();
  try {
    const page = await context.newPage();
    await page.goto('http://127.0.0.1:' + server.address().port + '/index.html', { waitUntil: 'load' });
    const cachesNow = () => page.evaluate(async () => {
      await navigator.serviceWorker.ready;
      return (await caches.keys()).join();
    });
    const first = await cachesNow();
    check(/^kolvix-[0-9a-f]{16}$/.test(first), 'a new build: the first cache is ' + first);
    served.worker = fs.readFileSync(path.join(webDir, 'sw.js'), 'utf8').replace(/const VERSION = '[^']*'/,
      "const VERSION = 'a-new-build'");
    await page.evaluate(async () => (await navigator.serviceWorker.getRegistration()).update());
    let now = '';
    for (let i = 0; i < 100 && now !== 'kolvix-a-new-build'; i++) {
      await new Promise((r) => setTimeout(r, 100));
      now = await cachesNow();
    }
    check(now === 'kolvix-a-new-build', 'a new build: the caches are ' + now);
  } catch (error) {
    check(false, 'a new build: ' + error.message);
  } finally {
    await context.close();
    server.close();
  }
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

    // A person watches the page: an animation that loops for ever plays on
    // in its view, its images coming again and again, until a key ends it.
    console.log('an animation that loops, ended by q');
    await setOptions(page, '--gif89a');
    const blink = animation(160, 100, [(x) => (x < 80 ? 15 : 0), (x) => (x < 80 ? 0 : 15)], 15);
    await dropFiles(page, [['blink.gif', blink]]);
    if (await waitFor(page, () => kolvix.state === 'running', null, 'blink.gif: running')) {
      const changes = await page.evaluate(async () => {
        const left = () => kolvix.screen.getContext('2d').getImageData(40, 100, 1, 1).data[0];
        let shown = left();
        let count = 0;
        for (let i = 0; i < 200 && count < 5; i++) {
          await new Promise((r) => setTimeout(r, 25));
          const now = left();
          if (now !== shown) count++;
          shown = now;
        }
        return count;
      });
      check(changes >= 5, `blink.gif: the images changed ${changes} times, not again and again`);
      check(await page.evaluate(() => kolvix.state === 'running'), 'blink.gif: ended by itself');
      await page.keyboard.press('q');
      if (await waitFor(page, () => kolvix.state === 'ended', null, 'blink.gif: q did not end it')) {
        const ended = await page.evaluate(() => ({ waits: kolvix.waits, code: kolvix.exitCode }));
        check(ended.code === 0, `blink.gif: exit code ${ended.code}`);
      }
    }
    await setOptions(page, '');

    // Another host is never asked, even when the address names one.
    console.log('pictures of other hosts');
    await page.goto(origin + '/index.html?open=http://example.com/city.gif', { waitUntil: 'load' });
    await waitFor(page, () => /only pictures from this server/.test(document.getElementById('output').textContent),
      null, 'another host: the page did not refuse it');

    // Addresses the page refuses with its own line, on the status too: a
    // redirection (never followed), a malformed %-escape, a name without .gif.
    console.log('refused addresses: a redirection, a malformed escape, a name that is not *.gif');
    for (const [open, said] of [['fixtures/moved.gif', /moved\.gif: the server sends it elsewhere/],
      ['fixtures/%E0%A4%A.gif', /not a valid address/], ['fixtures/CITY', /CITY: not named \*\.gif/]]) {
      await page.goto(origin + '/index.html?open=' + open, { waitUntil: 'load' });
      if (await waitFor(page, (re) => new RegExp(re).test(document.getElementById('status').textContent), said.source,
        open + ': the status does not say ' + said)) {
        const state = await page.evaluate(() => ({ runs: kolvix.runs, output: document.getElementById('output').textContent }));
        check(state.runs === 0 && said.test(state.output), `${open}: ${JSON.stringify(state)}`);
      }
    }

    // Opened by its address the picture has no sound until the first click,
    // and a control says so.
    console.log('sound: muted from the address until a click');
    await page.goto(origin + '/index.html?open=fixtures/city.gif', { waitUntil: 'load' });
    if (await waitFor(page, () => kolvix.waits === 1 && kolvix.waiting, null, 'sound: the view')) {
      check(await page.evaluate(() => kolvix.sound === 'off' && !document.getElementById('sound').hidden),
        'sound: no "click for sound" control while muted');
      await page.click('#sound');
      await waitFor(page, () => kolvix.sound === 'running' && document.getElementById('sound').hidden, null,
        'sound: the click did not start it');
    }

    // The keyboard alone: Tab leaves the screen of a running picture for the
    // controls (the PC gets none of it), Shift+Tab comes back, keys typed
    // there reach the PC; "Pictures..." is a button Enter opens.
    console.log('the keyboard: Tab out of the screen and back, the browser\'s shortcuts, "Pictures..." by Enter');
    await page.focus('#stage');
    await page.keyboard.press('Tab');
    let focused = await page.evaluate(() => document.activeElement.id);
    check(focused === 'pictures', `Tab from the screen went to "${focused}", not "Pictures..."`);
    await page.keyboard.down('Shift');
    await page.keyboard.press('Tab');
    await page.keyboard.up('Shift');
    focused = await page.evaluate(() => document.activeElement.id);
    check(focused === 'stage', `Shift+Tab went to "${focused}", not the screen`);
    // The browser keeps its shortcuts; the PC's own keys are taken (the check can fail).
    const shortcuts = await page.evaluate(() => {
      const press = (key, code, mods = {}) => {
        const event = new KeyboardEvent('keydown', Object.assign({ key, code, bubbles: true, cancelable: true }, mods));
        return document.getElementById('stage').dispatchEvent(event) ? 'kept' : 'taken';
      };
      return {
        kept: [['F5', 'F5'], ['r', 'KeyR', { ctrlKey: true }], ['F11', 'F11'], ['f', 'KeyF', { ctrlKey: true }],
          ['l', 'KeyL', { ctrlKey: true }], ['p', 'KeyP', { ctrlKey: true }], ['s', 'KeyS', { ctrlKey: true }],
          ['=', 'Equal', { ctrlKey: true }], ['-', 'Minus', { ctrlKey: true }], ['0', 'Digit0', { ctrlKey: true }],
          ['F12', 'F12'], ['I', 'KeyI', { ctrlKey: true, shiftKey: true }], ['Tab', 'Tab'],
          ['Tab', 'Tab', { shiftKey: true }], ['ArrowLeft', 'ArrowLeft', { altKey: true }]]
          .map(([key, code, mods]) => [key + JSON.stringify(mods || {}), press(key, code, mods)]),
        taken: [['ArrowDown', 'ArrowDown'], ['Home', 'Home']].map(([key, code]) => [key, press(key, code)]),
      };
    });
    for (const [key, what] of shortcuts.kept) check(what === 'kept', `the page took the browser's ${key}`);
    for (const [key, what] of shortcuts.taken) check(what === 'taken', `the page left the PC's ${key} to the browser`);
    await page.keyboard.press('q');
    if (await waitFor(page, () => kolvix.state === 'ended', null, 'keyboard: q did not reach the PC')) {
      const keys = await page.evaluate(() => kolvix.keys);
      check(keys === 3, `keyboard: the PC was given ${keys} keys, not its own three (Down, Home, q)`);
    }
    await page.focus('#stage');
    await page.keyboard.press('Tab');
    focused = await page.evaluate(() => document.activeElement.id);
    check(focused === 'pictures', `Tab from the screen of an ended run went to "${focused}"`);
    const chooserShown = page.waitForFileChooser({ timeout: STEP_TIMEOUT_MS });
    await new Promise((r) => setTimeout(r, 50));  // the browser told to hand the dialog over first
    await page.keyboard.press('Enter');
    await (await chooserShown).accept([path.join(tilesDir, 'tiles.gif')]);
    await waitFor(page, () => kolvix.waiting && kolvix.picture === 'tiles.gif', null,
      'keyboard: "Pictures..." by Enter did not open the picture');

    // Starts that overlap: three drops within 10 ms while a picture is shown
    // leave one program, the last one asked for, and keys reach it.
    console.log('three drops within 10 ms');
    await page.evaluate(() => {
      // How many programs ran at once, at any moment of the race.
      window.mostLive = kolvix.live;
      window.liveWatch = setInterval(() => { window.mostLive = Math.max(window.mostLive, kolvix.live); }, 1);
    });
    await page.evaluate((pictures) => {
      const drop = ([name, base64]) => {
        const transfer = new DataTransfer();
        transfer.items.add(new File([Uint8Array.from(atob(base64), (c) => c.charCodeAt(0))], name, { type: 'image/gif' }));
        document.getElementById('stage').dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true,
          cancelable: true }));
      };
      drop(pictures[0]);
      setTimeout(() => drop(pictures[1]), 4);
      setTimeout(() => drop(pictures[2]), 9);
    }, [['a.gif', tiles], ['b.gif', city], ['c.gif', lines]].map(([n, b]) => [n, b.toString('base64')]));
    if (await waitFor(page, () => kolvix.waiting && !kolvix.text, null, 'three drops: a picture shown')) {
      await new Promise((r) => setTimeout(r, 200));  // time for a straggler to show itself
      const state = await page.evaluate(() => {
        clearInterval(window.liveWatch);
        return { picture: kolvix.picture, live: kolvix.live, mostLive: window.mostLive };
      });
      check(state.picture === 'c.gif' && state.live === 1 && state.mostLive === 1,
        `three drops: ${JSON.stringify(state)} (want c.gif, and one program at any time)`);
      await page.keyboard.press('q');
      await waitFor(page, () => kolvix.state === 'ended' && kolvix.live === 0, null, 'three drops: q did not end it');
    }

    // Dropped files the program could not open are refused by the page with
    // its own line, never "not found"; a name like an option is shown.
    console.log('dropped files of names the program cannot open, and one like an option');
    for (const [name, said] of [['image.png', 'not named *.gif'], ['CITY', 'not named *.gif'],
      ['a\\b.gif', 'its name holds a "\\"']]) {
      await dropFiles(page, [[name, city]]);
      await waitFor(page, (text) => document.getElementById('status').textContent.includes(text), name + ': ' + said,
        name + ': the page did not say why it is not shown');
      check(!(await pageSays(page)).output.includes('not found'), name + ': "not found"');
    }
    await dropFiles(page, [['-v.gif', city]]);
    if (await waitFor(page, () => kolvix.waiting && kolvix.picture === '-v.gif', null, '-v.gif: not shown')) {
      await page.keyboard.press('q');
      await waitFor(page, () => kolvix.state === 'ended' && kolvix.exitCode === 0, null, '-v.gif: the end');
    }

    // The page's layouts: a desktop's window, a phone upright and on its
    // side, a 4K screen. The controls to open pictures and the status are
    // on the first screen; the canvas is the largest 4:3 box that fits.
    console.log('layouts: 1280 x 720, 390 x 844, 844 x 390, 3840 x 2160');
    const layout = async (viewport, url) => {
      await page.setViewport(viewport);
      await page.goto(origin + url, { waitUntil: 'load' });
      await waitFor(page, () => kolvix.state !== 'loading', null, 'layout: the page loaded');
      return page.evaluate(() => {
        const box = (element) => {
          const r = element.getBoundingClientRect();
          return { top: r.top, bottom: r.bottom, left: r.left, right: r.right, width: r.width, height: r.height };
        };
        const shown = (element) => element.getClientRects().length > 0;
        return { scrollY: window.scrollY, width: innerWidth, height: innerHeight,
          controls: Array.from(document.querySelectorAll('#controls button, #controls input[type=text]'))
            .filter(shown).map((e) => Object.assign({ id: e.id }, box(e))),
          status: box(document.getElementById('status')), canvas: box(document.getElementById('view')),
          keybar: shown(document.getElementById('keybar')) };
      });
    };
    const onFirstScreen = (l, b) => b.top >= 0 && b.bottom <= l.height && b.left >= 0 && b.right <= l.width;
    const desk = await layout({ width: 1280, height: 720 }, '/index.html');
    for (const c of desk.controls) check(onFirstScreen(desk, c), `1280 x 720: ${c.id} is not on the first screen`);
    check(desk.controls.length >= 8 && onFirstScreen(desk, desk.status), '1280 x 720: the controls or the status');
    check(Math.abs(desk.canvas.width / desk.canvas.height - 4 / 3) < 0.01 && desk.canvas.height > 0.7 * 720,
      `1280 x 720: the canvas is ${desk.canvas.width} x ${desk.canvas.height}`);
    check(!desk.keybar, '1280 x 720: the on-screen keys are shown with a keyboard and a mouse');
    // Fullscreen: the screen alone, its canvas 4:3 as large as it fits.
    await page.click('#fullscreen');
    if (await waitFor(page, () => document.fullscreenElement && document.fullscreenElement.id === 'stage', null,
      'fullscreen: the screen did not go fullscreen')) {
      const full = await page.evaluate(async () => {
        await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
        const r = document.getElementById('view').getBoundingClientRect();
        return { width: r.width, height: r.height, screenHeight: innerHeight, focused: document.activeElement.id };
      });
      check(Math.abs(full.width / full.height - 4 / 3) < 0.01 && full.height > 0.97 * full.screenHeight &&
        full.focused === 'stage', 'fullscreen: ' + JSON.stringify(full));
      await page.evaluate(() => document.exitFullscreen());
    }
    const big = await layout({ width: 3840, height: 2160 }, '/index.html');
    check(big.canvas.height > 0.85 * 2160 && Math.abs(big.canvas.width / big.canvas.height - 4 / 3) < 0.01,
      `3840 x 2160: the canvas is ${big.canvas.width} x ${big.canvas.height}`);
    const side = await layout({ width: 844, height: 390, isMobile: true, hasTouch: true, deviceScaleFactor: 2 },
      '/index.html');
    check(side.canvas.height / 25 >= 12, `844 x 390: the text rows are ${side.canvas.height / 25} px high`);
    const phone = await layout({ width: 390, height: 844, isMobile: true, hasTouch: true, deviceScaleFactor: 2 },
      '/index.html');
    for (const c of phone.controls.filter((c) => ['pictures', 'folder', 'samples'].includes(c.id))) {
      check(onFirstScreen(phone, c), `390 x 844: ${c.id} is not on the first screen (${JSON.stringify(c)})`);
    }
    check(onFirstScreen(phone, phone.status) && phone.keybar && phone.scrollY === 0,
      `390 x 844: the status or the on-screen keys: ${JSON.stringify(phone.status)}, keys ${phone.keybar}`);

    // Touch: a tap moves the chooser's highlight to the picture tapped (the
    // screen as the native chooser after Right, Right), a second tap shows
    // it; a swipe pans it a row per row of the screen passed; two fingers
    // end the view; the on-screen Esc leaves the chooser.
    console.log('touch: taps on the chooser, a swipe, two fingers, the on-screen keys');
    const samplesDir = dir('samples', ['city.gif', 'lines.gif', 'tiles.gif', 'window.gif'].map((n) => [n, sample(n)]));
    await page.tap('#samples');
    const cellAt = async (column, row) => page.evaluate((c, r) => {
      const box = document.getElementById('view').getBoundingClientRect();
      return { x: box.left + (c + 0.5) / 80 * box.width, y: box.top + (r + 0.5) / 25 * box.height };
    }, column, row);
    if (await waitFor(page, () => kolvix.waiting && kolvix.text, null, 'touch: the chooser')) {
      const tilesCell = await cellAt(2 * 15 + 10, 2);
      await page.touchscreen.tap(tilesCell.x, tilesCell.y);
      const chooserNative = nativeRun(samplesDir, 'right,right,esc', ['--gif89a']);
      if (await waitFor(page, () => kolvix.waits >= 3 && kolvix.waiting, null, 'touch: the tap moved nothing')) {
        const result = await compareScreen(page, chooserNative.snapshots[2]);
        check(result.differing === 0, `touch: after the tap the chooser differs from Right, Right (${result.differing})`);
      }
      await page.touchscreen.tap(tilesCell.x, tilesCell.y);
      if (await waitFor(page, () => kolvix.waiting && !kolvix.text && kolvix.picture === 'tiles.gif', null,
        'touch: the second tap did not show tiles.gif')) {
        const box = await page.evaluate(() => {
          const r = document.getElementById('view').getBoundingClientRect();
          return { x: r.left + r.width / 2, y: r.top + r.height / 2, rowHeight: r.height / kolvix.screen.height };
        });
        const swipe = 60;
        const finger = await page.touchscreen.touchStart(box.x, box.y);
        for (let moved = 15; moved <= swipe; moved += 15) {
          await finger.move(box.x, box.y - moved);
          await new Promise((r) => setTimeout(r, 20));
        }
        await new Promise((r) => setTimeout(r, 150));  // held still: no flick
        await finger.end();
        const rows = Math.trunc(swipe / box.rowHeight);
        const panNative = nativeRun(samplesDir, ['right', 'right', 'enter', ...Array(Math.floor(rows / 50)).fill('pgdn'),
          ...Array(rows % 50).fill('down'), 'q', 'esc'].join(','), ['--gif89a']);
        if (await waitFor(page, (n) => kolvix.waiting && kolvix.queued === 0 && kolvix.keys === n, rows,
          `touch: the swipe did not pan ${rows} rows`)) {
          const result = await compareScreen(page, panNative.snapshots[panNative.snapshots.length - 2]);
          check(result.differing === 0, `touch: the swipe's screen differs from ${rows} rows down (${result.differing})`);
        }
        await cdp.send('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: [{ x: box.x - 40, y: box.y, id: 1 },
          { x: box.x + 40, y: box.y, id: 2 }] });
        await cdp.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [] });
        await waitFor(page, () => kolvix.waiting && kolvix.text, null, 'touch: two fingers did not end the view');
      }
      await page.tap('#keybar [data-key=Escape]');
      await waitFor(page, () => kolvix.state === 'ended' && kolvix.exitCode === 0, null,
        'touch: the on-screen Esc did not leave the chooser');
    }

    // Every control has a role and a name; the status is the one live region.
    console.log('the accessibility tree');
    await page.setViewport({ width: 1280, height: 720 });
    await page.goto(origin + '/index.html', { waitUntil: 'load' });
    await waitFor(page, () => kolvix.state === 'idle', null, 'accessibility: the page');
    const tree = await cdp.send('Accessibility.getFullAXTree');
    const property = (node, name) => (node.properties || []).find((p) => p.name === name);
    const controls = tree.nodes.filter((n) => !n.ignored && property(n, 'focusable') &&
      property(n, 'focusable').value.value && n.role.value !== 'RootWebArea');
    for (const node of controls) {
      const name = node.name ? node.name.value : '';
      check(node.role.value && !['generic', 'none', 'StaticText'].includes(node.role.value) && name.trim() !== '',
        `accessibility: a control with role "${node.role.value}" and name "${name}"`);
    }
    const byName = (name) => controls.find((n) => n.name && n.name.value === name);
    for (const [name, role] of [['Pictures…', 'button'], ['Folder…', 'button'], ['Samples', 'button'],
      ['Options', 'textbox'], ['Save PNG', 'button'], ['Fullscreen', 'button'], ["The PC's screen", 'application']]) {
      const node = byName(name);
      check(node && node.role.value === role, `accessibility: no ${role} named "${name}"`);
    }
    check(await page.evaluate(() => Array.from(document.querySelectorAll('[aria-live], [role=status], [role=log], ' +
      '[role=alert]')).map((e) => e.id).join() === 'status'), 'accessibility: live regions other than the status');

    // A second visit with no network: the service worker gives the page,
    // the program and the samples; the person's pictures and the server's
    // other files are never kept.
    console.log('offline: a second visit');
    const kept = await page.evaluate(async () => {
      const names = await caches.keys();
      const cache = await caches.open(names[0]);
      return { names, urls: (await cache.keys()).map((r) => new URL(r.url).pathname) };
    });
    check(kept.names.length === 1 && kept.urls.includes('/kolvix.wasm') && kept.urls.includes('/samples/city.gif') &&
      kept.urls.includes('/index.html'), 'offline: the cache holds ' + JSON.stringify(kept));
    check(!kept.urls.some((u) => u.startsWith('/fixtures/')), 'offline: pictures fetched by address were kept');
    await page.setOfflineMode(true);
    await page.reload({ waitUntil: 'load' });
    if (await waitFor(page, () => kolvix.state === 'idle', null, 'offline: the page did not load')) {
      await page.click('#samples');
      await waitFor(page, () => kolvix.waiting && kolvix.text, null, 'offline: the samples did not open');
      await page.keyboard.press('Escape');
      await waitFor(page, () => kolvix.state === 'ended', null, 'offline: the chooser did not end');
    }
    await page.setOfflineMode(false);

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
