// The page's layouts on a phone and a desktop, full screen, and a touch
// screen's taps, swipes and on-screen keys.
'use strict';

const { check, compareScreen, nativeRun, waitFor } = require('./steps');

async function layouts(t) {
  const { origin, page } = t;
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
}

async function touch(t) {
  const { sample, dir, page, cdp } = t;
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
}

module.exports = { layouts, touch };
