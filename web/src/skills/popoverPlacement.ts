// Where a menu or popover opened from a trigger goes, in window coordinates.

export const POPOVER_OFFSET = 4;
export const POPOVER_BOTTOM_MARGIN = 8;

export interface TriggerRect {
  top: number;
  bottom: number;
  left: number;
  right: number;
}

// 4 px below the trigger, or 4 px above it when its bottom would come closer
// than 8 px to the window's bottom; aligned with the trigger's right edge, or
// with its left edge when that would cross the window's left edge.
export function placePopover(
  trigger: TriggerRect,
  size: { width: number; height: number },
  viewport: { width: number; height: number },
): { top: number; left: number; above: boolean } {
  const below = trigger.bottom + POPOVER_OFFSET;
  const above = below + size.height > viewport.height - POPOVER_BOTTOM_MARGIN;
  const top = above ? trigger.top - POPOVER_OFFSET - size.height : below;
  const rightAligned = trigger.right - size.width;
  const left = rightAligned < 0 ? trigger.left : rightAligned;
  return { top, left, above };
}
