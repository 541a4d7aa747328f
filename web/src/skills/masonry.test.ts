import { describe, expect, it } from "vitest";

import { cardsInBand, masonryColumnCount, masonryHeight, placeCards } from "./masonry";

describe("masonry columns", () => {
  it.each([
    [540, 2],
    [527, 1],
    [528, 2],
    [0, 1],
    [1100, 4],
  ])("a container %i px wide holds %i columns", (width, columns) => {
    expect(masonryColumnCount(width)).toBe(columns);
  });

  it("uses one column for one card whatever the width", () => {
    expect(placeCards([1], 4).columns).toBe(1);
    expect(placeCards([], 4).columns).toBe(1);
  });

  it("puts each card in the lightest column, the leftmost on a tie", () => {
    const { slots, units } = placeCards([2, 1, 1, 1], 2);
    expect(slots.map((slot) => [slot.column, slot.unit])).toEqual([
      [0, 0],
      [1, 0],
      [1, 1],
      [0, 2],
    ]);
    expect(units).toBe(3);
    expect(masonryHeight({ columns: 2, slots, units }, 100)).toBe(3 * 108 - 8);
  });

  it("finds the cards overlapping a band of the masonry", () => {
    // Two columns of one-unit cards 100 px tall: rows start at 0, 108, 216, ...
    const layout = placeCards(new Array(10).fill(1), 2);
    expect(cardsInBand(layout, 100, 0, 108)).toEqual([0, 1]);
    expect(cardsInBand(layout, 100, 150, 300)).toEqual([2, 3, 4, 5]);
  });
});
