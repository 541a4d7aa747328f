// Builds the interface's font files before bundling:
// - the icon font "iconfont" from the SVG glyphs in src/boot/icons (one glyph
//   per file, named by its icon id), as WOFF2, WOFF, TrueType and SVG, with a
//   stylesheet that maps each "icon-<id>" class to its glyph;
// - the stylesheet of the text font "MiSans" in the weights the interface's
//   stylesheets use, from the misans package (its Simplified Chinese
//   subsets, by unicode range).
// Everything is written to node_modules/.tarnix-fonts, and only rewritten
// when its content changes.

import { createReadStream, existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

import svg2ttf from "svg2ttf";
import { SVGIcons2SVGFontStream } from "svgicons2svgfont";
import ttf2woff from "ttf2woff";
import wawoff2 from "wawoff2";

const WEB_DIR = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
export const FONTS_DIR = path.join(WEB_DIR, "node_modules", ".tarnix-fonts");
const ICONS_DIR = path.join(WEB_DIR, "src", "boot", "icons");
const MISANS_DIR = path.join(WEB_DIR, "node_modules", "misans", "lib", "Normal");
const FIRST_CODEPOINT = 0xe001;

// The weights the interface's stylesheets use, each from the package face of
// that weight. Every face adds a rule per subset to the page's stylesheet,
// parsed and matched before the first frame: a weight nothing asks for costs
// start-up time for nothing.
export const MISANS_FACES = [
  [400, "MiSans-Regular"],
  [500, "MiSans-Medium"],
  [600, "MiSans-Semibold"],
];

function writeIfChanged(file, content) {
  const bytes = Buffer.isBuffer(content) ? content : Buffer.from(content);
  if (existsSync(file) && readFileSync(file).equals(bytes)) return;
  writeFileSync(file, bytes);
}

function svgFont(glyphs) {
  return new Promise((resolve, reject) => {
    const stream = new SVGIcons2SVGFontStream({
      fontName: "iconfont",
      fontHeight: 1024,
      normalize: true,
      log: () => undefined,
    });
    const chunks = [];
    stream.on("data", (chunk) => chunks.push(Buffer.from(chunk)));
    stream.on("end", () => resolve(Buffer.concat(chunks).toString("utf8")));
    stream.on("error", reject);
    for (const glyph of glyphs) {
      const source = createReadStream(glyph.file);
      source.metadata = { name: glyph.name, unicode: [String.fromCodePoint(glyph.codepoint)] };
      stream.write(source);
    }
    stream.end();
  });
}

async function buildIconFont() {
  const glyphs = readdirSync(ICONS_DIR)
    .filter((name) => name.endsWith(".svg"))
    .sort()
    .map((name, index) => ({
      name: name.slice(0, -4),
      file: path.join(ICONS_DIR, name),
      codepoint: FIRST_CODEPOINT + index,
    }));
  const svg = await svgFont(glyphs);
  // A fixed timestamp keeps the font bytes (and so the built file names)
  // the same from one build to the next.
  const ttf = Buffer.from(svg2ttf(svg, { ts: 0 }).buffer);
  const woff = Buffer.from(ttf2woff(ttf).buffer);
  const woff2 = Buffer.from(await wawoff2.compress(ttf));
  writeIfChanged(path.join(FONTS_DIR, "iconfont.svg"), svg);
  writeIfChanged(path.join(FONTS_DIR, "iconfont.ttf"), ttf);
  writeIfChanged(path.join(FONTS_DIR, "iconfont.woff"), woff);
  writeIfChanged(path.join(FONTS_DIR, "iconfont.woff2"), woff2);

  const css = [
    "@font-face {",
    '  font-family: "iconfont";',
    '  src: url("./iconfont.woff2") format("woff2"), url("./iconfont.woff") format("woff"),',
    '    url("./iconfont.ttf") format("truetype"), url("./iconfont.svg#iconfont") format("svg");',
    "  font-display: block;",
    "}",
    "",
    ...glyphs.map((g) => `.icon-${g.name}::before { content: "\\${g.codepoint.toString(16)}"; }`),
    "",
  ].join("\n");
  writeIfChanged(path.join(FONTS_DIR, "iconfont.css"), css);
  return glyphs.length;
}

// The package's own stylesheet of a face lists one @font-face per subset;
// each is kept with its unicode range, under the weight the interface uses.
function buildTextFontCss() {
  const faces = [];
  for (const [weight, face] of MISANS_FACES) {
    const sheet = readFileSync(path.join(MISANS_DIR, `${face}.min.css`), "utf8");
    for (const m of sheet.matchAll(/@font-face\{[^}]*\}/g)) {
      const file = /url\('?([^')]+)'?\)/.exec(m[0])?.[1];
      const range = /unicode-range:([^;}]+)/.exec(m[0])?.[1];
      if (!file || !range) continue;
      faces.push(
        `@font-face { font-family: "MiSans"; font-style: normal; font-weight: ${weight}; font-display: swap; ` +
          `src: url("../misans/lib/Normal/${file}") format("woff2"); unicode-range: ${range.trim()}; }`,
      );
    }
  }
  writeIfChanged(path.join(FONTS_DIR, "misans.css"), `${faces.join("\n")}\n`);
  return faces.length;
}

export async function buildFonts() {
  mkdirSync(FONTS_DIR, { recursive: true });
  const glyphs = await buildIconFont();
  const faces = buildTextFontCss();
  return { glyphs, faces };
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  buildFonts().then(
    (r) => process.stdout.write(`fonts: ${r.glyphs} icon glyphs, ${r.faces} text font subsets\n`),
    (e) => {
      process.stderr.write(`fonts: ${e.stack ?? e}\n`);
      process.exitCode = 1;
    },
  );
}
