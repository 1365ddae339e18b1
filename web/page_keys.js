// Keys and buttons: the keyboard's keys for the PC, the options field and
// Run again, the break, the on-screen keys and full screen.
import { PC_MOD_ALT, PC_MOD_CTRL, PC_MOD_SHIFT, fullscreenButton, keybar, stage } from './page_shared.js';
import { pcKey, queueEvent, runGoing, startRun } from './page_runs.js';

const MODIFIER_KEYS = ['Shift', 'Control', 'Alt', 'Meta', 'CapsLock', 'NumLock', 'ScrollLock', 'AltGraph', 'OS'];

// The PC gets the keys the program uses: characters, Esc, Enter, the
// cursor and editing keys, and Ctrl-C or Ctrl-Break for the break. Tab,
// the function keys and every other Ctrl, Alt or Meta combination (reload,
// zoom, find, print, save, the address bar, the developer tools) stay the
// browser's.
function keyForThePc(event) {
  if (event.key === 'Tab' || event.metaKey || MODIFIER_KEYS.includes(event.key)) return false;
  if (/^F\d+$/.test(event.key)) return false;
  if (event.ctrlKey || event.altKey) {
    const breakKey = event.code === 'KeyC' || event.key === 'Pause' || event.key === 'Cancel';
    return event.ctrlKey && !event.altKey && breakKey;
  }
  return true;
}

// Keys go to the PC while its screen has the focus, or nothing has.
document.addEventListener('keydown', (event) => {
  if (event.target !== stage && event.target !== document.body) return;
  if (!runGoing() || !keyForThePc(event)) return;
  const modifiers = (event.shiftKey ? PC_MOD_SHIFT : 0) | (event.ctrlKey ? PC_MOD_CTRL : 0) |
    (event.altKey ? PC_MOD_ALT : 0);
  if (queueEvent({ type: 'key', key: event.key, code: event.code, modifiers })) event.preventDefault();
});

document.getElementById('controls').addEventListener('submit', (event) => {
  event.preventDefault();
  startRun(null);
  stage.focus();
});

document.getElementById('break').addEventListener('click', () => {
  queueEvent({ type: 'break' });
  stage.focus();
});

// The on-screen keys: the same keys as the keyboard's, through the same
// table; pressing one leaves the focus where it was.
keybar.addEventListener('pointerdown', (event) => { if (event.target.closest('button')) event.preventDefault(); });
keybar.addEventListener('click', (event) => {
  const button = event.target.closest('button');
  if (!button) return;
  queueEvent(button.dataset.break ? { type: 'break' } : pcKey(button.dataset.key));
});

if (document.fullscreenEnabled) {
  fullscreenButton.addEventListener('click', () => {
    stage.requestFullscreen({ navigationUI: 'hide' }).then(() => stage.focus(), () => {});
  });
} else {
  fullscreenButton.hidden = true;
}
