import { describe, expect, it } from "vitest";

import { compareNameKeys, nameKeyOf } from "./nameOrder";

const collator = new Intl.Collator("zh-CN");
const sign = (n: number) => Math.sign(n);

describe("compareNameKeys", () => {
  it.each([
    ["World Skill 2", "World Skill 10"],
    ["apple", "Banana"],
    ["Apple", "apple"],
    ["pdf", "pdf"],
    ["pdf-tools", "pdf tools"],
    ["pdf-tools", "pdf_tools"],
    ["a-b", "ab"],
    ["", "a"],
    ["0day", "zebra"],
    ["Zeta", "阿"],
    ["张", "北"],
    ["Café", "cafe"],
    ["x1", "X1"],
  ])("orders %j against %j as the collator does", (a, b) => {
    expect(sign(compareNameKeys(nameKeyOf(a), nameKeyOf(b)))).toBe(sign(collator.compare(a, b)));
    expect(sign(compareNameKeys(nameKeyOf(b), nameKeyOf(a)))).toBe(sign(collator.compare(b, a)));
  });

  it("sorts many plain and other names as the collator does", () => {
    const letters = "aAbZz09 -_é北";
    let seed = 7;
    const next = () => (seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648;
    const names = Array.from({ length: 3000 }, () =>
      Array.from({ length: Math.floor(next() * 7) }, () => letters[Math.floor(next() * letters.length)]).join(""),
    );
    const byCollator = [...names].sort((a, b) => collator.compare(a, b));
    const byKeys = names
      .map(nameKeyOf)
      .sort(compareNameKeys)
      .map((key) => key.name);
    expect(byKeys).toEqual(byCollator);
  });
});
