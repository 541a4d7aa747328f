// A 2D canvas context that records what is drawn: each call with the fill
// colour, font and text alignment in force at the time. The test page has
// no canvas of its own.

export interface CanvasCall {
  op: string;
  args: unknown[];
  fillStyle: unknown;
  font: unknown;
  textAlign: unknown;
  textBaseline: unknown;
}

export function canvasRecorder(): { ctx: CanvasRenderingContext2D; calls: CanvasCall[] } {
  const calls: CanvasCall[] = [];
  const state: Record<string | symbol, unknown> = {};
  const gradient = { addColorStop: () => undefined };
  const ctx = new Proxy(state, {
    get(target, prop) {
      if (prop in target) return target[prop];
      if (prop === "createLinearGradient" || prop === "createRadialGradient") return () => gradient;
      if (typeof prop === "symbol" || prop === "then") return undefined;
      return (...args: unknown[]) => {
        calls.push({ op: prop, args, fillStyle: target.fillStyle, font: target.font, textAlign: target.textAlign, textBaseline: target.textBaseline });
      };
    },
    set(target, prop, value) {
      target[prop] = value;
      return true;
    },
  });
  return { ctx: ctx as unknown as CanvasRenderingContext2D, calls };
}
