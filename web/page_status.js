// What the status line, the title and the screen's hint say as the
// program goes on.
import { TITLE, hint, keybar, screenHint } from './page_shared.js';
import { setStatus } from './page_output.js';
import { status_ } from './page_runs.js';

export let touchSeen = false;

export function runArguments(run) { return 'kolvix ' + run.args.join(' '); }

// The status follows the program: drawing, showing a finished picture,
// the chooser; a text screen that is not waiting keeps what was said.
export function describe(run) {
  if (run.dead || run.ended) return;
  const name = status_.picture || 'the picture';
  if (!status_.text) {
    document.title = status_.picture ? status_.picture + ' – ' + TITLE : TITLE;
    setStatus(status_.waiting ? 'Showing ' + name + ': a key ends' : 'Drawing ' + name + ': Esc abandons it');
  } else {
    document.title = TITLE;
    if (status_.waiting) {
      setStatus(touchSeen ? 'The chooser: tap a picture, tap it again to show it; Esc quits'
        : 'The chooser: the cursor keys move, Enter shows the picture, Esc quits');
    }
  }
}

export function describeScreenHint() {
  const portrait = window.matchMedia('(orientation: portrait)').matches;
  screenHint.textContent = touchSeen
    ? 'Tap, swipe, or use the keys below; two fingers tap Esc.' +
      (portrait ? ' Turn the phone for a larger screen.' : '')
    : 'Keys typed here go to the PC; Tab leaves the screen.';
  if (touchSeen && status_.state === 'idle') hint.textContent = 'Pick GIF pictures with the buttons below';
}

export function noteTouch() {
  if (touchSeen) return;
  touchSeen = true;
  keybar.hidden = false;
  describeScreenHint();
}
