// The page around the program: it runs kolvix.js (the program and the
// modelled PC, compiled) once per run on a fresh instance, gives it the
// pictures as its current directory, and is the back-end's display, keyboard
// and speaker. No program logic lives here.
// The modules are imported in the order the page sets them up: the
// listeners of one element are called in that order.
import { optionsField } from './page_shared.js';
import { setStatus } from './page_output.js';
import { drawView } from './page_screen.js';
import { describeScreenHint, touchSeen } from './page_status.js';
import { startRun, status_ } from './page_runs.js';
import { loadFromAddress } from './page_pictures.js';
import './page_keys.js';
import './page_touch.js';
import './page_png.js';

export let compiled = null;  // Promise of the compiled WebAssembly module

// A run that ends inside a resumed wait leaves its exit as a rejected
// promise; the end itself was already handled (onExit).
window.addEventListener('unhandledrejection', (event) => {
  if (event.reason && event.reason.name === 'ExitStatus') event.preventDefault();
});
window.addEventListener('error', (event) => {
  if (event.error && event.error.name === 'ExitStatus') event.preventDefault();
});

// ---- Start -------------------------------------------------------------------------------

// The page, the program and the samples kept for visits with no network
// (not where the page is opened as a file, nor where workers are off).
if ('serviceWorker' in navigator && window.isSecureContext) {
  navigator.serviceWorker.register('sw.js').catch(() => { /* the page works without it */ });
}

compiled = fetch('kolvix.wasm')
  .then((response) => {
    if (!response.ok) throw new Error('kolvix.wasm: ' + response.status);
    return response.arrayBuffer();
  })
  .then((bytes) => WebAssembly.compile(bytes));

compiled.then(() => {
  status_.state = 'idle';
  setStatus(touchSeen ? 'Ready: pick GIF pictures or a folder, or the Samples.'
    : 'Ready: drop GIF pictures or a folder on the screen, or pick them.');
  const params = new URLSearchParams(window.location.search);
  if (params.has('options')) optionsField.value = params.get('options');
  const opened = params.getAll('open').filter((v) => v.length > 0);
  // Opened without a click: the sound waits for the first one.
  if (opened.length > 0) startRun(() => loadFromAddress(opened), { fromAddress: true });
}, (error) => {
  setStatus('The program cannot be loaded: ' + error.message);
});
describeScreenHint();
drawView();
