// The backend bridge the desktop shell injects into pages of the app's own
// origin before any page script runs (its source is injected.js). Outside
// the desktop app (a plain browser during development) it is absent.

import type { CommandAnswer, CommandArgs, CommandName } from "./map";
import type { JsonBytes } from "./map/types";
import { recordBridgeCall } from "./callLog";

export type EventHandler = (payload: unknown) => void;

export interface TarnixBridge {
  // The cloud service's base URLs the shell allows this page to reach.
  readonly cloudBaseUrls?: readonly string[] | null;
  // A test build pointed at a test release server: its release endpoint
  // and hosts, in place of the built-in ones (null otherwise).
  readonly updateSource?: { releaseEndpoint: string; trustedHosts: readonly string[] } | null;
  invoke(name: string, args?: unknown): Promise<unknown>;
  // invoke() with the arguments already written as JSON text.
  invokeJson?(name: string, json: string): Promise<unknown>;
  listen(event: string, handler: EventHandler): Promise<number>;
  unlisten(event: string, id: number): void;
  emit(event: string, payload?: unknown): Promise<void>;
}

declare global {
  interface Window {
    __TARNIX__?: TarnixBridge;
  }
}

// The bridge when the page runs inside the desktop app, otherwise undefined.
export function getBridge(): TarnixBridge | undefined {
  return typeof window === "undefined" ? undefined : window.__TARNIX__;
}

// True inside the desktop app's web view.
export function isDesktop(): boolean {
  return getBridge() !== undefined;
}

// The failure of a call made outside the desktop app. Every web engine words
// a read of 'invoke' on a missing object differently; this one wording lets
// the failure mapping recognise it.
export function missingBridgeError(): TypeError {
  return new TypeError("Cannot read properties of undefined (reading 'invoke')");
}

type InvokeArgs<K extends CommandName> = undefined extends CommandArgs<K>
  ? [args?: CommandArgs<K>]
  : [args: CommandArgs<K>];

// Calls a command of the command map through the bridge: the argument
// object goes without its undefined members (JSON drops them anyway).
// Outside the desktop app it rejects with missingBridgeError(); a thrown
// bridge becomes the rejection.
export function invoke<K extends CommandName>(name: K, ...[args]: InvokeArgs<K>): Promise<CommandAnswer<K>> {
  const bridge = getBridge();
  if (!bridge) return Promise.reject(missingBridgeError());
  const sent = withoutUndefined(args);
  let answer: Promise<CommandAnswer<K>>;
  try {
    answer = bridge.invoke(name, sent) as Promise<CommandAnswer<K>>;
  } catch (error) {
    answer = Promise.reject(error);
  }
  return recordBridgeCall(name, sent, answer);
}

// The arguments of a command with its byte lists (JsonBytes) given as bytes.
export type WithByteArrays<T> = T extends JsonBytes
  ? Uint8Array | JsonBytes
  : T extends readonly (infer E)[]
    ? WithByteArrays<E>[]
    : T extends object
      ? { [P in keyof T]: WithByteArrays<T[P]> }
      : T;

let byteListCalls = 0;

// The JSON text of `args` with every Uint8Array in it written as the list of
// its numbers. The lists are made by the engine's own join, not by a
// JavaScript value per byte, and spliced in where a marker string stood:
// the marker carries a random part, so no text of the arguments can pass
// for one.
export function jsonWithByteLists(args: unknown): string {
  const lists: Uint8Array[] = [];
  const random = new Uint32Array(2);
  crypto.getRandomValues(random);
  const marker = `@@bytes-${random[0].toString(36)}${random[1].toString(36)}-${++byteListCalls}-`;
  const text = JSON.stringify(withoutUndefined(args) ?? {}, (_key, value: unknown) => {
    if (value instanceof Uint8Array) {
      lists.push(value);
      return `${marker}${lists.length - 1}@@`;
    }
    return value;
  });
  if (lists.length === 0) return text;
  const pieces: string[] = [];
  const pattern = new RegExp(`"${marker}(\\d+)@@"`, "g");
  let from = 0;
  for (let found = pattern.exec(text); found !== null; found = pattern.exec(text)) {
    pieces.push(text.slice(from, found.index), "[", lists[Number(found[1])].join(","), "]");
    from = found.index + found[0].length;
  }
  pieces.push(text.slice(from));
  return pieces.join("");
}

// invoke() for commands that take files as byte lists: the bytes go as
// Uint8Array and reach the command as the lists of numbers it reads (see
// jsonWithByteLists). The call log keeps no copy of the arguments.
export function invokeWithByteLists<K extends CommandName>(
  name: K,
  args: WithByteArrays<CommandArgs<K>>,
): Promise<CommandAnswer<K>> {
  const bridge = getBridge();
  if (!bridge) return Promise.reject(missingBridgeError());
  let answer: Promise<CommandAnswer<K>>;
  try {
    const text = jsonWithByteLists(args);
    answer = (
      bridge.invokeJson ? bridge.invokeJson(name, text) : bridge.invoke(name, JSON.parse(text) as unknown)
    ) as Promise<CommandAnswer<K>>;
  } catch (error) {
    answer = Promise.reject(error);
  }
  return recordBridgeCall(name, null, answer);
}

function withoutUndefined(args: unknown): unknown {
  if (typeof args !== "object" || args === null || Array.isArray(args)) return args;
  if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) return args;
  const out: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(args)) if (value !== undefined) out[key] = value;
  return out;
}

// The cloud service's base URLs the shell allows this page to reach, as the
// shell gave them; undefined outside the desktop app.
export function shellCloudBaseUrlList(): unknown {
  return getBridge()?.cloudBaseUrls;
}

// The release source a test build's shell hands the page; null otherwise.
export function shellUpdateSource(): { releaseEndpoint: string; trustedHosts: readonly string[] } | null {
  const given = getBridge()?.updateSource;
  if (!given || typeof given.releaseEndpoint !== "string" || !Array.isArray(given.trustedHosts)) return null;
  return given;
}

// Listens to a backend event sent to any window. Resolves to a function that
// removes the listener. Outside the desktop app nothing is registered.
export async function listenEvent(event: string, handler: EventHandler): Promise<() => void> {
  const bridge = getBridge();
  if (!bridge) return () => undefined;
  const id = await bridge.listen(event, handler);
  return () => bridge.unlisten(event, id);
}

// Sends an event to every window of the app. Outside the desktop app it
// does nothing.
export async function emitEvent(event: string, payload?: unknown): Promise<void> {
  const bridge = getBridge();
  if (!bridge) return;
  await bridge.emit(event, payload);
}

// Registers a listener for as long as the caller keeps it: the returned
// function removes it, also when the registration completes only afterwards.
export function listenWhileMounted(
  event: string,
  handler: EventHandler,
  onError?: (error: unknown) => void,
): () => void {
  let active = true;
  let remove: (() => void) | undefined;
  listenEvent(event, (payload) => {
    if (active) handler(payload);
  }).then(
    (unlisten) => {
      if (active) remove = unlisten;
      else unlisten();
    },
    (error) => {
      if (active) onError?.(error);
    },
  );
  return () => {
    active = false;
    remove?.();
  };
}
