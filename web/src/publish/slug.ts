// Slugs of new cloud skills: the seed a name (or a SKILL.md's own slug)
// gives, the first free slug of a space, and the empty skill an interrupted
// upload left behind.

import type { CloudSkill } from "../cloud/records";

const RESERVED_DEVICE_NAMES = new Set([
  "con",
  "prn",
  "aux",
  "nul",
  ...Array.from({ length: 10 }, (_, i) => `com${i}`),
  ...Array.from({ length: 10 }, (_, i) => `lpt${i}`),
]);

function slugify(text: string, keep: RegExp): string {
  const lowered = text.normalize("NFKD").toLocaleLowerCase("en-US");
  let out = "";
  let gap = false;
  for (const char of lowered) {
    if (keep.test(char)) {
      if (gap) out += "-";
      gap = false;
      out += char;
    } else {
      gap = true;
    }
  }
  if (gap) out += "-";
  return out.replace(/^[.-]+|[.-]+$/g, "");
}

// The slug of a text: dots and underscores kept, unless the part before the
// first dot is a reserved device name (then only letters and digits).
export function slugifyName(text: string): string {
  const slug = slugify(text, /^[a-z0-9._]$/);
  const head = slug.split(".")[0];
  return RESERVED_DEVICE_NAMES.has(head) ? slugify(text, /^[a-z0-9]$/) : slug;
}

export function deriveSlugSeed(name: string, contentHash: string): string {
  return `${slugifyName(name) || "skill"}-${contentHash.slice(0, 8)}`;
}

// The seed of an upload: the SKILL.md's own slug under the same rules as a
// name, else the seed derived from the name and the content hash.
// A slug that is itself a reserved device name is no slug of its own.
export function slugSeedOf(frontMatterSlug: string | undefined, name: string, contentHash: string): string {
  const own = frontMatterSlug === undefined ? "" : slugifyName(frontMatterSlug);
  return own !== "" && !RESERVED_DEVICE_NAMES.has(own) ? own : deriveSlugSeed(name, contentHash);
}

export function nextFreeSlug(seed: string, contentHash: string, skills: readonly Pick<CloudSkill, "slug">[]): string {
  const taken = new Set(skills.map((skill) => skill.slug));
  if (!taken.has(seed)) return seed;
  const suffix = contentHash.slice(0, 8) || "new";
  const base = seed.endsWith(`-${suffix}`) ? seed : `${seed}-${suffix}`;
  if (!taken.has(base)) return base;
  for (let n = 2; ; n += 1) {
    const candidate = `${base}-${n}`;
    if (!taken.has(candidate)) return candidate;
  }
}

const PLACEHOLDER_REMAINDER = /^(?:[0-9a-f]{8}|new(?:-\d+)*|\d+(?:-\d+)*)$/i;

// An active skill without a version whose slug is the seed or the seed with
// a suffix an earlier upload of it would have chosen; the shortest first.
export function findPlaceholderSkill<T extends Pick<CloudSkill, "slug" | "lifecycleStatus" | "latestVersionId">>(
  skills: readonly T[],
  seed: string,
): T | undefined {
  const matches = skills.filter((skill) => {
    if (skill.lifecycleStatus !== "active" || skill.latestVersionId !== null) return false;
    if (skill.slug === seed) return true;
    return skill.slug.startsWith(`${seed}-`) && PLACEHOLDER_REMAINDER.test(skill.slug.slice(seed.length + 1));
  });
  matches.sort((a, b) => a.slug.length - b.slug.length || a.slug.localeCompare(b.slug));
  return matches[0];
}
