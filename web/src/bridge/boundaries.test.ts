// @vitest-environment node
// The lint configuration keeps HTTP inside the cloud client and the raw
// bridge inside the bridge: each case lints a line as if it stood in the
// named file, under the rules the configuration gives that file.

import path from "node:path";
import { fileURLToPath } from "node:url";
import { ESLint, Linter } from "eslint";
import tseslint from "typescript-eslint";
import { describe, expect, it } from "vitest";

const web = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
const BOUNDARY_RULES = ["no-restricted-globals", "no-restricted-properties", "no-restricted-syntax", "no-restricted-imports"];

async function boundaryFaults(file: string, code: string): Promise<string[]> {
  const eslint = new ESLint({ cwd: web });
  const config = (await eslint.calculateConfigForFile(path.join(web, file))) as { rules: Record<string, Linter.RuleEntry> };
  const rules = Object.fromEntries(BOUNDARY_RULES.filter((r) => config.rules[r]).map((r) => [r, config.rules[r]]));
  const messages = new Linter().verify(
    code,
    [{ files: ["**/*.ts"], languageOptions: { parser: tseslint.parser as Linter.Parser }, rules }],
    path.join(web, file),
  );
  return messages.map((m) => m.ruleId ?? m.message);
}

describe("boundaries", () => {
  it.each([
    ["src/device/x.ts", 'void fetch("https://example.test");', ["no-restricted-globals"]],
    ["src/skills/x.ts", 'void window.fetch("https://example.test");', ["no-restricted-properties"]],
    ["src/cloud/x.ts", 'void fetch("https://example.test");', []],
    ["src/import/x.ts", 'void window.__TARNIX__?.invoke("scan_agents");', ["no-restricted-syntax"]],
    ["src/account/x.ts", 'import { getBridge } from "../bridge/core";\nvoid getBridge();', ["no-restricted-imports"]],
    ["src/account/x.ts", 'import { invoke } from "../bridge/core";\nvoid invoke("load_refresh_token");', []],
    ["src/bridge/x.ts", "void window.__TARNIX__?.invoke('scan_agents');", []],
  ])("%s: %s", async (file, code, expected) => {
    expect(await boundaryFaults(file, code)).toEqual(expected);
  }, 60_000);
});
