// The contract between the backend's failure codes (backend/util/
// error_codes.def) and the page: every code has a message in every locale
// with exactly its details as placeholders, and every code the page reads
// is one the backend gives.
import { readdirSync, readFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { describe, expect, it } from "vitest";

import enUS from "../i18n/locales/en-US.json";
import jaJP from "../i18n/locales/ja-JP.json";
import koKR from "../i18n/locales/ko-KR.json";
import zhCN from "../i18n/locales/zh-CN.json";
import { DICTIONARIES, placeholdersOf } from "../i18n/translate";
import { sanitizeFailureMessage } from "./sanitize";
import { ADDED_DETAILS, BackendError, backendErrorMessage, hasBackendCode, toBackendError } from "./errors";

// The repository (the tests run in web/).
const root = resolve(process.cwd(), "..");

// The list's codes: wire name → the names of the details their messages
// show (a detail written TARNIX_CARRIED("name") travels without a
// placeholder).
function backendCodes(): Map<string, string[]> {
  const text = readFileSync(join(root, "backend/util/error_codes.def"), "utf8");
  const codes = new Map<string, string[]>();
  for (const line of text.split("\n")) {
    const entry = /^TARNIX_ERROR_CODE\(\w+,\s*"(\w+)",\s*\w+((?:,\s*(?:"\w+"|TARNIX_CARRIED\("\w+"\)))*)\)$/.exec(line.trim());
    if (!entry) continue;
    codes.set(entry[1], [...entry[2].matchAll(/(?:^|,)\s*"(\w+)"/g)].map((m) => m[1]));
  }
  return codes;
}

// Every source file of the page, but its tests.
function pageSources(dir = join(root, "web/src")): string[] {
  const out: string[] = [];
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) out.push(...pageSources(path));
    else if (/\.tsx?$/.test(entry.name) && !/\.test\.tsx?$/.test(entry.name)) out.push(readFileSync(path, "utf8"));
  }
  return out;
}

const LOCALES = { "zh-CN": zhCN, "en-US": enUS, "ja-JP": jaJP, "ko-KR": koKR } as Record<string, Record<string, string>>;

describe("backend failure codes", () => {
  const codes = backendCodes();

  it("are listed", () => {
    expect(codes.size).toBeGreaterThan(0);
    expect(codes.get("installCollision")).toEqual(["id"]);
    // A carried detail is the list's, not the message's.
    expect(codes.get("skillDirMissing")).toEqual([]);
    const entries = readFileSync(join(root, "backend/util/error_codes.def"), "utf8").match(/^TARNIX_ERROR_CODE\(/gm);
    expect(codes.size).toBe(entries?.length);
  });

  it("each have a message in every locale with exactly their details as placeholders", () => {
    const wrong: string[] = [];
    for (const [code, details] of codes) {
      for (const [locale, table] of Object.entries(LOCALES)) {
        const text = table[`errors.backend.${code}`];
        if (text === undefined) wrong.push(`${locale} lacks ${code}`);
        else if (placeholdersOf(text).join() !== [...details].sort().join()) wrong.push(`${locale} ${code}: ${text}`);
      }
    }
    expect(wrong).toEqual([]);
  });

  it("each added detail has a sentence in every locale with exactly its name as placeholder, and no code names it", () => {
    const wrong: string[] = [];
    for (const name of ADDED_DETAILS) {
      for (const [locale, table] of Object.entries(LOCALES)) {
        const text = table[`errors.backendAdded.${name}`];
        if (text === undefined || placeholdersOf(text).join() !== name) wrong.push(`${locale} ${name}: ${text}`);
      }
      for (const [code, details] of codes) if (details.includes(name)) wrong.push(`${code} names ${name}`);
    }
    const keys = Object.keys(zhCN).filter((key) => key.startsWith("errors.backendAdded."));
    wrong.push(...keys.filter((key) => !(ADDED_DETAILS as readonly string[]).includes(key.slice("errors.backendAdded.".length))));
    expect(wrong).toEqual([]);
  });

  it("are the only ones the page has messages for or tests", () => {
    const keys = Object.keys(zhCN).filter((key) => key.startsWith("errors.backend."));
    expect(keys.map((key) => key.slice("errors.backend.".length)).filter((code) => !codes.has(code))).toEqual([]);
    const tested = pageSources().flatMap((source) => [...source.matchAll(/hasBackendCode\([^,]+,\s*"(\w+)"\)/g)].map((m) => m[1]));
    expect(tested.length).toBeGreaterThan(0);
    expect(tested.filter((code) => !codes.has(code))).toEqual([]);
  });
});

describe("BackendError", () => {
  it("is made from the bridge script's rejection and read by its code in the reader's language", () => {
    DICTIONARIES["zh-CN"] = zhCN;
    DICTIONARIES["en-US"] = enUS;
    const rejection = Object.assign(new Error("目标位置已被技能库中的另一个技能占用：s1"), {
      name: "BackendError",
      kind: "conflict",
      code: "installCollision",
      details: { id: "s1" },
    });
    const failure = toBackendError(rejection);
    expect(failure).toBeInstanceOf(BackendError);
    expect(failure).toMatchObject({ kind: "conflict", code: "installCollision", details: { id: "s1" } });
    expect(hasBackendCode(failure, "installCollision")).toBe(true);
    expect(backendErrorMessage(failure as BackendError, "zh-CN")).toBe(rejection.message);
    expect(backendErrorMessage(failure as BackendError, "en-US")).toBe("The target is already held by another skill of the library: s1");
    expect(sanitizeFailureMessage(failure, "fb", "en-US")).toBe("The target is already held by another skill of the library: s1");
    // Without a code the page knows, the text is shown.
    const plain = new BackendError({ kind: "io", code: "notACode", message: "读取失败" });
    expect(backendErrorMessage(plain, "en-US")).toBe("读取失败");
    expect(toBackendError("text")).toBe("text");
  });

  it("adds the sentence of a kept copy after its code's message, in the reader's language", () => {
    DICTIONARIES["zh-CN"] = zhCN;
    DICTIONARIES["en-US"] = enUS;
    // As the backend writes it: the code's zh-CN message, then the sentence.
    const text = "目标位置已被技能库中的另一个技能占用：s1; 清单外内容未能移回，新副本保留在 /w/p/.claude/skills/n";
    const failure = new BackendError({ kind: "conflict", code: "installCollision", message: text, details: { id: "s1", keptCopy: "/w/p/.claude/skills/n" } });
    expect(backendErrorMessage(failure, "zh-CN")).toBe(text);
    const english =
      "The target is already held by another skill of the library: s1; the entries outside the manifest could not be moved back, so the new copy stays at /w/p/.claude/skills/n";
    expect(backendErrorMessage(failure, "en-US")).toBe(english);
    expect(sanitizeFailureMessage(failure, "fb", "en-US")).toBe(english);
    expect(sanitizeFailureMessage(failure, "fb", "zh-CN")).toBe(text);
  });
});
