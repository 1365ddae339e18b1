// Pictures named in the page's address: of other hosts, refused ones, and
// the sound muted until a click.
'use strict';

const http = require('http');
const { check, waitFor } = require('./steps');

async function namedInTheAddress(t) {
  const { origin, page } = t;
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
}

module.exports = { namedInTheAddress };
