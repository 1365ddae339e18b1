// The page test's server: the page, fixtures under their own path, and
// redirections, as a static server serves them.
'use strict';

const fs = require('fs');
const http = require('http');
const path = require('path');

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

module.exports = { serve };
