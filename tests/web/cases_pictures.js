// Pictures given to the page and shown as the native program shows them:
// from the address, the file dialog and a drop; the chooser, damaged files,
// Esc while drawing, an animation.
'use strict';

const fs = require('fs');
const path = require('path');
const { animation } = require('./pictures');
const { check, compareScreen, dropFiles, followRun, nativeRun, setOptions, waitFor } = require('./steps');

async function picturesShown(t) {
  const { dir, tilesDir, tiles, city, lines, cut, notGif, origin, downloads, page } = t;
  // A 16-colour picture from the page's address, panned as tall pictures are.
  console.log('16 colours, panning (opened from the address)');
  const panKeys = ['down', 'pgdn', 'end', 'up', 'home', 'q'];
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
}

async function drawingAndAnimation(t) {
  const { large, page } = t;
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
}

module.exports = { picturesShown, drawingAndAnimation };
