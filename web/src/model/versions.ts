// Application version texts: MAJOR.MINOR.PATCH with an optional leading "v",
// an optional "-" prerelease and an optional "+" build part, ordered by
// Semantic Versioning 2.0.0 precedence.

const IDENTIFIERS = "[0-9A-Za-z-]+(?:\\.[0-9A-Za-z-]+)*";
const VERSION = new RegExp(`^v?(\\d+)\\.(\\d+)\\.(\\d+)(?:-(${IDENTIFIERS}))?(?:\\+${IDENTIFIERS})?$`);

interface Parsed {
  core: [string, string, string];
  prerelease: string[];
}

const withoutLeadingZeros = (digits: string) => digits.replace(/^0+(?=\d)/, "");

function parse(text: string): Parsed | null {
  const match = VERSION.exec(text.trim());
  if (!match) return null;
  return {
    core: [withoutLeadingZeros(match[1]), withoutLeadingZeros(match[2]), withoutLeadingZeros(match[3])],
    prerelease: match[4] === undefined ? [] : match[4].split("."),
  };
}

// The normalised form of a valid version (numbers without leading zeros, the
// "v" and the build part dropped), or null for an invalid one.
export function normalizeVersion(text: string): string | null {
  const parsed = parse(text);
  if (!parsed) return null;
  const core = parsed.core.join(".");
  return parsed.prerelease.length > 0 ? `${core}-${parsed.prerelease.join(".")}` : core;
}

const sign = (n: number) => (n > 0 ? 1 : n < 0 ? -1 : 0);

// Decimal digit texts without leading zeros, compared as numbers of any size.
function compareNumbers(a: string, b: string): number {
  if (a.length !== b.length) return sign(a.length - b.length);
  return a === b ? 0 : a < b ? -1 : 1;
}

const NUMERIC = /^\d+$/;

function compareIdentifiers(a: string, b: string): number {
  const aNumeric = NUMERIC.test(a);
  const bNumeric = NUMERIC.test(b);
  if (aNumeric && bNumeric) return compareNumbers(withoutLeadingZeros(a), withoutLeadingZeros(b));
  if (aNumeric !== bNumeric) return aNumeric ? -1 : 1;
  return a === b ? 0 : a < b ? -1 : 1;
}

// 1, 0 or -1 as `a` is above, equal to or below `b`; an invalid version
// counts as 0.0.0 without prerelease.
export function compareVersions(a: string, b: string): number {
  const left = parse(a) ?? { core: ["0", "0", "0"], prerelease: [] };
  const right = parse(b) ?? { core: ["0", "0", "0"], prerelease: [] };
  for (let i = 0; i < 3; i++) {
    const order = compareNumbers(left.core[i], right.core[i]);
    if (order !== 0) return order;
  }
  if (left.prerelease.length === 0 || right.prerelease.length === 0) {
    // A version without a prerelease ranks above one with; two without are equal.
    return sign(right.prerelease.length - left.prerelease.length);
  }
  for (let i = 0; i < Math.min(left.prerelease.length, right.prerelease.length); i++) {
    const order = compareIdentifiers(left.prerelease[i], right.prerelease[i]);
    if (order !== 0) return order;
  }
  return sign(left.prerelease.length - right.prerelease.length);
}
