// Small secondary texts stay readable: the colour each one is drawn in,
// against the surfaces it sits on, in both themes, reaches the WCAG AA
// contrast for normal text (4.5:1). Colours are read from the style sheets
// themselves: the element's `color` and each surface's `background`, with
// the tokens resolved in the theme's block of tokens.css.
import { readFileSync } from "node:fs";

import { describe, expect, it } from "vitest";

// The test runner hands style sheets to modules empty; they are read as files.
const sheet = (relative: string) => readFileSync(new URL(relative, import.meta.url), "utf8");
const sidebarCss = sheet("../app/sidebar.css");
const deviceCss = sheet("../device/deviceSkills.css");
const shellCss = sheet("../app/app.css");
const skillsCss = sheet("../skills/skills.css");
const tokensCss = sheet("./tokens.css");

type Theme = "light" | "dark";
type Rgba = [number, number, number, number];

function block(css: string, selector: string): string {
  const escaped = selector.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
  const match = new RegExp(`(?:^|\\n|,\\s*)${escaped}\\s*(?:,[^{]*)?\\{([^}]*)\\}`).exec(css);
  if (!match) throw new Error(`no rule for ${selector}`);
  return match[1];
}

function declarations(body: string): Map<string, string> {
  const out = new Map<string, string>();
  for (const part of body.split(";")) {
    const colon = part.indexOf(":");
    if (colon > 0) out.set(part.slice(0, colon).trim(), part.slice(colon + 1).trim());
  }
  return out;
}

const rootTokens = declarations(block(tokensCss, ":root"));
const themeTokens: Record<Theme, Map<string, string>> = {
  light: new Map([...rootTokens, ...declarations(block(tokensCss, ".tarnix-light"))]),
  dark: new Map([...rootTokens, ...declarations(block(tokensCss, ".tarnix-dark"))]),
};

function resolve(value: string, theme: Theme): string {
  const reference = /^var\((--[\w-]+)\)$/.exec(value.trim());
  if (!reference) return value.trim();
  const next = themeTokens[theme].get(reference[1]);
  if (next === undefined) throw new Error(`unknown token ${reference[1]}`);
  return resolve(next, theme);
}

function parseHex(value: string): Rgba {
  const hex = /^#([0-9a-f]{6})([0-9a-f]{2})?$/i.exec(value);
  if (!hex) throw new Error(`not a colour: ${value}`);
  const n = parseInt(hex[1], 16);
  return [(n >> 16) & 255, (n >> 8) & 255, n & 255, hex[2] ? parseInt(hex[2], 16) / 255 : 1];
}

function over(top: Rgba, below: Rgba): Rgba {
  const a = top[3];
  return [0, 1, 2].map((i) => top[i] * a + below[i] * (1 - a)).concat(1) as Rgba;
}

function luminance([r, g, b]: Rgba): number {
  const channel = (c: number) => {
    const s = c / 255;
    return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
  };
  return 0.2126 * channel(r) + 0.7152 * channel(g) + 0.0722 * channel(b);
}

function ratio(a: Rgba, b: Rgba): number {
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
}

function colourOf(css: string, selector: string, property: string, theme: Theme): Rgba {
  const value = declarations(block(css, selector)).get(property);
  if (value === undefined) throw new Error(`${selector} sets no ${property}`);
  return parseHex(resolve(value, theme));
}

// Each text, with the surfaces below it from the bottom up (the window's
// layout first); a surface given as a token is a state's background.
const surfaces = {
  layout: [shellCss, ".layout"],
  content: [shellCss, ".main__surface"],
  card: [skillsCss, ".skill-card"],
  installCard: [skillsCss, ".skill-install-card"],
  activeEntry: [sidebarCss, ".sidebar__entry--active"],
} as const;
type Surface = keyof typeof surfaces | `token:${string}`;

const CASES: { text: [string, string]; on: Surface[][] }[] = [
  { text: [skillsCss, ".skill-card__description"], on: [["layout", "content", "card"]] },
  { text: [skillsCss, ".skill-install-card__description"], on: [["layout", "content", "installCard"]] },
  { text: [deviceCss, ".device-skills__notice"], on: [["layout", "content"]] },
  {
    text: [sidebarCss, ".sidebar__entry-count"],
    on: [["layout"], ["layout", "token:--tarnix-color-item-hover"], ["layout", "activeEntry"]],
  },
];

function background(stack: Surface[], theme: Theme): Rgba {
  let below: Rgba = [255, 255, 255, 1];
  for (const surface of stack) {
    const colour = surface.startsWith("token:")
      ? parseHex(resolve(`var(${surface.slice(6)})`, theme))
      : colourOf(surfaces[surface as keyof typeof surfaces][0], surfaces[surface as keyof typeof surfaces][1], "background", theme);
    below = over(colour, below);
  }
  return below;
}

describe("contrast of small secondary texts", () => {
  for (const theme of ["light", "dark"] as const) {
    for (const { text, on } of CASES) {
      for (const stack of on) {
        it(`${text[1]} on ${stack.join(" > ")} (${theme}) reaches 4.5:1`, () => {
          const colour = over(colourOf(text[0], text[1], "color", theme), background(stack, theme));
          expect(ratio(colour, background(stack, theme))).toBeGreaterThanOrEqual(4.5);
        });
      }
    }
  }

  it("measures the known pairs as WCAG does", () => {
    expect(ratio(parseHex("#000000"), parseHex("#ffffff"))).toBeCloseTo(21, 5);
    expect(ratio(parseHex("#7a8399"), parseHex("#ffffff"))).toBeCloseTo(3.8, 1);
    expect(ratio(parseHex("#737373"), parseHex("#242424"))).toBeCloseTo(3.3, 1);
  });
});
