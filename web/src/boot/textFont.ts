// The text font's faces: several hundred @font-face rules, one per weight
// and character range. Their stylesheet is part of the page's own, linked
// from the page's head, so it is fetched and parsed while the interface's
// script loads. The main window is shown only once the faces its first
// screen needs have arrived (textFontShown), so its first frame already
// paints in the text font.
const FAMILY = "MiSans";
export const TEXT_FONT_MARK = "tarnix:text-font-ready";

// The longest the window waits for the faces: a font that cannot load never
// keeps it hidden.
export const TEXT_FONT_WAIT_MS = 1500;

// The characters under `root` by the font weight they are drawn in.
function textByWeight(root: Node): Map<string, string> {
  const sets = new Map<string, Set<string>>();
  const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const text = node.textContent ?? "";
    const parent = node.parentElement;
    if (!parent || text.trim() === "") continue;
    const weight = getComputedStyle(parent).fontWeight || "400";
    let set = sets.get(weight);
    if (!set) sets.set(weight, (set = new Set()));
    for (const char of text) if (char.trim() !== "") set.add(char);
  }
  return new Map([...sets].map(([weight, set]) => [weight, [...set].join("")]));
}

// Resolves once the faces for the text now under `root` (each weight in
// use, only the character ranges its text needs) have loaded, or after
// `limitMs`, whichever comes first. Never rejects. Without a font loading
// interface it resolves at once.
export function textFontShown(root: Node = document.body, limitMs = TEXT_FONT_WAIT_MS): Promise<void> {
  const fonts = typeof document !== "undefined" ? document.fonts : undefined;
  if (!fonts || typeof fonts.load !== "function") return Promise.resolve();
  const ready = (async () => {
    const loads = [...textByWeight(root)].map(([weight, text]) => fonts.load(`${weight} 16px ${FAMILY}`, text));
    await Promise.all(loads);
    // The moment, on the page's own timeline, for whoever measures start-up.
    performance.mark?.(TEXT_FONT_MARK);
  })();
  let timer: ReturnType<typeof setTimeout> | undefined;
  const limit = new Promise<void>((resolve) => (timer = setTimeout(resolve, limitMs)));
  return Promise.race([ready.catch(() => undefined), limit]).finally(() => clearTimeout(timer));
}
