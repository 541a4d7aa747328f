import { describe, expect, it } from "vitest";

import { BackendError } from "../bridge/errors";
import { LocalizedError } from "../i18n/localizedError";
import { ApiError, CloudError } from "../errors/cloudErrors";
import { ClientEventLog, type ClientEventOptions } from "./logs";

const backend = (kind: string, code: string | null, message: string) => new BackendError({ kind, code, message });

// A client event's code and category come from the failure's HTTP status,
// the cloud client's kind and the backend failure's code and kind. Words in
// a message, in any language, decide neither.
describe("a client event's code and category", () => {
  it.each<[string, unknown, ClientEventOptions, string, string]>([
    // coded
    ["a directory gone", backend("not_found", "skillDirMissing", "技能目录已不存在"), {}, "skillDirMissing", "local-io"],
    ["a file operation that failed", backend("io", "readFailed", "读取失败"), {}, "readFailed", "local-io"],
    ["an unreachable update source, words without a time-out", backend("io", "updateSourceFailed", "更新源检查失败: Could not resolve host: x"), {}, "updateSourceFailed", "network"],
    ["an unreachable update source, words with a time-out", backend("io", "updateSourceFailed", "更新源检查失败: Timeout was reached"), {}, "updateSourceFailed", "network"],
    ["a link import that could not connect", backend("io", "network", "网络请求失败，请检查网络后重试"), {}, "network", "network"],
    ["a download that broke off", backend("interrupted", "downloadInterrupted", "下载中断，请重试"), {}, "downloadInterrupted", "network"],
    ["a coded failure a cloud call passed on", new CloudError("backend", "x", { cause: backend("io", "skillDirUnreadable", "x") }), {}, "skillDirUnreadable", "local-io"],
    ["a conflict", backend("conflict", "installCollision", "目标位置已被占用"), {}, "installCollision", "bug"],
    // kind only
    ["an uncoded i/o failure", backend("io", null, "Permission denied"), {}, "unknown", "local-io"],
    ["an uncoded failure whose words say it timed out", backend("other", null, "the update manifest request failed: Operation timed out"), {}, "unknown", "bug"],
    // uncoded text
    ["a text naming a time-out", new Error("Timeout 设置无效"), {}, "unknown", "bug"],
    ["a text holding 超时", new Error("连接服务器超时"), {}, "unknown", "bug"],
    ["an engine's network words", new TypeError("Failed to fetch"), {}, "unknown", "bug"],
    ["words of an abort", new Error("The operation was aborted."), {}, "unknown", "bug"],
    ["a text that leads with a word and a colon", new Error("Forbidden: no access"), {}, "unknown", "bug"],
    ["a text whose word looks like an old prefix", new Error("manifest-too-large: {}"), {}, "unknown", "bug"],
    ["a failure the page made", new LocalizedError("errors.local.noLibrarySource", "技能需先保存到本机后再上传"), {}, "unknown", "bug"],
    ["the caller's code", new Error("x"), { code: "clipboard-write-failed" }, "clipboard-write-failed", "bug"],
    ["the caller's code beside a backend failure's", backend("not_found", "skillDirMissing", "x"), { code: "detail-read" }, "detail-read", "local-io"],
    ["an abort signal's reason", new DOMException("signal is aborted without reason", "AbortError"), {}, "unknown", "network"],
    // cloud
    ["an unreachable service", new CloudError("network", "无法连接云端服务"), {}, "unknown", "network"],
    ["a try past its time-out", new CloudError("timeout", "连接服务器超时"), {}, "unknown", "network"],
    ["a cancelled request", new CloudError("aborted", "session changed"), {}, "unknown", "network"],
    ["a refused redirect", new CloudError("refused", "redirect"), {}, "unknown", "server"],
    ["an answer of an unknown shape", new CloudError("decode", "Request timed out"), {}, "unknown", "bug"],
    ["a session failure in English", new CloudError("session", "Network timeout: sign in again"), {}, "unknown", "bug"],
    ["a service failure", new ApiError("Internal error", { status: 503, requestId: "r1", code: "INTERNAL_ERROR" }), {}, "INTERNAL_ERROR", "server"],
    ["a refusal worded as a time-out, without a code", new ApiError("Conflict: upload timeout", { status: 409, requestId: "r2" }), {}, "unknown", "user"],
    ["a status the caller gives", new Error("x"), { httpStatus: 502 }, "unknown", "server"],
  ])("%s", (_name, failure, options, code, category) => {
    const event = new ClientEventLog(() => null).record(failure, options);
    expect({ code: event.code, category: event.category }).toEqual({ code, category });
  });
});
