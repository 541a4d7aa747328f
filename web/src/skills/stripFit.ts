// How many chips of the installed-targets strip fit beside its label, its
// overflow button and its add button.

export const STRIP_GAP = 8;

export interface StripWidths {
  strip: number | null;
  // null when the label is not shown.
  label: number | null;
  chips: readonly (number | null)[];
  overflow: number | null;
  add: number | null;
}

const known = (value: number | null | undefined): value is number =>
  typeof value === "number" && Number.isFinite(value) && value > 0;

// The largest n for which the label, the first n chips, the overflow button
// (when some chips are left out) and the add button, 8 px apart, fit in the
// strip; every chip while the strip or any part is not yet measured.
export function fittingChipCount({ strip, label, chips, overflow, add }: StripWidths): number {
  const total = chips.length;
  if (!known(strip) || !known(add) || chips.some((width) => !known(width))) return total;
  if (label !== null && !known(label)) return total;
  if (total > 0 && !known(overflow)) return total;
  for (let n = total; n >= 0; n -= 1) {
    const parts = [...(label !== null ? [label] : []), ...(chips.slice(0, n) as number[])];
    if (n < total) parts.push(overflow as number);
    parts.push(add);
    const width = parts.reduce((sum, part) => sum + part, 0) + STRIP_GAP * (parts.length - 1);
    if (width <= strip) return n;
  }
  return 0;
}
