// Version texts of the application as the update checks and the
// announcements compare them: MAJOR.MINOR.PATCH with an optional "v", an
// optional prerelease and an optional build part (which is ignored).

const IDENTS = "[0-9A-Za-z-]+(?:\\.[0-9A-Za-z-]+)*";
const VERSION = new RegExp(`^v?(\\d+)\\.(\\d+)\\.(\\d+)(?:-(${IDENTS}))?(?:\\+(${IDENTS}))?$`);

interface Parsed {
  core: [bigint, bigint, bigint];
  prerelease: string[];
}

function parse(text: string): Parsed | null {
  const match = VERSION.exec(text.trim());
  if (!match) return null;
  return {
    core: [BigInt(match[1]), BigInt(match[2]), BigInt(match[3])],
    prerelease: match[4] ? match[4].split(".") : [],
  };
}

// MAJOR.MINOR.PATCH without leading zeros, then "-" and the prerelease when
// there is one; undefined for an invalid version.
export function normalizeVersion(text: string): string | undefined {
  const parsed = parse(text);
  if (!parsed) return undefined;
  const core = parsed.core.map(String).join(".");
  return parsed.prerelease.length > 0 ? `${core}-${parsed.prerelease.join(".")}` : core;
}

const NUMERIC = /^\d+$/;

function compareIdentifiers(a: string, b: string): number {
  const an = NUMERIC.test(a);
  const bn = NUMERIC.test(b);
  if (an && bn) {
    const x = BigInt(a);
    const y = BigInt(b);
    return x === y ? 0 : x > y ? 1 : -1;
  }
  if (an) return -1;
  if (bn) return 1;
  return a === b ? 0 : a > b ? 1 : -1;
}

// 1, 0 or -1 by Semantic Versioning precedence; an invalid version counts
// as 0.0.0.
export function compareVersions(a: string, b: string): number {
  const x = parse(a) ?? { core: [0n, 0n, 0n], prerelease: [] };
  const y = parse(b) ?? { core: [0n, 0n, 0n], prerelease: [] };
  for (let i = 0; i < 3; i++) {
    if (x.core[i] !== y.core[i]) return x.core[i] > y.core[i] ? 1 : -1;
  }
  if (x.prerelease.length === 0 && y.prerelease.length === 0) return 0;
  if (x.prerelease.length === 0) return 1;
  if (y.prerelease.length === 0) return -1;
  for (let i = 0; ; i++) {
    if (i >= x.prerelease.length || i >= y.prerelease.length) {
      return x.prerelease.length === y.prerelease.length ? 0 : i >= x.prerelease.length ? -1 : 1;
    }
    const order = compareIdentifiers(x.prerelease[i], y.prerelease[i]);
    if (order !== 0) return order;
  }
}
