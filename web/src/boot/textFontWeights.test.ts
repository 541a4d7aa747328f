// The text font's stylesheet declares exactly the weights the interface's
// stylesheets draw text in: none missing (text would be synthesised or fall
// back to another weight), none unused (its rules only slow the start).
import { readdirSync, readFileSync } from "node:fs";
import path from "node:path";
import { describe, expect, it } from "vitest";

import { MISANS_FACES } from "../../tools/fonts.mjs";

const SRC = path.resolve(__dirname, "..");

function cssFiles(dir: string): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const file = path.join(dir, entry.name);
    if (entry.isDirectory()) return cssFiles(file);
    return entry.name.endsWith(".css") ? [file] : [];
  });
}

// The weight a declared value asks for; "bold" is 700 and is drawn in the
// heaviest face available.
function weightOf(value: string, tokens: Map<string, string>): number {
  const token = /^var\((--[\w-]+)\)$/.exec(value);
  const resolved = token ? (tokens.get(token[1]) ?? value) : value;
  if (resolved === "normal") return 400;
  if (resolved === "bold" || resolved === "bolder") return 700;
  return Number(resolved);
}

function usedWeights(): Set<number> {
  const sheets = cssFiles(SRC).map((file) => readFileSync(file, "utf8"));
  const tokens = new Map<string, string>();
  for (const sheet of sheets)
    for (const m of sheet.matchAll(/(--tarnix-font-weight\w*)\s*:\s*([^;]+);/g)) tokens.set(m[1], m[2].trim());
  const used = new Set<number>([400]); // the body's own weight
  for (const sheet of sheets)
    for (const m of sheet.matchAll(/font-weight\s*:\s*([^;}]+)/g)) used.add(weightOf(m[1].trim(), tokens));
  return used;
}

describe("text font weights", () => {
  it("declares a face for each weight in use and none other", () => {
    const used = usedWeights();
    expect([...used].every(Number.isFinite)).toBe(true);
    const heaviest = Math.max(...MISANS_FACES.map(([weight]) => weight));
    const drawn = new Set([...used].map((weight) => Math.min(weight, heaviest)));
    expect(MISANS_FACES.map(([weight]) => weight).sort()).toEqual([...drawn].sort());
  });
});
