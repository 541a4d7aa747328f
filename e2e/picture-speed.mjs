// Skill pictures in the real web view: the image presets on real pictures
// (decoded by WebKit, encoded by the WebAssembly libwebp), then their speed.
//
// The outcomes: too wide, too tall, too large, animated, not an image, the
// crops and scales of the presets, and the EXIF orientation of a JPEG
// applied on decode (the output is checked pixel by pixel after WebKit
// decodes the WebP again).
//
// Speed, median of five runs after one warm-up (the warm-up loads the
// encoder): what a pick costs, from the picked file to the WebP bytes:
// - processImage on the largest photo it accepts (2048 x 1536, at most 1 MiB)
//   to a 512 x 512 icon (target 500 ms) and to a cover (target 800 ms);
// - the same steps (decode with orientation, draw, encode from quality 0.9
//   down) on a 12-megapixel photo (4000 x 3000), which processImage itself
//   refuses (over 1 MiB, wider than 2048): printed beside the others, not
//   judged (most of it is WebKit decoding a photo no pick can hand over).
// Prints every figure; fails only when a median of processImage is over
// twice its target.
//
//   scripts/e2e.sh BUILD-DIR picture-speed.mjs
import assert from "node:assert/strict";
import { loadavg } from "node:os";
import { after, before, test } from "node:test";

import { launchApp, waitFor } from "./lib/app.mjs";

const RUNS = 5;
const ICON_TARGET_MS = 500;
const COVER_TARGET_MS = 800;

let app;
before(async () => {
  app = await launchApp("picture-speed");
  await app.session.execute(`localStorage.setItem("tarnix.e2e-hooks", "1");`);
  await app.session.refresh();
  await waitFor(() => app.session.execute(`return typeof window.__tarnixHooks?.processImage === "function";`), "the image hook");
  await app.session.setTimeouts({ script: 240_000 });
  // Page helpers: photo-like pictures of any size and type, a JPEG with an
  // EXIF orientation, and a look at processImage's answer.
  await app.session.executeAsync(`
    const done = arguments[arguments.length - 1];
    const canvasBlob = (canvas, type, quality) => new Promise((resolve) => canvas.toBlob(resolve, type, quality));
    window.__pictures = {
      async photo(width, height, type = "image/jpeg", maxBytes = Infinity) {
        const canvas = document.createElement("canvas");
        canvas.width = width;
        canvas.height = height;
        const g = canvas.getContext("2d");
        const sky = g.createLinearGradient(0, 0, width, height);
        sky.addColorStop(0, "#3a7bd5");
        sky.addColorStop(1, "#d76d2c");
        g.fillStyle = sky;
        g.fillRect(0, 0, width, height);
        for (let i = 0; i < 300; i++) {
          g.fillStyle = "hsl(" + ((i * 37) % 360) + " 60% 50% / 0.5)";
          g.beginPath();
          g.arc((i * 7919) % width, (i * 104729) % height, 10 + ((i * 13) % (width / 8)), 0, 7);
          g.fill();
        }
        // Sensor grain, as in a photo.
        const pixels = g.getImageData(0, 0, width, height);
        let seed = 7;
        for (let i = 0; i < pixels.data.length; i += 4) {
          seed = (seed * 1103515245 + 12345) >>> 0;
          const n = (seed >>> 24) % 17 - 8;
          pixels.data[i] += n; pixels.data[i + 1] += n; pixels.data[i + 2] += n;
        }
        g.putImageData(pixels, 0, 0);
        for (let q = 0.92; q > 0.3; q -= 0.08) {
          const blob = await canvasBlob(canvas, type, q);
          if (blob.size <= maxBytes) return new File([blob], "photo", { type });
        }
        throw new Error("no picture under " + maxBytes + " bytes");
      },
      // A JPEG of width x height, red on the left and blue on the right,
      // whose EXIF orientation (6) says to turn it a quarter clockwise.
      async rotatedJpeg(width, height) {
        const canvas = document.createElement("canvas");
        canvas.width = width;
        canvas.height = height;
        const g = canvas.getContext("2d");
        g.fillStyle = "#f00"; g.fillRect(0, 0, width / 2, height);
        g.fillStyle = "#00f"; g.fillRect(width / 2, 0, width / 2, height);
        const jpeg = new Uint8Array(await (await canvasBlob(canvas, "image/jpeg", 0.95)).arrayBuffer());
        const exif = [0xff, 0xe1, 0, 34, 0x45, 0x78, 0x69, 0x66, 0, 0, 0x4d, 0x4d, 0, 0x2a, 0, 0, 0, 8,
          0, 1, 0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, 6, 0, 0, 0, 0, 0, 0];
        return new File([jpeg.subarray(0, 2), new Uint8Array(exif), jpeg.subarray(2)], "rotated.jpg", { type: "image/jpeg" });
      },
      // processImage's answer, or its error code, with what WebKit decodes
      // the output to (size, and the colour at the top and bottom centre).
      async outcome(file, preset) {
        try {
          const out = await window.__tarnixHooks.processImage(file, preset);
          const b = out.bytes;
          const tag = (at) => String.fromCharCode(...b.subarray(at, at + 4));
          const bitmap = await createImageBitmap(new Blob([b], { type: "image/webp" }));
          const canvas = document.createElement("canvas");
          canvas.width = bitmap.width; canvas.height = bitmap.height;
          const g = canvas.getContext("2d");
          g.drawImage(bitmap, 0, 0);
          const at = (x, y) => Array.from(g.getImageData(x, y, 1, 1).data.subarray(0, 3)).map((v) => (v > 128 ? 1 : 0)).join("");
          return {
            width: out.width, height: out.height, mimeType: out.mimeType, webp: tag(0) === "RIFF" && tag(8) === "WEBP",
            bytes: b.length, decoded: [bitmap.width, bitmap.height],
            top: at(bitmap.width >> 1, 2), bottom: at(bitmap.width >> 1, bitmap.height - 3),
          };
        } catch (error) {
          return { error: error.name, code: error.code };
        }
      },
    };
    done(true);`);
});
after(async () => {
  await app?.close();
});

