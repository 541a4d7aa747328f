// Builds the agent tool logos before bundling: each logo of the icon package
// (640 x 640) scaled down to a 100 x 100 PNG by area averaging, written to
// node_modules/.tarnix-logos under the picture name the interface uses, and
// made again only when its source or this script is newer.
//
// The package's pictures are 8-bit PNGs without interlacing; this small
// codec reads those (grey, RGB, palette, grey with alpha, RGBA) and writes
// 8-bit RGBA, with node's zlib for the compressed stream.

import { existsSync, mkdirSync, readFileSync, statSync, writeFileSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { deflateSync, inflateSync } from "node:zlib";

const WEB_DIR = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
export const LOGOS_DIR = path.join(WEB_DIR, "node_modules", ".tarnix-logos");
const PACKAGE_DIR = path.join(WEB_DIR, "node_modules", "@lobehub", "icons-static-png", "light");
export const LOGO_SIZE = 100;

// Picture name -> the package file it is made from.
export const LOGO_SOURCES = {
  antigravity: "antigravity-color",
  "claude-code": "claudecode-color",
  cline: "cline",
  codebuddy: "codebuddy-color",
  codex: "codex-color",
  cursor: "cursor",
  "deepseek-harness": "deepseek-color",
  gemini: "gemini-color",
  grok: "grok",
  hermes: "hermesagent",
  kimi: "kimi-color",
  kiro: "kiro-color",
  openclaw: "openclaw-color",
  opencode: "opencode",
  pi: "pi",
  qoder: "qoder-color",
  trae: "trae-color",
  windsurf: "windsurf",
};

const SIGNATURE = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
const CHANNELS = { 0: 1, 2: 3, 3: 1, 4: 2, 6: 4 };

function paeth(a, b, c) {
  const p = a + b - c;
  const pa = Math.abs(p - a);
  const pb = Math.abs(p - b);
  const pc = Math.abs(p - c);
  return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// Decodes a PNG into { width, height, rgba } with 8 bits per channel.
export function decodePng(bytes) {
  if (!bytes.subarray(0, 8).equals(SIGNATURE)) throw new Error("not a PNG file");
  let header;
  let palette;
  let transparency;
  const data = [];
  for (let at = 8; at < bytes.length; ) {
    const length = bytes.readUInt32BE(at);
    const type = bytes.toString("latin1", at + 4, at + 8);
    const body = bytes.subarray(at + 8, at + 8 + length);
    if (type === "IHDR") {
      header = {
        width: body.readUInt32BE(0),
        height: body.readUInt32BE(4),
        depth: body[8],
        colourType: body[9],
        interlace: body[12],
      };
    } else if (type === "PLTE") palette = body;
    else if (type === "tRNS") transparency = body;
    else if (type === "IDAT") data.push(body);
    else if (type === "IEND") break;
    at += length + 12;
  }
  if (!header) throw new Error("PNG without header");
  const { width, height, depth, colourType, interlace } = header;
  const channels = CHANNELS[colourType];
  if (depth !== 8 || interlace !== 0 || !channels) {
    throw new Error(`unsupported PNG: depth ${depth}, colour type ${colourType}, interlace ${interlace}`);
  }
  const raw = inflateSync(Buffer.concat(data));
  const stride = width * channels;
  const pixels = Buffer.alloc(stride * height);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)];
    const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    const out = y * stride;
    for (let i = 0; i < stride; i++) {
      const left = i >= channels ? pixels[out + i - channels] : 0;
      const up = y > 0 ? pixels[out - stride + i] : 0;
      const upLeft = y > 0 && i >= channels ? pixels[out - stride + i - channels] : 0;
      const predictor = [0, left, up, (left + up) >> 1, paeth(left, up, upLeft)][filter];
      if (predictor === undefined) throw new Error(`unknown PNG filter ${filter}`);
      pixels[out + i] = (line[i] + predictor) & 0xff;
    }
  }
  const rgba = Buffer.alloc(width * height * 4);
  for (let p = 0; p < width * height; p++) {
    const s = p * channels;
    let r, g, b, a;
    if (colourType === 3) {
      const index = pixels[s];
      [r, g, b] = [palette[index * 3], palette[index * 3 + 1], palette[index * 3 + 2]];
      a = transparency && index < transparency.length ? transparency[index] : 255;
    } else if (colourType === 0 || colourType === 4) {
      r = g = b = pixels[s];
      a = colourType === 4 ? pixels[s + 1] : 255;
    } else {
      [r, g, b] = [pixels[s], pixels[s + 1], pixels[s + 2]];
      a = colourType === 6 ? pixels[s + 3] : 255;
    }
    rgba.set([r, g, b, a], p * 4);
  }
  return { width, height, rgba };
}

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc32(buffer) {
  let c = 0xffffffff;
  for (const byte of buffer) c = CRC_TABLE[(c ^ byte) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, body) {
  const out = Buffer.alloc(body.length + 12);
  out.writeUInt32BE(body.length, 0);
  out.write(type, 4, "latin1");
  body.copy(out, 8);
  out.writeUInt32BE(crc32(out.subarray(4, 8 + body.length)), 8 + body.length);
  return out;
}

// Encodes 8-bit RGBA pixels as a PNG, each row with the filter that leaves
// the smallest sum of residuals (the usual heuristic for small files).
export function encodePng({ width, height, rgba }) {
  const stride = width * 4;
  const rows = [];
  for (let y = 0; y < height; y++) {
    let best;
    for (let filter = 0; filter < 5; filter++) {
      const line = Buffer.alloc(stride + 1);
      line[0] = filter;
      let cost = 0;
      for (let i = 0; i < stride; i++) {
        const at = y * stride + i;
        const left = i >= 4 ? rgba[at - 4] : 0;
        const up = y > 0 ? rgba[at - stride] : 0;
        const upLeft = y > 0 && i >= 4 ? rgba[at - stride - 4] : 0;
        const predictor = [0, left, up, (left + up) >> 1, paeth(left, up, upLeft)][filter];
        const value = (rgba[at] - predictor) & 0xff;
        line[i + 1] = value;
        cost += value < 128 ? value : 256 - value;
      }
      if (!best || cost < best.cost) best = { line, cost };
    }
    rows.push(best.line);
  }
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, 6, 0, 0, 0], 8);
  return Buffer.concat([
    SIGNATURE,
    chunk("IHDR", header),
    chunk("IDAT", deflateSync(Buffer.concat(rows), { level: 9 })),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}

// For each output cell of one axis: the source cells it covers and how
// much of each (the weights of a cell sum to 1).
function areaWeights(from, to) {
  const scale = from / to;
  return Array.from({ length: to }, (_, o) => {
    const start = o * scale;
    const end = (o + 1) * scale;
    const cells = [];
    for (let s = Math.floor(start); s < Math.min(from, Math.ceil(end)); s++) {
      const cover = Math.min(end, s + 1) - Math.max(start, s);
      if (cover > 0) cells.push([s, cover / scale]);
    }
    return cells;
  });
}

// Scales a picture to size x size by area averaging, with colours weighted
// by their opacity so that transparent pixels do not darken the edges.
export function scaleByArea({ width, height, rgba }, size) {
  const columns = areaWeights(width, size);
  const rowsOf = areaWeights(height, size);
  const out = Buffer.alloc(size * size * 4);
  for (let oy = 0; oy < size; oy++) {
    for (let ox = 0; ox < size; ox++) {
      let r = 0, g = 0, b = 0, a = 0;
      for (const [sy, wy] of rowsOf[oy]) {
        for (const [sx, wx] of columns[ox]) {
          const at = (sy * width + sx) * 4;
          const weight = wx * wy * rgba[at + 3];
          r += rgba[at] * weight;
          g += rgba[at + 1] * weight;
          b += rgba[at + 2] * weight;
          a += weight;
        }
      }
      const at = (oy * size + ox) * 4;
      if (a > 0) out.set([Math.round(r / a), Math.round(g / a), Math.round(b / a), Math.round(a)], at);
    }
  }
  return { width: size, height: size, rgba: out };
}

// True when the picture was made after its source and after this script.
function upToDate(target, source) {
  if (!existsSync(target)) return false;
  const made = statSync(target).mtimeMs;
  return made >= statSync(source).mtimeMs && made >= statSync(fileURLToPath(import.meta.url)).mtimeMs;
}

export function buildToolLogos() {
  mkdirSync(LOGOS_DIR, { recursive: true });
  for (const [name, sourceName] of Object.entries(LOGO_SOURCES)) {
    const source = path.join(PACKAGE_DIR, `${sourceName}.png`);
    const target = path.join(LOGOS_DIR, `${name}.png`);
    if (upToDate(target, source)) continue;
    writeFileSync(target, encodePng(scaleByArea(decodePng(readFileSync(source)), LOGO_SIZE)));
  }
  return Object.keys(LOGO_SOURCES).length;
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  try {
    process.stdout.write(`logos: ${buildToolLogos()} pictures of ${LOGO_SIZE} x ${LOGO_SIZE}\n`);
  } catch (error) {
    process.stderr.write(`logos: ${error.stack ?? error}\n`);
    process.exitCode = 1;
  }
}
