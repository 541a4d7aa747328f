import { describe, expect, it } from "vitest";

import { isValidTagSelection, primaryTagOf, PRIMARY_TAGS, secondaryTagsOf, TAG_VOCABULARY, tagLabel } from "./tagVocabulary";

describe("tag vocabulary", () => {
  it("holds 12 primaries at every ninth place, each followed by its 8 secondary tags", () => {
    expect(TAG_VOCABULARY).toHaveLength(108);
    expect(PRIMARY_TAGS.map((entry) => entry.sortOrder)).toEqual([0, 9, 18, 27, 36, 45, 54, 63, 72, 81, 90, 99]);
    expect(new Set(TAG_VOCABULARY.map((entry) => entry.slug)).size).toBe(108);
    expect(secondaryTagsOf("development").map((entry) => entry.slug).slice(0, 3)).toEqual(["code-generation", "code-review", "bug-fix"]);
    for (const primary of PRIMARY_TAGS) expect(secondaryTagsOf(primary.slug)).toHaveLength(8);
  });

  it.each([
    ["ai-agent", "zh-CN", "AI Agent"],
    ["data-analysis", "zh-CN", "数据分析"],
    ["data-analysis", "en-US", "Data Analysis"],
    ["ai-agent", "ja-JP", "AI Agent"],
    ["data-analysis", "ja-JP", "Data Analysis"],
    ["code-review", "ko-KR", "Code Review"],
    ["not-a-tag", "zh-CN", "not-a-tag"],
  ] as const)("labels %s in %s as %s", (slug, locale, label) => {
    expect(tagLabel(slug, locale)).toBe(label);
  });

  it("finds the primary tag of a list", () => {
    expect(primaryTagOf(["code-review", "development", "education"])).toBe("development");
    expect(primaryTagOf(["code-review", "unknown"])).toBeNull();
  });

  it.each([
    [[], true],
    [["development", "code-review", "bug-fix"], true],
    [["development", "code-review", "bug-fix", "test-generation"], true],
    [["development", "code-review", "bug-fix", "test-generation", "frontend-dev"], false],
    [["code-review"], false],
    [["development", "code-review", "code-review"], false],
    [["development", "not-a-tag"], false],
    [["development", "learning-tutor"], false],
    [["development", "education"], false],
  ])("%j is valid: %s", (tags, valid) => {
    expect(isValidTagSelection(tags)).toBe(valid);
  });
});
