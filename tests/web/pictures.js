// The pictures the page test gives the page, built byte by byte.
'use strict';



// The header and a global map of 16 colours.
function gifHeader(signature, width, height) {
  const out = [...Buffer.from(signature), width & 0xFF, width >> 8, height & 0xFF, height >> 8];
  out.push(0xF3, 0, 0); // global map of 16 entries, 4 bits of colour
  for (let i = 0; i < 16; i++) out.push((i * 17) & 0xFF, (i * 53) & 0xFF, (255 - i * 16) & 0xFF);
  return out;
}

// A GIF87a file with a global map of 16 colours and `copies` images of the
// whole screen, LZW-coded as a GIF encoder does it.
function gif87a(width, height, pixelAt, copies = 1) {
  const out = gifHeader('GIF87a', width, height);
  const image = gifImage(width, height, pixelAt);
  for (let i = 0; i < copies; i++) out.push(...image);
  out.push(0x3B);
  return Buffer.from(out);
}

// A GIF89a animation that loops for ever: images of the whole screen, one
// for each of pixelsAt, each shown for delay hundredths of a second.
function animation(width, height, pixelsAt, delay) {
  const out = gifHeader('GIF89a', width, height);
  out.push(0x21, 0xFF, 11, ...Buffer.from('NETSCAPE2.0'), 3, 1, 0, 0, 0);
  for (const pixelAt of pixelsAt) out.push(0x21, 0xF9, 4, 0, delay & 0xFF, delay >> 8, 0, 0, ...gifImage(width, height, pixelAt));
  out.push(0x3B);
  return Buffer.from(out);
}

// One image of the whole screen: its descriptor and its LZW-coded data.
function gifImage(width, height, pixelAt) {
  const image = [0x2C, 0, 0, 0, 0, width & 0xFF, width >> 8, height & 0xFF, height >> 8, 0];
  const minimum = 4;
  image.push(minimum);
  const codes = [];
  let codeSize = minimum + 1;
  let next = (1 << minimum) + 2;
  const clear = 1 << minimum;
  let table = new Map();
  let bits = 0;
  let bitCount = 0;
  const emit = (code) => {
    bits |= code << bitCount;
    bitCount += codeSize;
    while (bitCount >= 8) { codes.push(bits & 0xFF); bits >>>= 8; bitCount -= 8; }
  };
  emit(clear);
  let prefix = -1;
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const k = pixelAt(x, y);
      if (prefix < 0) { prefix = k; continue; }
      const key = prefix * 256 + k;
      const found = table.get(key);
      if (found !== undefined) { prefix = found; continue; }
      emit(prefix);
      if (next < 4096) {
        table.set(key, next++);
        if (next > (1 << codeSize) && codeSize < 12) codeSize++;
      } else {
        emit(clear);
        table = new Map();
        next = clear + 2;
        codeSize = minimum + 1;
      }
      prefix = k;
    }
  }
  emit(prefix);
  emit(clear + 1);
  if (bitCount > 0) codes.push(bits & 0xFF);
  for (let i = 0; i < codes.length; i += 255) {
    const block = codes.slice(i, i + 255);
    image.push(block.length, ...block);
  }
  image.push(0);
  return image;
}

module.exports = { gif87a, animation };
