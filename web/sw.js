// The page's service worker: keeps the page, the program and the samples
// so that a second visit works with no network. The build writes its
// version (a hash of those files) and their list below; a new build is a
// new cache, and the old one is deleted once the new one is complete.
// Nothing else passes through it: pictures the person gives never leave
// the page, and other files of the server are fetched as they are.
'use strict';

const VERSION = '@KOLVIX_WEB_VERSION@';
const FILES = [@KOLVIX_WEB_FILES@];
const CACHE = 'kolvix-' + VERSION;
const KEPT = new Set(FILES.map((file) => new URL(file, self.registration.scope).href));
const PAGE = new URL('index.html', self.registration.scope).href;

self.addEventListener('install', (event) => {
  event.waitUntil(caches.open(CACHE)
    .then((cache) => cache.addAll(FILES.map((file) => new Request(file, { cache: 'reload' }))))
    .then(() => self.skipWaiting()));
});

self.addEventListener('activate', (event) => {
  event.waitUntil(caches.keys()
    .then((names) => Promise.all(names.filter((name) => name.startsWith('kolvix-') && name !== CACHE)
      .map((name) => caches.delete(name))))
    .then(() => self.clients.claim()));
});

self.addEventListener('fetch', (event) => {
  const request = event.request;
  if (request.method !== 'GET') return;
  const url = new URL(request.url);
  url.search = '';
  url.hash = '';
  // The page under any address of it (its folder, its ?open=...).
  const key = request.mode === 'navigate' && (url.href === self.registration.scope || url.href === PAGE)
    ? PAGE : url.href;
  if (!KEPT.has(key)) return;
  event.respondWith(caches.open(CACHE)
    .then((cache) => cache.match(key))
    .then((kept) => kept || fetch(request)));
});
