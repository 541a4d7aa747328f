// Hooks the end-to-end suite reads. They are off unless local storage holds
// "tarnix.e2e-hooks" = "1" when the page loads (the suite sets it and
// reloads), so a normal window pays one branch per call.

// One bridge call as window.__tarnixBridgeCalls keeps it: times are
// performance.now() values; `args` is a JSON copy (null for a byte body).
export interface BridgeCallRecord {
  name: string;
  args: unknown;
  startedAt: number;
  settledAt?: number;
  ok?: boolean;
  error?: string;
}

declare global {
  interface Window {
    __tarnixRenderCounts?: Record<string, number>;
    __tarnixBridgeCalls?: BridgeCallRecord[];
  }
}

function hooksEnabled(): boolean {
  try {
    return typeof localStorage !== "undefined" && localStorage.getItem("tarnix.e2e-hooks") === "1";
  } catch {
    return false;
  }
}

const enabled = hooksEnabled();

// Counts one render of the component `name` in window.__tarnixRenderCounts.
export function countRender(name: string): void {
  if (!enabled) return;
  const counts = (window.__tarnixRenderCounts ??= {});
  counts[name] = (counts[name] ?? 0) + 1;
}

function jsonCopy(args: unknown): unknown {
  if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) return null;
  try {
    return args === undefined ? null : (JSON.parse(JSON.stringify(args)) as unknown);
  } catch {
    return null;
  }
}

// Notes the bridge call `name` and how `answer` settles in
// window.__tarnixBridgeCalls; answers `answer` unchanged.
export function recordBridgeCall<T>(name: string, args: unknown, answer: Promise<T>): Promise<T> {
  if (!enabled) return answer;
  const call: BridgeCallRecord = { name, args: jsonCopy(args), startedAt: performance.now() };
  (window.__tarnixBridgeCalls ??= []).push(call);
  return answer.then(
    (value) => {
      Object.assign(call, { settledAt: performance.now(), ok: true });
      return value;
    },
    (error: unknown) => {
      Object.assign(call, { settledAt: performance.now(), ok: false, error: String(error) });
      throw error;
    },
  );
}
