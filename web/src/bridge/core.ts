// The backend bridge the desktop shell injects into pages of the app's own
// origin before any page script runs (its source is injected.js). Outside
// the desktop app (a plain browser during development) it is absent.

import type { CommandAnswer, CommandArgs, CommandName } from "./map";
import { recordBridgeCall } from "./callLog";
import { countLibraryChange, libraryChangesSettled } from "./libraryChanges";
import { hasBackendCode, toBackendError } from "./errors";

export type EventHandler = (payload: unknown) => void;

export interface TarnixBridge {
  // The cloud service's base URLs the shell allows this page to reach.
  readonly cloudBaseUrls?: readonly string[] | null;
  // A test build pointed at a test release server: its release endpoint
  // and hosts, in place of the built-in ones (null otherwise).
  readonly updateSource?: { releaseEndpoint: string; trustedHosts: readonly string[] } | null;
  // `body`, when given, travels beside the JSON arguments as a byte body.
  invoke(name: string, args?: unknown, body?: Uint8Array): Promise<unknown>;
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

// Whether the window went on to another page (a reload among them). This
// page's scripts may still run then, when an answer it waited for arrives
// late, while `window` already stands for the next page, its bridge
// included: what they would send would go as the next page's, on top of
// that page's own start-up. Nothing of theirs is sent, and what they wait
// for never comes, so that their work ends there. A page brought back from
// the page cache works again.
let pageLeft = false;
if (typeof window !== "undefined") {
  window.addEventListener("pagehide", () => {
    pageLeft = true;
  });
  window.addEventListener("pageshow", () => {
    pageLeft = false;
  });
}

function never<T>(): Promise<T> {
  return new Promise<T>(() => undefined);
}

// True inside the desktop app's web view.
export function isDesktop(): boolean {
  return getBridge() !== undefined;
}

// The failure of a call made outside the desktop app: a TypeError worded
// as an engine words a read of 'invoke' on a missing object, typed so that
// the failure mapping knows it without reading its words.
export class MissingBridgeError extends TypeError {
  constructor() {
    super("Cannot read properties of undefined (reading 'invoke')");
    this.name = "MissingBridgeError";
  }
}

export function missingBridgeError(): TypeError {
  return new MissingBridgeError();
}

type InvokeArgs<K extends CommandName> = undefined extends CommandArgs<K>
  ? [args?: CommandArgs<K>]
  : [args: CommandArgs<K>];

// Calls a command of the command map through the bridge: the argument
// object goes without its undefined members (JSON drops them anyway).
// Outside the desktop app it rejects with missingBridgeError(); a rejected
// command rejects with its BackendError; a thrown bridge becomes the
// rejection. Once the page was left it sends nothing and never settles.
export function invoke<K extends CommandName>(name: K, ...[args]: InvokeArgs<K>): Promise<CommandAnswer<K>> {
  if (pageLeft) return never();
  const bridge = getBridge();
  if (!bridge) return Promise.reject(missingBridgeError());
  const sent = withoutUndefined(args);
  let answer: Promise<CommandAnswer<K>>;
  try {
    answer = bridge.invoke(name, sent) as Promise<CommandAnswer<K>>;
  } catch (error) {
    answer = Promise.reject(error);
  }
  return recordBridgeCall(name, sent, countLibraryChange(name, typed(answer)));
}

const bridgeIds = new WeakMap<object, number>();
let bridgesSeen = 0;

// A mark of the library's changes so far (bridge/libraryChanges): two marks
// are equal when no command that may have changed the library settled
// between them, through the same bridge (a listing sent through another
// answers nothing of this one's).
export function libraryChangeMark(): string {
  const bridge = getBridge();
  let id = 0;
  if (bridge) {
    id = bridgeIds.get(bridge) ?? ++bridgesSeen;
    bridgeIds.set(bridge, id);
  }
  return `${id}:${libraryChangesSettled()}`;
}

// invoke() with a byte body beside the JSON arguments: bulk bytes kept out
// of the JSON (the command reads them as its body).
export function invokeWithBody<K extends CommandName>(
  name: K,
  args: CommandArgs<K>,
  body: Uint8Array,
): Promise<CommandAnswer<K>> {
  if (pageLeft) return never();
  const bridge = getBridge();
  if (!bridge) return Promise.reject(missingBridgeError());
  const sent = withoutUndefined(args);
  let answer: Promise<CommandAnswer<K>>;
  try {
    answer = bridge.invoke(name, sent, body) as Promise<CommandAnswer<K>>;
  } catch (error) {
    answer = Promise.reject(error);
  }
  return recordBridgeCall(name, sent, countLibraryChange(name, typed(answer)));
}

const damagedListeners = new Set<() => void>();

// Calls `listener` whenever a command answers that the library database is
// damaged; returns the unsubscribe.
export function onDatabaseDamaged(listener: () => void): () => void {
  damagedListeners.add(listener);
  return () => {
    damagedListeners.delete(listener);
  };
}

// The call's answer, its rejection a BackendError when the backend rejected.
function typed<T>(answer: Promise<T>): Promise<T> {
  return answer.catch((error: unknown) => {
    const failure = toBackendError(error);
    if (hasBackendCode(failure, "databaseDamaged")) for (const listener of damagedListeners) listener();
    throw failure;
  });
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
  if (pageLeft) return never();
  const bridge = getBridge();
  if (!bridge) return () => undefined;
  const id = await bridge.listen(event, handler);
  return () => bridge.unlisten(event, id);
}

// Sends an event to every window of the app. Outside the desktop app it
// does nothing.
export async function emitEvent(event: string, payload?: unknown): Promise<void> {
  if (pageLeft) return never();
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

// Bytes as standard Base64 text, the form in which commands also take a
// file's bytes: by the engine's own encoder where it has one, otherwise a
// chunk at a time (never a JavaScript value per byte), and about a third of
// the text a list of numbers makes.
export function bytesToBase64(bytes: Uint8Array): string {
  const native = (bytes as Uint8Array & { toBase64?: () => string }).toBase64;
  return typeof native === "function" ? native.call(bytes) : chunkedBase64(bytes);
}

// The encoder for engines without Uint8Array.prototype.toBase64.
export function chunkedBase64(bytes: Uint8Array): string {
  const chunks: string[] = [];
  for (let i = 0; i < bytes.length; i += 0x8000) {
    chunks.push(String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000) as unknown as number[]));
  }
  return btoa(chunks.join(""));
}
