// The machine's screen on the page: the frames the back-end presents, and
// the view that shows them at 4:3 in the largest box of the stage.
import { enlarged, enlargedContext, screen, screenContext, stage, view, viewContext } from './page_shared.js';

// The largest 4:3 box of the stage, in device pixels; whole factors by
// nearest pixel, then a smooth scale of what remains, so every row keeps
// its thickness and edges stay crisp.
export function drawView() {
  const ratio = window.devicePixelRatio || 1;
  const bounds = stage.getBoundingClientRect();
  const innerWidth = Math.max(4, Math.floor(stage.clientWidth * ratio));
  const innerHeight = Math.max(3, Math.floor(stage.clientHeight * ratio));
  let height = Math.min(innerHeight, Math.floor(innerWidth * 3 / 4));
  let width = Math.min(innerWidth, Math.floor((height * 4 + 1) / 3));
  if (bounds.width === 0) return;
  if (view.width !== width || view.height !== height) {
    view.width = width;
    view.height = height;
    view.style.width = (width / ratio) + 'px';
    view.style.height = (height / ratio) + 'px';
  }
  const factorX = Math.max(1, Math.floor(width / screen.width));
  const factorY = Math.max(1, Math.floor(height / screen.height));
  const wholeWidth = screen.width * factorX;
  const wholeHeight = screen.height * factorY;
  if (wholeWidth === width && wholeHeight === height) {
    viewContext.imageSmoothingEnabled = false;
    viewContext.drawImage(screen, 0, 0, width, height);
    return;
  }
  if (enlarged.width !== wholeWidth || enlarged.height !== wholeHeight) {
    enlarged.width = wholeWidth;
    enlarged.height = wholeHeight;
  }
  enlargedContext.imageSmoothingEnabled = false;
  enlargedContext.drawImage(screen, 0, 0, wholeWidth, wholeHeight);
  viewContext.imageSmoothingEnabled = true;
  viewContext.imageSmoothingQuality = 'high';
  viewContext.drawImage(enlarged, 0, 0, width, height);
}

new ResizeObserver(drawView).observe(stage);
let viewPending = false;

let frame = null; // ImageData of the screen's size, reused
export function present(rgba, width, height) {
  if (screen.width !== width || screen.height !== height) {
    screen.width = width;
    screen.height = height;
  }
  if (!frame || frame.width !== width || frame.height !== height) frame = new ImageData(width, height);
  frame.data.set(rgba);
  screenContext.putImageData(frame, 0, 0);
  // Scaled to the view in the browser's next frame, once however many
  // frames came meanwhile: the program does not wait for it.
  if (!viewPending) {
    viewPending = true;
    requestAnimationFrame(() => { viewPending = false; drawView(); });
  }
}