const run = (body) => app.session.executeAsync(`const done = arguments[arguments.length - 1];
  (async () => { ${body} })().then(done, (e) => done({ thrown: String(e) }));`);

// Two 1 x 1 frames that loop: an animated GIF.
const ANIMATED_GIF = [
  ..."GIF89a".split("").map((c) => c.charCodeAt(0)), 1, 0, 1, 0, 0x80, 0, 0, 0, 0, 0, 255, 255, 255,
  0x21, 0xff, 11, ..."NETSCAPE2.0".split("").map((c) => c.charCodeAt(0)), 3, 1, 0, 0, 0,
  0x21, 0xf9, 4, 0, 10, 0, 0, 0, 0x2c, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x44, 1, 0,
  0x21, 0xf9, 4, 0, 10, 0, 0, 0, 0x2c, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x4c, 1, 0,
  0x3b,
];

test("the icon and cover presets answer their outcomes on real pictures", async () => {
  const cases = [
    ["too wide", `P.photo(3000, 200, "image/png")`, "skill-icon-square", { code: "dimensions-too-large" }],
    ["too tall", `P.photo(200, 3000, "image/png")`, "skill-cover", { code: "dimensions-too-large" }],
    ["too large", `new File([new Uint8Array(1048577)], "big.png", { type: "image/png" })`, "skill-icon-square", { code: "source-too-large" }],
    ["animated", `new File([new Uint8Array(${JSON.stringify(ANIMATED_GIF)})], "a.gif", { type: "image/gif" })`, "skill-cover", { code: "unsupported-type" }],
    ["not an image", `new File([new TextEncoder().encode("not a picture")], "x.png", { type: "image/png" })`, "skill-icon-square", { code: "encoding-failed" }],
    ["1500 x 400 as an icon", `P.photo(1500, 400)`, "skill-icon-square", { width: 512, height: 512, decoded: [512, 512] }],
    ["1500 x 400 as a cover", `P.photo(1500, 400)`, "skill-cover", { width: 800, height: 400, decoded: [800, 400] }],
    ["2048 x 1536 as a cover", `P.photo(2048, 1536, "image/jpeg", 1048576)`, "skill-cover", { width: 1024, height: 768 }],
    ["2000 x 500 as a cover", `P.photo(2000, 500, "image/webp")`, "skill-cover", { width: 1000, height: 500 }],
    // 300 x 200 turned upright: 200 x 300, red on top, blue below.
    ["a JPEG with EXIF orientation", `P.rotatedJpeg(300, 200)`, "skill-cover", { width: 200, height: 300, decoded: [200, 300], top: "100", bottom: "001" }],
  ];
  for (const [name, make, preset, expected] of cases) {
    const got = await run(`const P = window.__pictures; return P.outcome(await ${make}, ${JSON.stringify(preset)});`);
    if (expected.code) assert.deepEqual(got, { error: "ImageProcessingError", code: expected.code }, name);
    else {
      assert.equal(got.webp, true, `${name}: ${JSON.stringify(got)}`);
      assert.equal(got.mimeType, "image/webp", name);
      assert.ok(got.bytes <= 512_000, `${name}: ${got.bytes} bytes`);
      for (const [key, value] of Object.entries(expected)) assert.deepEqual(got[key], value, `${name}: ${key} of ${JSON.stringify(got)}`);
    }
  }
});

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

