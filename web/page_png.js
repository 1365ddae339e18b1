// The screen saved as a PNG file, with the pixel shape recorded as every
// PNG file KOLVIX writes records it.
import { stage } from './page_shared.js';
import { current } from './page_runs.js';

let shots = 0;

const CRC_TABLE = (() => {
  const table = new Uint32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xEDB88320 ^ (c >>> 1) : c >>> 1;
    table[n] = c >>> 0;
  }
  return table;
})();

function crc32(bytes) {
  let c = 0xFFFFFFFF;
  for (const b of bytes) c = CRC_TABLE[(c ^ b) & 0xFF] ^ (c >>> 8);
  return (c ^ 0xFFFFFFFF) >>> 0;
}

// The pixel shape as a pHYs chunk (no unit) after the PNG's header chunk,
// as every PNG file KOLVIX writes records it.
function withPixelShape(png, across, down) {
  const chunk = new Uint8Array(21);
  const data = new DataView(chunk.buffer);
  data.setUint32(0, 9);
  chunk.set([0x70, 0x48, 0x59, 0x73], 4); // "pHYs"
  data.setUint32(8, across);
  data.setUint32(12, down);
  chunk[16] = 0;
  data.setUint32(17, crc32(chunk.subarray(4, 17)));
  const headerEnd = 8 + 25; // signature, then IHDR's length, type, 13 bytes and CRC
  const out = new Uint8Array(png.length + chunk.length);
  out.set(png.subarray(0, headerEnd), 0);
  out.set(chunk, headerEnd);
  out.set(png.subarray(headerEnd), headerEnd + chunk.length);
  return out;
}

document.getElementById('png').addEventListener('click', () => {
  stage.focus();
  const run = current;
  if (!run || !run.module || !run.module._web_screen_image) return;
  const m = run.module;
  const at = m._web_screen_image() >> 2;
  const width = m.HEAP32[at];
  const height = m.HEAP32[at + 1];
  const across = m.HEAP32[at + 2];
  const down = m.HEAP32[at + 3];
  const pixels = m.HEAPU32[at + 4];
  if (width < 1 || height < 1) return;
  const canvas = document.createElement('canvas');
  canvas.width = width;
  canvas.height = height;
  canvas.getContext('2d').putImageData(
    new ImageData(new Uint8ClampedArray(m.HEAPU8.subarray(pixels, pixels + width * height * 4)), width, height), 0, 0);
  canvas.toBlob(async (blob) => {
    let bytes = new Uint8Array(await blob.arrayBuffer());
    if (across !== down) bytes = withPixelShape(bytes, across, down);
    shots++;
    const link = document.createElement('a');
    link.href = URL.createObjectURL(new Blob([bytes], { type: 'image/png' }));
    link.download = 'kolvix-shot-' + String(shots).padStart(3, '0') + '.png';
    document.body.appendChild(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(link.href), 10000);
  }, 'image/png');
});
