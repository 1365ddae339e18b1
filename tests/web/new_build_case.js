// A new build's service worker: a second context of the browser sees the
// page's cache replaced.
'use strict';

const fs = require('fs');
const http = require('http');
const path = require('path');
const { webDir } = require('./paths');
const { serve } = require('./server');
const { check } = require('./steps');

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

module.exports = { newBuildCase };
