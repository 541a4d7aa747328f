import { describe, expect, it } from "vitest";

import { formatByteSize, formatRelativeTime } from "./format";
import { serverErrorMessage } from "./serverErrors";
import { DICTIONARIES, LOCALES, placeholdersOf, translate, type TranslationKey } from "./translate";

describe("dictionaries", () => {
  const reference = DICTIONARIES["zh-CN"]!;
  const keys = (Object.keys(reference) as TranslationKey[]).sort();

  it.each(LOCALES.map((l) => l.value))("%s has exactly the keys of zh-CN, each with the same placeholders", (locale) => {
    const dictionary = DICTIONARIES[locale]!;
    expect(Object.keys(dictionary).sort()).toEqual(keys);
    const mismatched = keys.filter(
      (key) => placeholdersOf(dictionary[key]).join() !== placeholdersOf(reference[key]).join(),
    );
    expect(mismatched).toEqual([]);
    expect(keys.filter((key) => dictionary[key].trim() === "")).toEqual([]);
  });

  it("keys are a family, a point and a lower-camel-case rest", () => {
    expect(keys.filter((key) => !/^[a-z][A-Za-z]*\.[a-z][A-Za-z0-9]*(\.[a-z][A-Za-z0-9]*)*$/.test(key))).toEqual([]);
  });

  it("holds the shared texts as given", () => {
    expect(translate("zh-CN", "errors.network")).toBe("无法连接云端服务，请检查网络后重试。");
    expect(translate("en-US", "common.closeDialog")).toBe("Close dialog");
    for (const { value } of LOCALES) expect(translate(value, "app.title")).toBe("Brevandor");
  });
});

describe("translate", () => {
  it("fills known placeholders and leaves the others as written", () => {
    expect(translate("zh-CN", "skillImport.imageCount", { count: 3 })).toBe("已添加 3 / {max} 张");
  });

  it("fills 0 and false as text", () => {
    expect(translate("zh-CN", "skillImport.imageCount", { count: 0, max: false })).toBe("已添加 0 / false 张");
  });

  it("ignores inherited names", () => {
    const values = Object.create({ count: 9 }) as Record<string, unknown>;
    expect(translate("zh-CN", "skillImport.imageCount", values)).toBe("已添加 {count} / {max} 张");
  });
});

describe("plural forms", () => {
  it.each([
    ["en-US", "skillDetail.fileCount", { count: 1 }, "1 file"],
    ["en-US", "skillDetail.fileCount", { count: 2 }, "2 files"],
    ["en-US", "skillDetail.fileCount", { count: 0 }, "0 files"],
    ["en-US", "deviceSkills.copySkillPartial", { ok: 1, fail: 1 }, "Copied to 1 target; 1 target failed."],
    ["en-US", "deviceSkills.copySkillPartial", { ok: 3, fail: 1 }, "Copied to 3 targets; 1 target failed."],
    ["en-US", "deviceSkills.addSkillPartial", { name: "a", success: 1, failed: 2 }, "a: added to 1 tool, 2 failed."],
    ["en-US", "skillDetail.fileCount", {}, "{count} files"],
    ["zh-CN", "skillDetail.fileCount", { count: 1 }, "共 1 个文件"],
    ["ja-JP", "deviceSkills.copySkillPartial", { ok: 1, fail: 2 }, translate("ja-JP", "deviceSkills.copySkillPartial", { ok: 1, fail: 2 })],
  ] as const)("%s %s with %j", (locale, key, values, expected) => {
    expect(translate(locale, key, values)).toBe(expected);
  });

  it("no en-US text says a count of 1 with a plural noun", () => {
    const dictionary = DICTIONARIES["en-US"]!;
    const numeric = ["count", "success", "failed", "ok", "fail", "errors", "conflicts", "updates", "total", "seconds"];
    const wrong = (Object.keys(dictionary) as TranslationKey[])
      .map((key) => {
        const values: Record<string, unknown> = { max: 9, limit: 9 };
        for (const name of placeholdersOf(dictionary[key])) if (numeric.includes(name)) values[name] = 1;
        return [key, translate("en-US", key, values)] as const;
      })
      .filter(([, text]) => /\b1 (?:[a-z]+ ){0,2}(?:files|targets|skills|tools|items|folders|issues|changes|times|images|failures|conflicts|updates)\b/.test(text))
      .map(([key, text]) => `${key}: ${text}`);
    expect(wrong).toEqual([]);
  });

  it("a plural choice counts as its placeholder", () => {
    expect(placeholdersOf("{ok, plural, one {# target} other {# targets}}; {fail} failed")).toEqual(["fail", "ok"]);
  });
});

