// The page's output pane and status line.
import { output, status } from './page_shared.js';

export function say(text, kind) {
  const line = document.createElement('span');
  if (kind) line.className = kind;
  line.textContent = text + '\n';
  output.appendChild(line);
  output.scrollTop = output.scrollHeight;
}

let statusText = '';
export function setStatus(text) {
  if (text === statusText) return;
  statusText = text;
  status.textContent = text;
}

// The page's own word on what it could not do: in the output, and on the
// status line, which stays in sight.
export function complain(text) {
  say(text, 'err');
  setStatus(text);
}
