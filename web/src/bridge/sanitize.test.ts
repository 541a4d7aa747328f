import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { translate, type TranslationKey, type TranslationValues } from "../i18n/translate";
import { containsSensitiveDetail, sanitizeFailureMessage } from "./sanitize";
import { missingBridgeError } from "./core";
import { BackendError } from "./errors";
import { ApiError, CloudError } from "../errors/cloudErrors";
import { LocalizedError } from "../i18n/localizedError";

const coded = (code: string, message: string, details: Record<string, string> = {}) =>
  new BackendError({ kind: "other", code, message, details });

const FALLBACK = "操作失败";
const en = (key: TranslationKey, values?: TranslationValues) => translate("en-US", key, values);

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
    ["an abort signal's reason", new DOMException("signal is aborted without reason", "AbortError"), "无法连接云端服务，请检查网络后重试。"],
    ["the missing bridge", missingBridgeError(), "此功能仅在 Brevandor 桌面应用中可用，请在应用中打开。"],
    ["another error is shown as it is", new Error("  Something specific  "), "Something specific"],
    ["an empty error", new Error("   "), FALLBACK],
  ])("an error object with %s", (_name, failure, expected) => {
    expect(sanitizeFailureMessage(failure, FALLBACK)).toBe(expected);
  });

  // What a failure shows is decided by its type, kind and code: the same
  // words in another type, or in another language, decide nothing.
  it.each([
    // coded: the code's message, whatever the text says
    ["a coded backend failure whose text names a time-out", new BackendError({ kind: "io", code: "updateSourceFailed", message: "更新源检查失败: Timeout was reached", details: { reason: "Timeout was reached" } }), en("errors.backend.updateSourceFailed", { reason: "Timeout was reached" })],
    ["a coded backend failure a cloud call passed on", new CloudError("backend", "request timed out", { cause: coded("skillDirUnreadable", "x") }), en("errors.backend.skillDirUnreadable")],
    ["an unknown code with an English text", coded("notACode", "Failed to fetch the skill list"), "Failed to fetch the skill list"],
    // kind only: a backend failure without a code leaves the words to the caller
    ["an uncoded backend failure that says it timed out", new BackendError({ kind: "io", message: "Connection timed out" }), FALLBACK],
    ["an uncoded backend failure a cloud call passed on", new CloudError("backend", "Session timed out, sign in again", { cause: new BackendError({ kind: "other", message: "Session timed out, sign in again" }) }), "Session timed out, sign in again"],
    // uncoded text: shown as it stands, never mapped by a word in it
    ["an English text naming a time-out", new Error("Operation timed out while saving"), "Operation timed out while saving"],
    ["a text holding 超时", new Error("超时设置无效"), "超时设置无效"],
    ["an engine's network words", new TypeError("Failed to fetch"), "Failed to fetch"],
    ["words of an abort in an ordinary error", new Error("The operation was aborted."), "The operation was aborted."],
    ["words of the missing bridge in an ordinary error", new TypeError("Cannot read properties of undefined (reading 'invoke')"), "Cannot read properties of undefined (reading 'invoke')"],
    ["a bare text", "Failed to fetch", FALLBACK],
    // the cloud client's kinds, whatever the message's words or language
    ["an unreachable service", new CloudError("network", "无法连接云端服务，请检查网络后重试。"), en("errors.network")],
    ["a try past its time-out", new CloudError("timeout", "连接服务器超时"), en("errors.timeout")],
    ["a cancelled request", new CloudError("aborted", "session changed"), en("errors.network")],
    ["an answer of an unknown shape", new CloudError("decode", "bad"), en("errors.badAnswer")],
    ["a refused redirect", new CloudError("refused", "The service answered with a redirect"), "The service answered with a redirect"],
    ["a service answer whose words name a time-out", new ApiError("Upload timeout exceeded", { status: 413, requestId: "r1" }), "Upload timeout exceeded"],
    ["a session failure in English", new CloudError("session", "Session timed out, sign in again"), "Session timed out, sign in again"],
    ["a session failure naming the refresh token", new CloudError("session", "No refresh token available"), FALLBACK],
  ])("%s", (_name, failure, expected) => {
    expect(sanitizeFailureMessage(failure, FALLBACK, en)).toBe(expected);
  });

  it("translates with the caller's translation function", () => {
    expect(sanitizeFailureMessage(new CloudError("network", "x"), "fb", en)).toBe(en("errors.network"));
    expect(sanitizeFailureMessage(coded("skillDirMissing", "x"), "fb", en)).toBe(en("errors.backend.skillDirMissing"));
    expect(sanitizeFailureMessage(new LocalizedError("errors.local.targetDeployFailed", "目标部署失败"), "fb", en)).toBe(
      en("errors.local.targetDeployFailed"),
    );
  });

  it("translates into the locale it is given", () => {
    expect(sanitizeFailureMessage(coded("skillDirMissing", "x"), "fb", "en-US")).toBe(en("errors.backend.skillDirMissing"));
    expect(sanitizeFailureMessage(new CloudError("timeout", "x"), "fb", "en-US")).toBe(en("errors.timeout"));
  });
});
