#!/usr/bin/env node
// Embeds the built interface into the executable.
//
//   node tools/embed-assets.mjs <distDir> <outDir> [bridgeScript]
//
// Every file under distDir is compressed with Brotli and appended (16-byte
// aligned) to <outDir>/web_assets.bin. <outDir>/web_assets.S pulls that blob
// into a read-only section under one global symbol, and
// <outDir>/web_assets_table.cpp defines tarnix::app::web_assets::embedded_table()
// over it: one entry per file ("/index.html", "/assets/...") plus, for every
// HTML page, the CSP hash sources of its inline scripts in document order.
// It also defines tarnix::app::web_assets::bridge_script(): the text of the
// bridgeScript file as it is (empty when none is given), which the shell
// injects into its pages.
//
// A file is rewritten only when its content changes, so an unchanged
// interface does not make the build reassemble or relink anything.

import { createHash } from "node:crypto";
import {
  existsSync,
  mkdirSync,
  readdirSync,
  readFileSync,
  realpathSync,
  renameSync,
  statSync,
  writeFileSync,
} from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import zlib from "node:zlib";

const BLOB_SYMBOL = "tarnix_web_assets_blob";
const ALIGNMENT = 16;
const LARGE_FILE = 1024 * 1024;

// Text-like extensions get Brotli's text mode (a slightly better model).
const TEXT_EXTENSIONS = new Set([
  ".html", ".htm", ".js", ".mjs", ".css", ".json", ".svg", ".txt", ".map", ".xml", ".webmanifest",
]);

// Script types whose inline content the browser executes (and CSP governs).
const JS_MIME_TYPES = new Set([
  "", "module", "importmap", "text/javascript", "application/javascript", "application/ecmascript",
  "application/x-ecmascript", "application/x-javascript", "text/ecmascript", "text/jscript",
  "text/livescript", "text/x-ecmascript", "text/x-javascript", "text/javascript1.0",
  "text/javascript1.1", "text/javascript1.2", "text/javascript1.3", "text/javascript1.4",
  "text/javascript1.5",
]);

// Lists every file under `root` as [urlPath, absPath], sorted by urlPath.
function walk(root) {
  const out = [];
  const visit = (dir, prefix) => {
    for (const entry of readdirSync(dir, { withFileTypes: true })) {
      const abs = path.join(dir, entry.name);
      const url = `${prefix}/${entry.name}`;
      if (entry.isDirectory()) visit(abs, url);
      else if (entry.isFile() || (entry.isSymbolicLink() && statSync(abs).isFile())) out.push([url, abs]);
    }
  };
  visit(root, "");
  out.sort((a, b) => (a[0] < b[0] ? -1 : a[0] > b[0] ? 1 : 0));
  return out;
}

function compress(bytes, ext) {
  return zlib.brotliCompressSync(bytes, {
    params: {
      [zlib.constants.BROTLI_PARAM_QUALITY]: bytes.length > LARGE_FILE ? 9 : 11,
      [zlib.constants.BROTLI_PARAM_MODE]: TEXT_EXTENSIONS.has(ext)
        ? zlib.constants.BROTLI_MODE_TEXT
        : zlib.constants.BROTLI_MODE_GENERIC,
      [zlib.constants.BROTLI_PARAM_SIZE_HINT]: bytes.length,
    },
  });
}

