// Icon tones (1 to 12) and the letter shown in place of a missing icon.

// 32-bit FNV-1a over the UTF-16 code units, as a tone 1 to 12. The backend
// derives library tones with the same rule.
export function skillIconTone(text: string): number {
  let hash = 2166136261;
  for (let i = 0; i < text.length; i += 1) {
    hash ^= text.charCodeAt(i);
    hash = Math.imul(hash, 16777619) >>> 0;
  }
  return (hash % 12) + 1;
}

// The tone as shown: an integer 1 to 12 as given, anything else 1.
export function shownTone(tone: unknown): number {
  return typeof tone === "number" && Number.isInteger(tone) && tone >= 1 && tone <= 12 ? tone : 1;
}

const segmenter =
  typeof Intl !== "undefined" && "Segmenter" in Intl ? new Intl.Segmenter(undefined, { granularity: "grapheme" }) : null;

// The first grapheme of the trimmed name in upper case, "?" for an empty name.
export function skillInitial(name: string, locale?: string): string {
  const trimmed = name.trim();
  if (!trimmed) return "?";
  const first = segmenter
    ? (segmenter.segment(trimmed)[Symbol.iterator]().next().value?.segment ?? "")
    : (Array.from(trimmed)[0] ?? "");
  let upper = first;
  try {
    upper = first.toLocaleUpperCase(locale);
  } catch {
    upper = first.toUpperCase();
  }
  return upper || "?";
}

// A tone from the first of the texts that is not empty.
export function derivedTone(...texts: (string | null | undefined)[]): number {
  const text = texts.find((value) => typeof value === "string" && value !== "");
  return skillIconTone(text ?? "");
}
