// Measures the web page (not a test): its transferred size with gzip, and
// for each picture how long it takes from being picked to being complete
// (the end-of-picture tone), split into the page's start-up for the run
// (files read, instance, first frame) and the picture's own work (first
// frame to finished).
//
//   node measure.js BUILD_DIR RUNS PICTURE...
//
// Prints one line of JSON: milliseconds and bytes, medians over RUNS, with
// the pictures in the order given.
'use strict';

const fs = require('fs');
const http = require('http');
const os = require('os');
const path = require('path');
const zlib = require('zlib');
const puppeteer = require('puppeteer-core');

const buildDir = path.resolve(process.argv[2]);
const runs = Number(process.argv[3] || 15);
const pictures = process.argv.slice(4).map((p) => path.resolve(p));
const webDir = path.join(buildDir, 'web');
const PAGE_FILES = ['index.html', 'page.css', 'kolvix.js', 'kolvix.wasm'].concat(
  fs.readdirSync(webDir).filter((file) => /^page(_\w+)?\.js$/.test(file)));

const median = (values) => values.slice().sort((a, b) => a - b)[Math.floor(values.length / 2)];

// One picture, picked runs times: the medians of the three spans.
async function measure(page, picture) {
  const startUp = [];
  const toComplete = [];
  const whole = [];
  for (let i = 0; i < runs; i++) {
    const before = await page.evaluate(() => kolvix.runs);
    await (await page.$('#pick-files')).uploadFile(picture);
    await page.waitForFunction((n) => kolvix.runs === n + 1 && kolvix.firstToneAt > kolvix.firstFrameAt &&
      kolvix.firstFrameAt > kolvix.givenAt, { polling: 5, timeout: 120000 }, before);
    const t = await page.evaluate(() => [kolvix.givenAt, kolvix.firstFrameAt, kolvix.firstToneAt]);
    startUp.push(t[1] - t[0]);
    toComplete.push(t[2] - t[1]);
    whole.push(t[2] - t[0]);
    await page.keyboard.press('q');
    await page.waitForFunction(() => kolvix.state === 'ended', { polling: 5 });
  }
  return { picture: path.basename(picture), startUpMs: median(startUp), programMs: median(toComplete),
    wholeMs: median(whole) };
}

async function main() {
  let gzipBytes = 0;
  for (const file of PAGE_FILES) gzipBytes += zlib.gzipSync(fs.readFileSync(path.join(webDir, file)), { level: 9 }).length;
  const server = http.createServer((request, response) => {
    const file = path.join(webDir, new URL(request.url, 'http://x').pathname);
    if (!file.startsWith(webDir) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
      response.writeHead(404);
      response.end();
      return;
    }
    response.writeHead(200, { 'Content-Type': file.endsWith('.wasm') ? 'application/wasm' : file.endsWith('.js') ? 'text/javascript' : 'text/html' });
    response.end(fs.readFileSync(file));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'kolvix-measure-'));
  const args = ['--headless', '--disable-gpu', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', '--user-data-dir=' + profile];
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  const browser = await puppeteer.launch({ executablePath: process.env.KOLVIX_CHROMIUM || '/usr/bin/chromium', args, pipe: true });
  try {
    const page = await browser.newPage();
    const loadStart = Date.now();
    await page.goto('http://127.0.0.1:' + server.address().port + '/index.html', { waitUntil: 'load' });
    await page.waitForFunction(() => kolvix.state === 'idle', { polling: 5 });
    const pageLoad = Date.now() - loadStart;
    const measured = [];
    for (const picture of pictures) measured.push(await measure(page, picture));
    console.log(JSON.stringify({ gzipBytes, pageLoadMs: pageLoad, pictures: measured }));
  } finally {
    await browser.close();
    server.close();
    fs.rmSync(profile, { recursive: true, force: true });
  }
}

main().catch((error) => { console.error(error); process.exit(1); });
