// Holds the interface's sources to their layer map (src/layers.json): a
// module imports only from its own layer and the layers below it, every
// top-level entry of src belongs to a layer, and the test support directory
// serves test code only. In a layer that lists its folders' exports, a
// module reaches another folder of that layer only through the modules that
// folder exports (test code may reach any of them). In an ordered layer a
// folder imports only the folders listed before it (test code may reach any
// of them). No two top-level entries import each other, within a layer or
// across layers (test code aside). No module imports itself back through a
// chain of imports that load code (type-only imports and import() calls do
// not count).
//
//   node tools/checkLayers.mjs [SRC_DIR]   check SRC_DIR (default: src)
//   node tools/checkLayers.mjs --self-test check the fixture trees and expect
//                                          exactly the faults they were made with

import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import ts from "typescript";

const SOURCE = /\.(ts|tsx|js|mjs)$/;
// Test files. The helpers that only tests load live in the test support
// directory (layers.json's testSupport), never beside shipped modules: a
// module is judged by its place, whatever its name.
const TEST_CODE = /\.test(-d)?\.tsx?$/;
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

// The modules a file loads when it runs: its static imports and re-exports,
// less those that name types only.
function loadedSpecifiers(file, text) {
  const source = ts.createSourceFile(file, text, ts.ScriptTarget.Latest, false);
  const typesOnly = (elements) => elements.length > 0 && elements.every((e) => e.isTypeOnly);
  const found = [];
  for (const statement of source.statements) {
    if (ts.isImportDeclaration(statement)) {
      const clause = statement.importClause;
      if (clause?.isTypeOnly) continue;
      const named = clause?.namedBindings;
      if (clause && !clause.name && named && ts.isNamedImports(named) && typesOnly(named.elements)) continue;
      found.push(statement.moduleSpecifier.text);
    } else if (ts.isExportDeclaration(statement) && statement.moduleSpecifier) {
      if (statement.isTypeOnly) continue;
      const named = statement.exportClause;
      if (named && ts.isNamedExports(named) && typesOnly(named.elements)) continue;
      found.push(statement.moduleSpecifier.text);
    }
  }
  return found;
}

function sourceFileAt(base) {
  for (const candidate of [base, `${base}.ts`, `${base}.tsx`, `${base}.js`, `${base}.mjs`, path.join(base, "index.ts")]) {
    try {
      if (SOURCE.test(candidate) && statSync(candidate).isFile()) return candidate;
    } catch {
      // not this one
    }
  }
  return null;
}

// Each import cycle among the files, as one fault naming the files of the
// cycle from its first file (in path order) back to it.
function importCycles(srcDir, files) {
  const known = new Set(files);
  const edges = new Map();
  for (const file of files) {
    const targets = [];
    for (const spec of loadedSpecifiers(file, readFileSync(file, "utf8"))) {
      if (!spec.startsWith(".")) continue;
      const target = sourceFileAt(path.resolve(path.dirname(file), spec.split("?")[0]));
      if (known.has(target)) targets.push(target);
    }
    edges.set(file, targets);
  }
  // Tarjan's strongly connected components; one with more than one file, or
  // a file importing itself, holds a cycle.
  const index = new Map();
  const low = new Map();
  const stack = [];
  const onStack = new Set();
  const components = [];
  const visit = (file) => {
    index.set(file, index.size);
    low.set(file, index.get(file));
    stack.push(file);
    onStack.add(file);
    for (const next of edges.get(file) ?? []) {
      if (!index.has(next)) {
        visit(next);
        low.set(file, Math.min(low.get(file), low.get(next)));
      } else if (onStack.has(next)) {
        low.set(file, Math.min(low.get(file), index.get(next)));
      }
    }
    if (low.get(file) !== index.get(file)) return;
    const component = [];
    let member;
    do {
      member = stack.pop();
      onStack.delete(member);
      component.push(member);
    } while (member !== file);
    if (component.length > 1 || edges.get(file).includes(file)) components.push(component);
  };
  for (const file of files) if (!index.has(file)) visit(file);

  const name = (file) => path.relative(srcDir, file).split(path.sep).join("/");
  return components
    .map((component) => {
      // The shortest way round from the first file, inside the component.
      const members = new Set(component);
      const start = [...component].sort((a, b) => name(a).localeCompare(name(b)))[0];
      const previous = new Map();
      const queue = [start];
      while (queue.length > 0 && !previous.has(start)) {
        const file = queue.shift();
        for (const next of edges.get(file)) {
          if (!members.has(next) || previous.has(next)) continue;
          previous.set(next, file);
          queue.push(next);
        }
      }
      const cycle = [start];
      for (let file = previous.get(start); file !== start; file = previous.get(file)) cycle.unshift(file);
      cycle.unshift(start);
      return `${name(start)}: import cycle ${cycle.map(name).join(" -> ")}`;
    })
    .sort();
}

