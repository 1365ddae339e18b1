// Touch and the pointer on the screen: a tap at a screen pixel, swipes and
// flicks that pan, two fingers for Esc.
import { FLICK_PX_PER_MS, PAGE_ROWS, TAP_MAX_MS, TAP_SLOP_PX, screen, stage, view } from './page_shared.js';
import { describeScreenHint, noteTouch } from './page_status.js';
import { pcKey, queueEvent, runGoing, status_ } from './page_runs.js';

// A tap (or a click) at the screen's pixel under it goes to the back-end,
// which answers it on a text screen (the chooser) with the cursor keys.
// A swipe pans a picture a row per row of the screen it passes; a flick
// at its end pans a page more. Two fingers tapping together are Esc.
const pointers = new Map();
let twoFingers = null;

function screenPixel(clientX, clientY) {
  const box = view.getBoundingClientRect();
  if (box.width === 0 || box.height === 0) return null;
  const x = Math.floor((clientX - box.left) / box.width * screen.width);
  const y = Math.floor((clientY - box.top) / box.height * screen.height);
  if (x < 0 || y < 0 || x >= screen.width || y >= screen.height) return null;
  return { x, y };
}

function panRows(rows) {
  let left = Math.abs(rows);
  const down = rows > 0;
  while (left >= PAGE_ROWS) {
    queueEvent(pcKey(down ? 'PageDown' : 'PageUp'));
    left -= PAGE_ROWS;
  }
  for (; left > 0; left--) queueEvent(pcKey(down ? 'ArrowDown' : 'ArrowUp'));
}

stage.addEventListener('pointerdown', (event) => {
  if (event.pointerType === 'touch' || event.pointerType === 'pen') noteTouch();
  if (event.pointerType === 'mouse' && event.button !== 0) return;
  pointers.set(event.pointerId, { x0: event.clientX, y0: event.clientY, y: event.clientY, t0: event.timeStamp,
    t: event.timeStamp, rows: 0, moved: false, type: event.pointerType, speed: 0 });
  if (pointers.size === 2) {
    twoFingers = { t0: event.timeStamp, moved: false };
  } else if (pointers.size > 2) {
    twoFingers = null;
  }
  if (event.pointerType !== 'mouse') stage.setPointerCapture(event.pointerId);
});

stage.addEventListener('pointermove', (event) => {
  const p = pointers.get(event.pointerId);
  if (!p) return;
  if (Math.hypot(event.clientX - p.x0, event.clientY - p.y0) > TAP_SLOP_PX) {
    p.moved = true;
    if (twoFingers) twoFingers.moved = true;
  }
  const elapsed = event.timeStamp - p.t;
  if (elapsed > 0) p.speed = (p.y - event.clientY) / elapsed;
  p.y = event.clientY;
  p.t = event.timeStamp;
  if (p.type === 'mouse' || pointers.size !== 1 || !p.moved || status_.text) return;
  // Rows of the screen the finger has passed: up shows what is below.
  const rowHeight = view.getBoundingClientRect().height / screen.height;
  if (!(rowHeight > 0)) return;
  const rows = Math.trunc((p.y0 - p.y) / rowHeight);
  if (rows !== p.rows) {
    panRows(rows - p.rows);
    p.rows = rows;
  }
});

function pointerEnded(event, cancelled) {
  const p = pointers.get(event.pointerId);
  if (!p) return;
  pointers.delete(event.pointerId);
  if (cancelled) { twoFingers = null; return; }
  if (twoFingers) {
    if (pointers.size === 0) {
      if (!twoFingers.moved && event.timeStamp - twoFingers.t0 < TAP_MAX_MS) queueEvent(pcKey('Escape'));
      twoFingers = null;
    }
    return;
  }
  if (!p.moved && event.timeStamp - p.t0 < TAP_MAX_MS) {
    const at = screenPixel(event.clientX, event.clientY);
    if (at) queueEvent({ type: 'tap', x: at.x, y: at.y });
  } else if (p.moved && p.type !== 'mouse' && !status_.text && Math.abs(p.speed) > FLICK_PX_PER_MS) {
    queueEvent(pcKey(p.speed > 0 ? 'PageDown' : 'PageUp'));
  }
}
stage.addEventListener('pointerup', (event) => pointerEnded(event, false));
stage.addEventListener('pointercancel', (event) => pointerEnded(event, true));
stage.addEventListener('contextmenu', (event) => { if (runGoing()) event.preventDefault(); });

// No keyboard to be seen (a phone, a tablet): the on-screen keys from the start.
const coarseOnly = window.matchMedia('(any-pointer: coarse)').matches &&
  !window.matchMedia('(any-pointer: fine)').matches;
if (coarseOnly) noteTouch();
window.matchMedia('(orientation: portrait)').addEventListener('change', describeScreenHint);
