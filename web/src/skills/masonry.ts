// Column arithmetic of the skill card masonry. Cards have a fixed height per
// weight (a cover card is two icon cards tall, gap included), so the place
// of every card follows from the weights alone and the grid can render only
// the cards near the viewport without measuring any of them.

export const CARD_COLUMN_WIDTH = 260;
export const COLUMN_GAP = 8;

// Columns that fit in a container of inner width `width`; at least one.
export function masonryColumnCount(width: number): number {
  if (!Number.isFinite(width) || width <= 0) return 1;
  return Math.max(1, Math.floor((width + COLUMN_GAP) / (CARD_COLUMN_WIDTH + COLUMN_GAP)));
}

export interface MasonrySlot {
  column: number;
  // Offset from the top of the column, in weight units (one unit is one
  // icon card plus one gap).
  unit: number;
  weight: number;
}

export interface MasonryLayout {
  columns: number;
  slots: MasonrySlot[];
  // The tallest column, in weight units.
  units: number;
}

// Places the cards in order: each goes to the column with the smallest sum of
// weights so far (the leftmost on a tie) and adds its weight there. Uses no
// more columns than there are cards.
export function placeCards(weights: readonly number[], availableColumns: number): MasonryLayout {
  const columns = Math.max(1, Math.min(Math.floor(availableColumns) || 1, Math.max(weights.length, 1)));
  const sums = new Array<number>(columns).fill(0);
  const slots: MasonrySlot[] = new Array(weights.length);
  for (let i = 0; i < weights.length; i += 1) {
    const weight = weights[i] > 0 ? weights[i] : 1;
    let column = 0;
    for (let c = 1; c < columns; c += 1) if (sums[c] < sums[column]) column = c;
    slots[i] = { column, unit: sums[column], weight };
    sums[column] += weight;
  }
  return { columns, slots, units: Math.max(0, ...sums) };
}

// Pixel height of a card of `weight` units whose one-unit card is `unitHeight` tall.
export function slotHeight(weight: number, unitHeight: number): number {
  return weight * unitHeight + (weight - 1) * COLUMN_GAP;
}

// Pixel height of the whole masonry.
export function masonryHeight(layout: MasonryLayout, unitHeight: number): number {
  return layout.units === 0 ? 0 : layout.units * (unitHeight + COLUMN_GAP) - COLUMN_GAP;
}

// The indices of the cards that overlap the band [from, to) of the
// masonry's own coordinates, in card order.
export function cardsInBand(layout: MasonryLayout, unitHeight: number, from: number, to: number): number[] {
  const step = unitHeight + COLUMN_GAP;
  const visible: number[] = [];
  layout.slots.forEach((slot, index) => {
    const top = slot.unit * step;
    const bottom = top + slotHeight(slot.weight, unitHeight);
    if (bottom > from && top < to) visible.push(index);
  });
  return visible;
}
