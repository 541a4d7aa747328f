// Holds the interface's sources to their layer map (src/layers.json): a
// module imports only from its own layer and the layers below it, every
// top-level entry of src belongs to a layer, and the test support directory
// serves test code only. In a layer that lists its folders' exports, a
// module reaches another folder of that layer only through the modules that
// folder exports (test code may reach any of them).
//
//   node tools/checkLayers.mjs [SRC_DIR]   check SRC_DIR (default: src)
//   node tools/checkLayers.mjs --self-test check the fixture tree and expect
//                                          exactly the faults it was made with

import { readdirSync, readFileSync, statSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import ts from "typescript";

const SOURCE = /\.(ts|tsx|js|mjs)$/;
// Test files, and the helpers beside them that only tests load
// (testFixtures.ts, testWindow.ts, ...).
const TEST_CODE = /(\.test(-d)?\.tsx?$)|(^test[A-Z]\w*\.tsx?$)/;
// A module's name in an exports list: its path inside its folder, without a
// source file's extension.
const moduleName = (relative) => relative.replace(/\.(ts|tsx|js|mjs)$/, "");

function walk(dir) {
  const files = [];
  for (const name of readdirSync(dir).sort()) {
    const full = path.join(dir, name);
    if (statSync(full).isDirectory()) files.push(...walk(full));
    else if (SOURCE.test(name)) files.push(full);
  }
  return files;
}

function specifiers(text) {
  const info = ts.preProcessFile(text, true, true);
  return info.importedFiles.map((f) => f.fileName);
}

// Every fault of the tree under srcDir, as "file: text" lines.
export function checkLayers(srcDir) {
  const map = JSON.parse(readFileSync(path.join(srcDir, "layers.json"), "utf8"));
  const layerOf = new Map();
  map.layers.forEach((layer, index) => {
    const exports = layer.exports ? new Map(Object.entries(layer.exports)) : null;
    for (const entry of layer.paths) layerOf.set(entry, { name: layer.name, index, exports });
  });
  const testSupport = new Set(map.testSupport ?? []);
  const faults = [];
  for (const layer of map.layers) {
    for (const [folder, modules] of Object.entries(layer.exports ?? {})) {
      if (!layer.paths.includes(folder)) {
        faults.push(`layers.json: ${layer.name} lists exports of "${folder}", which is no folder of it`);
        continue;
      }
      for (const module of modules) {
        const base = path.join(srcDir, folder, module);
        const found = ["", ".ts", ".tsx", ".js", ".mjs"].some((ext) => {
          try {
            return statSync(base + ext).isFile() || (ext === "" && statSync(path.join(base, "index.ts")).isFile());
          } catch {
            return false;
          }
        });
        if (!found) faults.push(`layers.json: ${folder} exports "${module}", which is no module of it`);
      }
    }
  }
  const where = (entry) => {
    if (testSupport.has(entry)) return { name: "test support", index: Infinity, test: true };
    return layerOf.get(entry);
  };

  for (const file of walk(srcDir)) {
    const relative = path.relative(srcDir, file).split(path.sep).join("/");
    const ownEntry = relative.split("/")[0];
    const own = where(ownEntry);
    if (!own) {
      faults.push(`${relative}: not in any layer of layers.json`);
      continue;
    }
    const isTestCode = own.test === true || TEST_CODE.test(path.basename(file));
    for (const spec of specifiers(readFileSync(file, "utf8"))) {
      if (!spec.startsWith(".")) continue;
      const target = path.relative(srcDir, path.resolve(path.dirname(file), spec.split("?")[0]));
      if (target.startsWith("..") || path.isAbsolute(target)) continue; // outside the layered tree
      const entry = target.split(path.sep)[0];
      const other = where(entry);
      if (!other) {
        faults.push(`${relative}: imports "${spec}", which is in no layer`);
      } else if (other.test) {
        if (!isTestCode) faults.push(`${relative}: imports "${spec}" (test support) outside test code`);
      } else if (!own.test && other.index > own.index) {
        faults.push(`${relative}: ${own.name} imports "${spec}" from the higher layer ${other.name}`);
      } else if (other.exports && other.index === own.index && entry !== ownEntry && !isTestCode) {
        const module = moduleName(target.split(path.sep).slice(1).join("/"));
        if (!(other.exports.get(entry) ?? []).includes(module)) {
          faults.push(`${relative}: imports "${spec}", which ${entry} does not export to the rest of ${other.name}`);
        }
      }
    }
  }
  return faults;
}

function selfTest() {
  const here = path.dirname(fileURLToPath(import.meta.url));
  const fixture = path.join(here, "layer-fixtures", "src");
  const expected = [
    'layers.json: side exports "gone", which is no module of it',
    'layers.json: high lists exports of "low", which is no folder of it',
    'high/reachesInside.ts: imports "../side/inner", which side does not export to the rest of high',
    'high/reachesInside.ts: imports "../side/inner.ts", which side does not export to the rest of high',
    'low/dynamic.ts: low imports "../high/page" from the higher layer high',
    'low/reexport.ts: low imports "../high/page" from the higher layer high',
    'low/upward.ts: low imports "../high/page" from the higher layer high',
    'low/usesTestSupport.ts: imports "../test/helper" (test support) outside test code',
    "stray/orphan.ts: not in any layer of layers.json",
  ];
  const found = checkLayers(fixture);
  const same = found.length === expected.length && found.every((f, i) => f === expected[i]);
  if (!same) {
    console.error("layer check self-test: expected\n  " + expected.join("\n  ") + "\nfound\n  " + found.join("\n  "));
    return 1;
  }
  console.log(`layer check self-test: ${found.length} faults found as planted`);
  return 0;
}

function main(argv) {
  if (argv[0] === "--self-test") return selfTest();
  const srcDir = path.resolve(argv[0] ?? "src");
  const faults = checkLayers(srcDir);
  for (const fault of faults) console.error(fault);
  if (faults.length > 0) {
    console.error(`layer check: ${faults.length} import(s) break the layer map (src/layers.json)`);
    return 1;
  }
  console.log("layer check: every import keeps to the layer map");
  return 0;
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  process.exitCode = main(process.argv.slice(2));
}
