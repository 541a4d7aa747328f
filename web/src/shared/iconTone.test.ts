import { describe, expect, it } from "vitest";

import { shownTone, skillIconTone, skillInitial } from "./iconTone";

describe("skill icon placeholder", () => {
  it.each([
    ["", "?"],
    ["   ", "?"],
    ["  pdf tools", "P"],
    ["数据清洗", "数"],
    ["👨‍👩‍👧 family", "👨‍👩‍👧"],
    ["🇨🇳 flag", "🇨🇳"],
    ["e\u0301clair", "E\u0301"],
    ["1\ufe0f\u20e3 keycap", "1\ufe0f\u20e3"],
  ])("the glyph of %j is %j", (name, glyph) => {
    expect(skillInitial(name)).toBe(glyph);
  });

  it("derives tones with 32-bit FNV-1a and shows odd values as tone 1", () => {
    expect(skillIconTone("")).toBe(2);
    expect(skillIconTone("a")).toBe((0xe40c292c % 12) + 1);
    expect([0, 13, 2.5, null, "3"].map(shownTone)).toEqual([1, 1, 1, 1, 1]);
    expect(shownTone(12)).toBe(12);
  });
});
