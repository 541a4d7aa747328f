import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { translate, type TranslationKey } from "../i18n/translate";
import { containsSensitiveDetail, sanitizeFailureMessage } from "./sanitize";
import { missingBridgeError } from "./core";
import { BackendError } from "./errors";
import { CloudError } from "../errors/cloudErrors";
import { LocalizedError } from "../i18n/localizedError";

const coded = (code: string, message: string, details: Record<string, string> = {}) =>
  new BackendError({ kind: "other", code, message, details });

const FALLBACK = "操作失败";
const en = (key: TranslationKey) => translate("en-US", key);

describe("containsSensitiveDetail", () => {
  it.each([
    ["invalid password for user", true],
    ["Authorization: Bearer abc", true],
    ["missing api_key", true],
    ["bad API-KEY value", true],
    ["the refresh token expired", true],
    ["REFRESHTOKEN rejected", true],
    ["access-token", true],
    ["secret key leaked", true],
    ["用私钥签名", true],
    ["密钥无效", true],
    ["begin private key block", true],
    ["cannot open /Users/alice/skills", true],
    ["read failed (/home/bob/.config)", true],
    ["path '/tmp/x/y'", true],
    ["at \"/etc/passwd\"", true],
    ["C:\\Users\\bob\\file", true],
    ["D:/work", true],
    ["see file:///opt", true],
    // not sensitive
    ["passwords", false],
    ["tokenized access", false],
    ["relative/home/path", false],
    ["/usr/lib/thing", false],
    ["ratio 3:/ 2", false],
    ["network unreachable", false],
  ])("%s -> %s", (text, expected) => {
    expect(containsSensitiveDetail(text)).toBe(expected);
  });
});

describe("sanitizeFailureMessage", () => {
  beforeEach(() => {
    vi.spyOn(console, "error").mockImplementation(() => undefined);
  });
  afterEach(() => vi.restoreAllMocks());

  it("logs the raw failure for developers", () => {
    sanitizeFailureMessage("x", FALLBACK);
    expect(console.error).toHaveBeenCalledWith("[tarnix] sanitized failure:", "x");
  });

  it.each([
    ["a coded backend failure", coded("skillDirMissing", "x"), "技能目录已不存在，可能已被删除或移动。"],
    ["another code", coded("skillNotDirectory", "x"), "技能路径不是目录，无法读取。"],
    ["a code with details", coded("directoryMissing", "x", { path: "/s" }), "目录不存在：/s"],
    ["a code the page does not know shows the text", coded("notACode", "读取失败"), "读取失败"],
    ["a code passed on by the cloud client", new CloudError("backend", "x", { cause: coded("skillLinkBroken", "x") }), "技能链接已失效，它指向的目录不存在。"],
    ["a code-like text is only text", "dir-missing: /x", FALLBACK],
    ["other backend text", "Permission denied", FALLBACK],
    ["upload paused", new CloudError("session", "技能上传已临时暂停，请稍后重试", { key: "errors.uploadPaused" }), "技能上传已临时暂停，请稍后重试。"],
    ["a failure the page made", new LocalizedError("errors.local.noLibrarySource", "技能需先保存到本机后再上传"), "技能需先保存到本机后再上传"],
    ["a non-text value", { message: "boom" }, FALLBACK],
    ["nothing", undefined, FALLBACK],
  ])("%s", (_name, failure, expected) => {
    expect(sanitizeFailureMessage(failure, FALLBACK)).toBe(expected);
  });

  it.each([
    ["a path under the users directory", new Error("cannot read /Users/alice/x"), FALLBACK],
    ["a refresh token, joined by nothing", new Error("RefreshToken invalid"), FALLBACK],
    ["a refresh token with a space", new Error("refresh token invalid"), FALLBACK],
    ["a refresh token with _", new Error("REFRESH_TOKEN invalid"), FALLBACK],
    ["a refresh token with -", new Error("Refresh-Token invalid"), FALLBACK],
    ["failed to fetch in any case", new TypeError("FAILED TO FETCH"), "无法连接云端服务，请检查网络后重试。"],
    ["load failed", new TypeError("Load failed"), "无法连接云端服务，请检查网络后重试。"],
    ["an aborted request", new DOMException("signal is aborted without reason", "AbortError"), "无法连接云端服务，请检查网络后重试。"],
    ["operation aborted", new Error("The operation was aborted."), "无法连接云端服务，请检查网络后重试。"],
    ["a time-out", new Error("The operation timed out"), "请求超时，请检查网络后重试。"],
    ["超时", new Error("请求超时了"), "请求超时，请检查网络后重试。"],
    ["the missing bridge", missingBridgeError(), "此功能仅在 Brevandor 桌面应用中可用，请在应用中打开。"],
    ["another error is shown as it is", new Error("  Something specific  "), "Something specific"],
    ["an empty error", new Error("   "), FALLBACK],
  ])("an error object with %s", (_name, failure, expected) => {
    expect(sanitizeFailureMessage(failure, FALLBACK)).toBe(expected);
  });

  it("translates with the caller's translation function", () => {
    expect(sanitizeFailureMessage(new Error("Failed to fetch"), "fb", en)).toBe(en("errors.network"));
    expect(sanitizeFailureMessage(coded("skillDirMissing", "x"), "fb", en)).toBe(en("errors.backend.skillDirMissing"));
    expect(sanitizeFailureMessage(new LocalizedError("errors.local.targetDeployFailed", "目标部署失败"), "fb", en)).toBe(
      en("errors.local.targetDeployFailed"),
    );
  });

  it("translates into the locale it is given", () => {
    expect(sanitizeFailureMessage(coded("skillDirMissing", "x"), "fb", "en-US")).toBe(en("errors.backend.skillDirMissing"));
    expect(sanitizeFailureMessage(new Error("timed out"), "fb", "en-US")).toBe(en("errors.timeout"));
  });
});
