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

let segmenter: Intl.Segmenter | null | undefined;

// Marks that join the character before them into one grapheme: combining
// marks, zero-width (non-)joiners and variation selectors.
const JOINING: readonly (readonly [number, number])[] = [
  [0x0300, 0x036f],
  [0x1ab0, 0x1aff],
  [0x1dc0, 0x1dff],
  [0x200c, 0x200d],
  [0x20d0, 0x20ff],
  [0xfe00, 0xfe0f],
  [0xfe20, 0xfe2f],
];
const joins = (code: number) => JOINING.some(([from, to]) => code >= from && code <= to);

function firstGrapheme(text: string): string {
  // Most names start with a Latin or CJK character standing alone; only the
  // others need the (slow to build and to run) grapheme segmentation.
  const code = text.charCodeAt(0);
  const simple = code < 0x300 || (code >= 0x3000 && code < 0xa000) || (code >= 0xac00 && code < 0xd800);
  if (simple && !(text.length > 1 && joins(text.charCodeAt(1)))) return text[0];
  if (segmenter === undefined) {
    segmenter =
      typeof Intl !== "undefined" && "Segmenter" in Intl ? new Intl.Segmenter(undefined, { granularity: "grapheme" }) : null;
  }
  if (segmenter) return segmenter.segment(text)[Symbol.iterator]().next().value?.segment ?? "";
  return Array.from(text)[0] ?? "";
}

// The first grapheme of the trimmed name in upper case, "?" for an empty name.
export function skillInitial(name: string, locale?: string): string {
  const trimmed = name.trim();
  if (!trimmed) return "?";
  const first = firstGrapheme(trimmed);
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