// Every fault of the tree under srcDir, as "file: text" lines.
export function checkLayers(srcDir) {
  const map = JSON.parse(readFileSync(path.join(srcDir, "layers.json"), "utf8"));
  const layerOf = new Map();
  map.layers.forEach((layer, index) => {
    const exports = layer.exports ? new Map(Object.entries(layer.exports)) : null;
    layer.paths.forEach((entry, rank) => {
      layerOf.set(entry, { name: layer.name, index, exports, rank: layer.ordered === true ? rank : null });
    });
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

  // The first import of each top-level entry by another, outside test code:
  // "from -> to" to "file: spec".
  const ties = new Map();
  const files = walk(srcDir);
  for (const file of files) {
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
      if (other && !other.test && !isTestCode && entry !== ownEntry) {
        const arrow = `${ownEntry} -> ${entry}`;
        if (!ties.has(arrow)) ties.set(arrow, `${relative} imports "${spec}"`);
      }
      if (!other) {
        faults.push(`${relative}: imports "${spec}", which is in no layer`);
      } else if (other.test) {
        if (!isTestCode) faults.push(`${relative}: imports "${spec}" (test support) outside test code`);
      } else if (!own.test && other.index > own.index) {
        faults.push(`${relative}: ${own.name} imports "${spec}" from the higher layer ${other.name}`);
      } else if (other.index === own.index && entry !== ownEntry && !isTestCode) {
        if (other.rank !== null && other.rank > own.rank) {
          faults.push(`${relative}: ${ownEntry} imports "${spec}" from ${entry}, which ${own.name} orders after it`);
        } else if (other.exports) {
          const module = moduleName(target.split(path.sep).slice(1).join("/"));
          if (!(other.exports.get(entry) ?? []).includes(module)) {
            faults.push(`${relative}: imports "${spec}", which ${entry} does not export to the rest of ${other.name}`);
          }
        }
      }
    }
  }
  // Each pair of top-level entries that import each other, once, under the
  // name that sorts first.
  for (const [arrow, first] of [...ties].sort(([a], [b]) => a.localeCompare(b))) {
    const [from, to] = arrow.split(" -> ");
    const back = ties.get(`${to} -> ${from}`);
    if (back && from.localeCompare(to) < 0) faults.push(`${from} <-> ${to}: ${first}, and ${back}`);
  }
  faults.push(...importCycles(srcDir, files));
  return faults;
}

// The faults found against those expected, or null when they are the same.
function mismatch(what, expected, found) {
  if (found.length === expected.length && found.every((f, i) => f === expected[i])) return null;
  return `layer check self-test (${what}): expected\n  ${expected.join("\n  ")}\nfound\n  ${found.join("\n  ")}`;
}

// A tree planted in a temporary directory: an ordered layer whose first
// feature imports a later one (which ties the two), and two folders of an
// unordered layer that import each other (one way through a type-only
// import). The imports beside them are allowed: an earlier feature through
// its exports, and test code reaching a later feature. A shipped module named
// like a test helper is judged as any other.
const PLANTED = {
  "layers.json": JSON.stringify({
    layers: [
      { name: "base", paths: ["core", "net"] },
      {
        name: "features",
        ordered: true,
        paths: ["first", "second", "third"],
        exports: { first: ["api"], second: ["api"], third: [] },
      },
    ],
  }),
  "core/fault.ts": "export type Fault = string;\n",
  "core/error.ts": 'import { send } from "../net/send";\nexport const error = send;\n',
  "net/send.ts": 'import type { Fault } from "../core/fault";\nexport const send = (fault: Fault) => fault;\n',
  "first/api.ts": "export const api = 1;\n",
  "first/early.ts": 'import { second } from "../second/api";\nexport const early = second;\n',
  "first/late.test.ts": 'import { page } from "../third/page";\nexport const reached = page;\n',
  "first/testBridgeShim.ts": 'import { page } from "../third/page";\nexport const shim = page;\n',
  "second/api.ts": 'import { api } from "../first/api";\nexport const second = api;\n',
  "second/own.ts": "export const own = 2;\n",
  "third/page.ts": 'import { api } from "../first/api";\nimport { second } from "../second/api";\nexport const page = [api, second];\n',
  "third/reachesInside.ts": 'import { own } from "../second/own";\nexport const inside = own;\n',
};

function plantedFaults() {
  const root = mkdtempSync(path.join(os.tmpdir(), "layer-check-"));
  try {
    for (const [name, text] of Object.entries(PLANTED)) {
      const file = path.join(root, "src", name);
      mkdirSync(path.dirname(file), { recursive: true });
      writeFileSync(file, text);
    }
    return checkLayers(path.join(root, "src"));
  } finally {
    rmSync(root, { recursive: true, force: true });
  }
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
    'high <-> low: high/page.ts imports "../low/base", and low/dynamic.ts imports "../high/page"',
    'high <-> side: high/reachesInside.ts imports "../side/dialog", and side/usesHigh.ts imports "../high/page"',
    "low/cycleA.ts: import cycle low/cycleA.ts -> low/cycleB.ts -> low/cycleC.ts -> low/cycleA.ts",
    "low/self.ts: import cycle low/self.ts -> low/self.ts",
  ];
  const plantedExpected = [
    'first/early.ts: first imports "../second/api" from second, which features orders after it',
    'first/testBridgeShim.ts: first imports "../third/page" from third, which features orders after it',
    'third/reachesInside.ts: imports "../second/own", which second does not export to the rest of features',
    'core <-> net: core/error.ts imports "../net/send", and net/send.ts imports "../core/fault"',
    'first <-> second: first/early.ts imports "../second/api", and second/api.ts imports "../first/api"',
    'first <-> third: first/testBridgeShim.ts imports "../third/page", and third/page.ts imports "../first/api"',
  ];
  const found = checkLayers(fixture);
  const planted = plantedFaults();
  const failures = [mismatch("fixture tree", expected, found), mismatch("planted tree", plantedExpected, planted)].filter(Boolean);
  for (const failure of failures) console.error(failure);
  if (failures.length > 0) return 1;
  console.log(`layer check self-test: ${found.length} faults of the fixture tree and ${planted.length} of the planted tree found as planted`);
  return 0;
}

function main(argv) {
  if (argv[0] === "--self-test") return selfTest();
  const srcDir = path.resolve(argv[0] ?? "src");
  const faults = checkLayers(srcDir);
  for (const fault of faults) console.error(fault);
  if (faults.length > 0) {
    console.error(`layer check: ${faults.length} import(s) break the layer map (src/layers.json) or close a cycle`);
    return 1;
  }
  console.log("layer check: every import keeps to the layer map, and none closes a cycle");
  return 0;
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  process.exitCode = main(process.argv.slice(2));
}
