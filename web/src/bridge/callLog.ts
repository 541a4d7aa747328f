// The log of bridge calls that the end-to-end suite reads. Like the render
// counter (chrome/e2eHooks.ts) a release build has none of it, and a test
// build keeps it off unless local storage holds "tarnix.e2e-hooks" = "1"
// when the page loads; then every call made through invoke() is kept in
// window.__tarnixBridgeCalls with the times it started and settled
// (performance.now()) and how it ended.

import { TEST_HOOKS_BUILT, testHooksRequested } from "../config/buildFlags";

// One call: `args` is a JSON copy of the arguments (null for a byte body),
// with every credential withheld.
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
    __tarnixBridgeCalls?: BridgeCallRecord[];
  }
}

const enabled = TEST_HOOKS_BUILT && testHooksRequested();

const LONG_TEXT = 64 * 1024;

// An argument that holds a credential, at any depth: its value never
// enters the log (a refresh token handed to the keyring, a password, a
// secret, an API key).
const CREDENTIAL = /token|secret|passw|passphrase|credential|api_?key|authorization|cookie/i;
export const WITHHELD = "<withheld>";

function jsonCopy(args: unknown): unknown {
  if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) return null;
  try {
    // A file's bytes given as text are noted by their length only.
    const shortened = (key: string, value: unknown) => {
      if (key !== "" && CREDENTIAL.test(key) && value !== null && value !== undefined) return WITHHELD;
      return typeof value === "string" && value.length > LONG_TEXT ? `<${value.length} characters>` : value;
    };
    return args === undefined ? null : (JSON.parse(JSON.stringify(args, shortened)) as unknown);
  } catch {
    return null;
  }
}

// Notes the call `name` and how `answer` settles; answers `answer` unchanged.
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
      Object.assign(call, { settledAt: performance.now(), ok: false, error: error instanceof Error ? error.message : String(error) });
      throw error;
    },
  );
}
