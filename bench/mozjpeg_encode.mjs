// Encodes binary PPM files with mozjpeg (npm @jsquash/jpeg, WASM, default
// options) at the given qualities: node mozjpeg_encode.mjs MODULE_DIR IN.ppm
// OUT_PREFIX Q... writes OUT_PREFIX<Q>.jpg for each Q. Bench-only peer.
import fs from 'node:fs';
import path from 'node:path';
import { pathToFileURL } from 'node:url';

const [modDir, input, prefix, ...qualities] = process.argv.slice(2);
const pkg = path.join(modDir, 'node_modules', '@jsquash', 'jpeg');
const { default: encode, init } = await import(pathToFileURL(path.join(pkg, 'encode.js')).href);
const wasm = await WebAssembly.compile(fs.readFileSync(path.join(pkg, 'codec', 'enc', 'mozjpeg_enc.wasm')));
await init(wasm);

// P6 only, maxval 255: the output of djpeg -pnm on a colour JPEG.
function readPpm(file) {
  const b = fs.readFileSync(file);
  let pos = 0;
  const tokens = [];
  while (tokens.length < 4) {
    while (/\s/.test(String.fromCharCode(b[pos]))) pos++;
    if (b[pos] === 0x23) { while (b[pos] !== 0x0a) pos++; continue; }
    let s = '';
    while (!/\s/.test(String.fromCharCode(b[pos]))) s += String.fromCharCode(b[pos++]);
    tokens.push(s);
  }
  pos++;
  if (tokens[0] !== 'P6' || tokens[3] !== '255') throw new Error('not a P6 PPM: ' + file);
  const w = +tokens[1], h = +tokens[2];
  const rgba = new Uint8ClampedArray(w * h * 4);
  for (let i = 0; i < w * h; i++) {
    rgba[4 * i] = b[pos + 3 * i];
    rgba[4 * i + 1] = b[pos + 3 * i + 1];
    rgba[4 * i + 2] = b[pos + 3 * i + 2];
    rgba[4 * i + 3] = 255;
  }
  return { data: rgba, width: w, height: h };
}

const img = readPpm(input);
for (const q of qualities) {
  const out = await encode(img, { quality: Number(q) });
  fs.writeFileSync(prefix + q + '.jpg', Buffer.from(out));
}
