// The page driven by the keyboard alone, three drops within 10 ms, and
// dropped names the program cannot open.
'use strict';

const path = require('path');
const { STEP_TIMEOUT_MS, check, dropFiles, pageSays, waitFor } = require('./steps');

async function keyboard(t) {
  const { page, tilesDir } = t;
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
}

async function drops(t) {
  const { tiles, city, lines, page } = t;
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
}

module.exports = { keyboard, drops };