describe("formatRelativeTime", () => {
  const now = new Date(2024, 5, 15, 12, 0, 0).getTime();
  it.each([
    ["59 seconds old", now - 59_000, "just now"],
    ["in the future", now + 3_600_000, "just now"],
    ["61 minutes old", now - 61 * 60_000, "1 hour ago"],
    ["5 minutes old", now - 5 * 60_000, "5 minutes ago"],
    ["one day old", now - 24 * 3_600_000, "1 day ago"],
    ["10 days old", now - 10 * 24 * 3_600_000, "1 week ago"],
    ["13 months old", new Date(2023, 4, 14).getTime(), "1 year ago"],
  ])("%s", (_name, value, expected) => {
    expect(formatRelativeTime(value, "en-US", "just now", now)).toBe(expected);
  });

  it("counts whole calendar months", () => {
    const seen = new Date(2024, 2, 1, 9).getTime();
    expect(formatRelativeTime(new Date(2024, 0, 31, 9).toISOString(), "en-US", "now", seen)).toBe("1 month ago");
  });

  it("gives nothing for an invalid date", () => {
    expect(formatRelativeTime("not a date", "zh-CN", "刚刚", now)).toBe("");
  });
});

describe("formatByteSize", () => {
  it.each([
    [900, "900 B"],
    [1_572_864, "1.5 MiB"],
    [268_435_456, "256 MiB"],
    [10_995_116_277_760, "10240 GiB"],
    [1024, "1 KiB"],
  ])("%d -> %s", (bytes, text) => {
    expect(formatByteSize(bytes)).toBe(text);
  });
});

describe("serverErrorMessage", () => {
  it("uses the detailed manifest text only when the numbers are there", () => {
    expect(serverErrorMessage("zh-CN", "MANIFEST_TOO_MANY_FILES", "fb", { count: 600, limit: 500 })).toBe(
      "该技能包含 600 个文件，超过 500 个上限，请精简技能内容后重试",
    );
    expect(serverErrorMessage("zh-CN", "MANIFEST_TOO_MANY_FILES", "fb", { limit: 500 })).toBe(
      "技能文件数超过上限，请精简技能内容后重试",
    );
    expect(serverErrorMessage("en-US", "MANIFEST_TOO_LARGE", "fb", { total: 1_572_864, limit: 1_048_576 })).toBe(
      "This skill is 1.5 MiB, exceeding the 1 MiB limit. Please trim the skill contents and try again.",
    );
  });

  it("adds the moderation details once each, in full-width parentheses in zh-CN", () => {
    const details = { labels: ["political", "political_x1"], files: ["metadata", "a.md"] };
    expect(serverErrorMessage("zh-CN", "MODERATION_REJECTED", "fb", details)).toBe(
      "内容未通过合规审核，无法发布或分享（疑似涉政内容 / 技能元数据 等 2 个文件）",
    );
    expect(serverErrorMessage("en-US", "MODERATION_REJECTED", "fb", { labels: ["odd_label"], files: ["a", "b", "c"] })).toBe(
      "Content failed compliance review and cannot be published or shared (odd_label / a and 2 more files)",
    );
  });

  it("lists the files of disallowed extensions", () => {
    expect(serverErrorMessage("ko-KR", "MANIFEST_DISALLOWED_EXTENSIONS", "fb", { files: ["x.zip", "y.bin"] })).toMatch(
      / \(x\.zip 외 1개 파일\)$/,
    );
  });

  it("falls back for no code or an unknown one, but not for a known one", () => {
    expect(serverErrorMessage("zh-CN", undefined, "fb")).toBe("fb");
    expect(serverErrorMessage("zh-CN", "SOMETHING_ELSE", "fb")).toBe("fb");
    expect(serverErrorMessage("zh-CN", "WORKSPACE_NOT_VISIBLE", "cloud says no")).toBe("该空间你已没有权限，或已被删除");
  });

  it.each([
    ["en-US", "The cloud service could not complete the request. Try again later."],
    ["ja-JP", "クラウドサービスがリクエストを完了できませんでした。しばらくしてから再試行してください。"],
    ["ko-KR", "클라우드 서비스가 요청을 완료하지 못했습니다. 잠시 후 다시 시도하세요."],
  ] as const)("gives %s readers their own words, not the service's Chinese, for a code without a text", (locale, text) => {
    expect(serverErrorMessage(locale, "SOMETHING_ELSE", "服务端的新错误")).toBe(text);
    expect(serverErrorMessage(locale, undefined, "服务端的新错误")).toBe(text);
    expect(serverErrorMessage(locale, "WORKSPACE_NOT_VISIBLE", "服务端的新错误")).not.toBe(text);
  });

  it.each([
    ["INVALID_CODE", "验证码错误", "The verification code is wrong or has expired."],
    ["INVALID_INVITE_CODE", "邀请码无效", "The invitation code is invalid or has expired."],
    ["INVALID_REFRESH_TOKEN", "登录已失效", "Your sign-in has expired. Please sign in again."],
    ["FORBIDDEN", "没有权限", "You do not have permission to do this."],
  ])("a known code %s keeps the service's message for a Chinese reader and is told in the reader's language otherwise", (code, service, english) => {
    expect(serverErrorMessage("zh-CN", code, service)).toBe(service);
    expect(serverErrorMessage("en-US", code, service)).toBe(english);
    for (const locale of ["ja-JP", "ko-KR"] as const) {
      const text = serverErrorMessage(locale, code, service);
      expect(text).not.toBe(service);
      expect(text).not.toBe(english);
    }
  });
});
