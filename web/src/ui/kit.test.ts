import { describe, expect, it } from "vitest";

import { thumbGeometry } from "./overlayScrollbar";
import { nextEnabled } from "./DropdownSelect";
import { nextCollapseState, type CollapseState } from "./ScrollCollapse";
import { placeTooltip } from "./Tooltip";

const viewport = { width: 1000, height: 700 };
const size = { width: 100, height: 30 };

describe("tooltip placement", () => {
  it("uses the requested side when it fits", () => {
    const p = placeTooltip({ top: 300, left: 400, width: 40, height: 20 }, size, "top", viewport);
    expect(p).toEqual({ side: "top", top: 300 - 8 - 30, left: 370, arrow: 50 });
  });

  it("opens below a control at the top edge when asked for the top", () => {
    const p = placeTooltip({ top: 4, left: 400, width: 40, height: 20 }, size, "top", viewport);
    expect(p.side).toBe("bottom");
    expect(p.top).toBe(32);
  });

  it("keeps inside the window and its arrow on the control", () => {
    const p = placeTooltip({ top: 300, left: 0, width: 20, height: 20 }, size, "bottom", viewport);
    expect(p.left).toBe(8);
    expect(p.arrow).toBe(16);
  });
});

describe("select keys", () => {
  it("skip disabled options, wrapping around", () => {
    const options = [{ disabled: true }, {}, { disabled: true }, {}];
    expect(nextEnabled(options, 1, 1)).toBe(3);
    expect(nextEnabled(options, 3, 1)).toBe(1);
    expect(nextEnabled(options, 1, -1)).toBe(3);
  });

  it("find nothing when every option is disabled", () => {
    expect(nextEnabled([{ disabled: true }, { disabled: true }], -1, 1)).toBe(-1);
  });
});

describe("collapsing header", () => {
  const run = (positions: number[], max = 1000) =>
    positions.reduce<CollapseState[]>(
      (states, position) => [...states, nextCollapseState(states[states.length - 1], position, max)],
      [{ collapsed: false, reference: 0 }],
    ).slice(1).map((s) => s.collapsed);

  it("collapses after 8 px down and expands after 8 px up; small moves change nothing", () => {
    expect(run([7, 15, 10, 7, 0])).toEqual([false, true, true, false, false]);
  });

  it("stays collapsed through the bounce at the end and past it", () => {
    expect(run([100, 1000, 1005, 999.5], 1000)).toEqual([true, true, true, true]);
  });

  it("is always expanded near the top", () => {
    expect(run([50, 3])).toEqual([true, false]);
  });
});

describe("overlay scrollbar thumb", () => {
  it("has no thumb when the content does not overflow or there is no track", () => {
    expect(thumbGeometry(500, 500, 0, 500)).toBeNull();
    expect(thumbGeometry(500, 400, 0, 500)).toBeNull();
    expect(thumbGeometry(500, 1000, 0, 0)).toBeNull();
  });

  it("is never shorter than 28 px and ends at the track's end", () => {
    expect(thumbGeometry(500, 1_000_000, 999_500, 500)).toEqual({ height: 28, offset: 472 });
    expect(thumbGeometry(400, 800, 200, 400)).toEqual({ height: 200, offset: 100 });
  });
});
