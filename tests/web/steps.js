// The page test's steps: native headless runs, checks that count
// failures, waits on the page, the canvas compared with a native snapshot,
// and a run followed key by key.
'use strict';

const fs = require('fs');
const os = require('os');
const path = require('path');
const { execFileSync } = require('child_process');
const { nativeBinary } = require('./paths');

const STEP_TIMEOUT_MS = 15000;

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

// Failed checks so far.
function failureCount() { return failures; }

module.exports = {
  failureCount, STEP_TIMEOUT_MS, nativeRun, check, waitFor, compareScreen, pageSays, followRun, setOptions, dropFiles,
};
