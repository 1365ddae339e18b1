// The accessibility tree, and a second visit with no network.
'use strict';

const { check, waitFor } = require('./steps');

async function accessibility(t) {
  const { origin, page, cdp } = t;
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
}

async function offline(t) {
  const { page } = t;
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
}

module.exports = { accessibility, offline };