// Returns the value of attribute `name` in a tag's attribute text, "" for a
// bare attribute, or undefined when absent.
function attribute(attrs, name) {
  const re = /([^\s"'>\/=]+)(?:\s*=\s*(?:"([^"]*)"|'([^']*)'|([^\s"'=<>`]+)))?/g;
  for (const m of attrs.matchAll(re)) {
    if (m[1].toLowerCase() === name) return m[2] ?? m[3] ?? m[4] ?? "";
  }
  return undefined;
}

// The texts of the inline scripts of an HTML document, in document order.
// Only scripts the browser would run count: no src attribute and a
// JavaScript (or module / import map) type.
export function inlineScripts(html) {
  // The HTML parser turns CR LF and lone CR into LF before anything sees the text.
  const text = html.replace(/\r\n?/g, "\n");
  const scripts = [];
  const re = /<!--[\s\S]*?(?:-->|$)|<script\b((?:[^>"']|"[^"]*"|'[^']*')*)>([\s\S]*?)<\/script\s*>/gi;
  for (const m of text.matchAll(re)) {
    if (m[0].startsWith("<!--")) continue;
    const attrs = m[1];
    if (attribute(attrs, "src") !== undefined) continue;
    const type = (attribute(attrs, "type") ?? "").trim().toLowerCase();
    if (!JS_MIME_TYPES.has(type)) continue;
    scripts.push(m[2]);
  }
  return scripts;
}

// The CSP source that allows exactly this script text.
export function cspHash(scriptText) {
  return `'sha256-${createHash("sha256").update(scriptText, "utf8").digest("base64")}'`;
}

// A C++ string literal for arbitrary text (octal escapes outside plain ASCII).
function cppString(text) {
  let out = '"';
  for (const byte of Buffer.from(text, "utf8")) {
    const ch = String.fromCharCode(byte);
    if (byte >= 0x20 && byte < 0x7f && ch !== '"' && ch !== "\\" && ch !== "?") out += ch;
    else out += `\\${byte.toString(8).padStart(3, "0")}`;
  }
  return `${out}"`;
}

function writeIfChanged(file, content) {
  const bytes = Buffer.isBuffer(content) ? content : Buffer.from(content, "utf8");
  if (existsSync(file) && readFileSync(file).equals(bytes)) return false;
  const tmp = `${file}.tmp-${process.pid}`;
  writeFileSync(tmp, bytes);
  renameSync(tmp, file);
  return true;
}

export function embed(distDir, outDir, bridgeScript) {
  const files = walk(distDir);
  if (!files.some(([url]) => url === "/index.html")) {
    throw new Error(`${distDir} has no index.html; build the interface first`);
  }

  const chunks = [];
  const entries = [];
  const pages = [];
  let offset = 0;
  for (const [url, abs] of files) {
    const raw = readFileSync(abs);
    const ext = path.extname(url).toLowerCase();
    const packed = compress(raw, ext);
    entries.push({ url, offset, size: packed.length });
    chunks.push(packed);
    offset += packed.length;
    const pad = (ALIGNMENT - (offset % ALIGNMENT)) % ALIGNMENT;
    if (pad) {
      chunks.push(Buffer.alloc(pad));
      offset += pad;
    }
    if (ext === ".html" || ext === ".htm") {
      pages.push({ url, hashes: inlineScripts(raw.toString("utf8")).map(cspHash) });
    }
  }
  const blob = Buffer.concat(chunks);

  mkdirSync(outDir, { recursive: true });
  const binPath = path.resolve(outDir, "web_assets.bin");

  const asm = [
    "# Generated by tools/embed-assets.mjs; do not edit.",
    '\t.section .rodata.tarnix_web_assets,"a",@progbits',
    `\t.balign ${ALIGNMENT}`,
    `\t.globl ${BLOB_SYMBOL}`,
    `\t.hidden ${BLOB_SYMBOL}`,
    `\t.type ${BLOB_SYMBOL}, @object`,
    `${BLOB_SYMBOL}:`,
    `\t.incbin ${JSON.stringify(binPath)}`,
    `\t.size ${BLOB_SYMBOL}, . - ${BLOB_SYMBOL}`,
    '\t.section .note.GNU-stack,"",@progbits',
    "",
  ].join("\n");

  const cpp = [];
  cpp.push("// Generated by tools/embed-assets.mjs from the built interface; do not edit.");
  cpp.push("#include <cstdint>");
  cpp.push("#include <span>");
  cpp.push("#include <string_view>");
  cpp.push("");
  cpp.push('#include "app/web_assets/serve.h"');
  cpp.push("");
  cpp.push(`extern "C" const std::uint8_t ${BLOB_SYMBOL}[];`);
  cpp.push("");
  cpp.push("namespace tarnix::app::web_assets {");
  cpp.push("namespace {");
  cpp.push("");
  cpp.push("const EmbeddedFile kFiles[] = {");
  for (const e of entries) {
    cpp.push(`    {${cppString(e.url)}, ${BLOB_SYMBOL} + ${e.offset}, ${e.size}},`);
  }
  cpp.push("};");
  const pageRefs = [];
  pages.forEach((page, i) => {
    if (page.hashes.length === 0) return;
    cpp.push("");
    cpp.push(`// ${page.url}: its inline scripts, in document order.`);
    cpp.push(`constexpr std::string_view kPageHashes${i}[] = {`);
    for (const h of page.hashes) cpp.push(`    ${cppString(h)},`);
    cpp.push("};");
    pageRefs.push(`    {${cppString(page.url)}, kPageHashes${i}},`);
  });
  cpp.push("");
  if (pageRefs.length) {
    cpp.push("const PageScriptHashes kPages[] = {");
    cpp.push(...pageRefs);
    cpp.push("};");
  }
  cpp.push("");
  cpp.push("}  // namespace");
  cpp.push("");
  cpp.push("const AssetTable& embedded_table() {");
  cpp.push("  // The shell injects its bridge as a user script, outside the page's CSP,");
  cpp.push("  // so no script hash holds for every page.");
  cpp.push(
    `  static const AssetTable table{kFiles, {}, ${pageRefs.length ? "kPages" : "{}"}};`,
  );
  cpp.push("  return table;");
  cpp.push("}");
  cpp.push("");
  const bridge = bridgeScript === undefined ? "" : readFileSync(bridgeScript, "utf8");
  cpp.push("std::string_view bridge_script() {");
  cpp.push(`  static constexpr char kText[] = ${cppString(bridge)};`);
  cpp.push("  return {kText, sizeof kText - 1};");
  cpp.push("}");
  cpp.push("");
  cpp.push("}  // namespace tarnix::app::web_assets");
  cpp.push("");

  const changed = [];
  if (writeIfChanged(binPath, blob)) changed.push("web_assets.bin");
  if (writeIfChanged(path.join(outDir, "web_assets.S"), asm)) changed.push("web_assets.S");
  if (writeIfChanged(path.join(outDir, "web_assets_table.cpp"), cpp.join("\n"))) {
    changed.push("web_assets_table.cpp");
  }
  return { files: entries.length, bytes: blob.length, pages, changed };
}

function main(argv) {
  if (argv.length !== 2 && argv.length !== 3) {
    process.stderr.write("usage: node tools/embed-assets.mjs <distDir> <outDir> [bridgeScript]\n");
    return 2;
  }
  const [distDir, outDir, bridgeScript] = argv;
  try {
    const r = embed(distDir, outDir, bridgeScript);
    const note = r.changed.length ? `updated ${r.changed.join(", ")}` : "unchanged";
    process.stdout.write(`embed-assets: ${r.files} files, ${r.bytes} bytes compressed; ${note}\n`);
    return 0;
  } catch (e) {
    process.stderr.write(`embed-assets: ${e.message}\n`);
    return 1;
  }
}

// Run as a program (not when imported by a test).
if (process.argv[1] && realpathSync(process.argv[1]) === fileURLToPath(import.meta.url)) {
  process.exitCode = main(process.argv.slice(2));
}