test(`an icon within ${2 * ICON_TARGET_MS} ms and a cover within ${2 * COVER_TARGET_MS} ms (median of ${RUNS}; targets ${ICON_TARGET_MS} / ${COVER_TARGET_MS} ms)`, async () => {
  // processImage itself, on the largest photo it takes.
  const accepted = await run(`
    const file = await window.__pictures.photo(2048, 1536, "image/jpeg", 1048576);
    const processImage = window.__tarnixHooks.processImage;
    const times = { size: file.size, icon: [], cover: [] };
    await processImage(file, "skill-icon-square");
    for (let i = 0; i < ${RUNS}; i++) {
      for (const [preset, key] of [["skill-icon-square", "icon"], ["skill-cover", "cover"]]) {
        const start = performance.now();
        await processImage(file, preset);
        times[key].push(performance.now() - start);
      }
    }
    return times;`);
  assert.ok(!accepted.thrown, accepted.thrown);
  // A 12-megapixel photo through the same steps: processImage refuses it (a
  // photo that size is over 1 MiB, and wider than 2048 once decoded); the
  // steps are timed as they would run.
  const twelve = await run(`
    const file = await window.__pictures.photo(4000, 3000);
    const refused = await window.__pictures.outcome(file, "skill-icon-square");
    const { pipeline, presetGeometry } = window.__tarnixHooks.imagePipeline;
    const steps = async (preset) => {
      const start = performance.now();
      const image = await pipeline.decode(file);
      try {
        const pixels = pipeline.render(image, presetGeometry(preset, image.width, image.height));
        for (const quality of [0.9, 0.8, 0.7, 0.6, 0.5, 0.4, 0.3, 0.2, 0.1]) {
          const bytes = await pipeline.encode(pixels, quality);
          if (bytes.byteLength <= 512000) break;
        }
      } finally {
        image.close();
      }
      return performance.now() - start;
    };
    const times = { size: file.size, refused: refused.code, icon: [], cover: [] };
    for (let i = 0; i < ${RUNS}; i++) {
      times.icon.push(await steps("skill-icon-square"));
      times.cover.push(await steps("skill-cover"));
    }
    return times;`);
  assert.ok(!twelve.thrown, twelve.thrown);
  assert.ok(["source-too-large", "dimensions-too-large"].includes(twelve.refused), twelve.refused);
  const figures = {
    icon: median(accepted.icon),
    cover: median(accepted.cover),
    icon12: median(twelve.icon),
    cover12: median(twelve.cover),
  };
  const ms = (list) => list.map(Math.round).join(", ");
  const load = loadavg().map((v) => v.toFixed(2)).join(" ");
  console.log(`load average ${load}`);
  console.log(
    `processImage, ${accepted.size}-byte 2048 x 1536 JPEG: icon ${ms(accepted.icon)} ms (median ${Math.round(figures.icon)}, target ${ICON_TARGET_MS}); ` +
      `cover ${ms(accepted.cover)} ms (median ${Math.round(figures.cover)}, target ${COVER_TARGET_MS})`,
  );
  console.log(
    `its steps, ${twelve.size}-byte 4000 x 3000 JPEG (processImage: ${twelve.refused}): icon ${ms(twelve.icon)} ms (median ${Math.round(figures.icon12)}, target ${ICON_TARGET_MS}); ` +
      `cover ${ms(twelve.cover)} ms (median ${Math.round(figures.cover12)}, target ${COVER_TARGET_MS})`,
  );
  for (const [name, target] of [["icon", ICON_TARGET_MS], ["cover", COVER_TARGET_MS]]) {
    assert.ok(figures[name] <= 2 * target, `${name} median ${Math.round(figures[name])} ms is over twice the ${target} ms target`);
  }
});
