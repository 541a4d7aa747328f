import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { translate, type TranslationKey } from "../i18n/translate";
import { containsSensitiveDetail, sanitizeFailureMessage } from "./sanitize";
import { missingBridgeError } from "./core";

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
    ["backend code with a path", "dir-missing: /Users/a/skill", "技能目录已不存在，可能已被删除或移动。"],
    ["each mapped code", "not-a-dir:x", "技能路径不是目录，无法读取。"],
    ["link code", "link-broken: y", "技能链接已失效，它指向的目录不存在。"],
    ["unreadable code", "dir-unreadable:", "技能目录暂时无法读取，请检查权限或磁盘连接。"],
    ["capitalised code is not mapped", "Dir-missing: /x", FALLBACK],
    ["space instead of colon is not mapped", "dir-missing /x", FALLBACK],
    ["unknown code", "install-collision: foo", FALLBACK],
    ["other backend text", "Permission denied", FALLBACK],
    ["upload paused", "BLOB_UPLOAD_DISABLED by admin", "技能上传已临时暂停，请稍后重试。"],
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
    expect(sanitizeFailureMessage("dir-missing:/x", "fb", en)).toBe(en("errors.skillDirMissing"));
    expect(sanitizeFailureMessage("BLOB_UPLOAD_DISABLED", "fb", en)).toBe(en("errors.uploadPaused"));
  });

  it("translates into the locale it is given", () => {
    expect(sanitizeFailureMessage("dir-missing:/x", "fb", "en-US")).toBe(en("errors.skillDirMissing"));
    expect(sanitizeFailureMessage(new Error("timed out"), "fb", "en-US")).toBe(en("errors.timeout"));
  });
});
