// A recording stand-in for the desktop shell's bridge: every call is kept,
// answers come from per-command handlers, and events can be delivered the
// way the shell delivers them.

import type { EventHandler, TarnixBridge } from "../bridge/core";

export interface RecordedCall {
  name: string;
  args: unknown;
  // The byte body given beside the arguments, if any.
  body?: Uint8Array;
}

export type CommandHandler = (args: unknown, body?: Uint8Array) => unknown;

// A test that answers read_skill_file answers read_skill_files too, the way
// the backend does: one file after another, sizes first, then the bytes.
function derivedHandler(name: string, table: Map<string, CommandHandler>): CommandHandler | undefined {
  const readOne = table.get("read_skill_file");
  if (name !== "read_skill_files" || !readOne) return undefined;
  return async (args) => {
    const { rootPath, relativePaths } = args as { rootPath: string; relativePaths: string[] };
    const files: Uint8Array[] = [];
    for (const relativePath of relativePaths) {
      const answer = await readOne({ rootPath, relativePath, encoding: "bytes" });
      files.push(answer instanceof Uint8Array ? answer : Uint8Array.from(answer as number[]));
    }
    const body = new Uint8Array(files.length * 8 + files.reduce((sum, file) => sum + file.length, 0));
    const view = new DataView(body.buffer);
    let offset = files.length * 8;
    files.forEach((file, i) => {
      view.setBigUint64(i * 8, BigInt(file.length), true);
      body.set(file, offset);
      offset += file.length;
    });
    return body;
  };
}

export interface FakeBridge {
  calls: RecordedCall[];
  // Events the page emitted to every window, as { name: event, args: payload }.
  emitted: RecordedCall[];
  // Answers `name` with the handler's value; a thrown value becomes the rejection.
  on(name: string, handler: CommandHandler): void;
  dispatch(event: string, payload: unknown): void;
  callsOf(name: string): unknown[];
  remove(): void;
}

export function installFakeBridge(handlers: Record<string, CommandHandler> = {}): FakeBridge {
  const calls: RecordedCall[] = [];
  const emitted: RecordedCall[] = [];
  const table = new Map(Object.entries(handlers));
  const listeners = new Map<string, Map<number, EventHandler>>();
  let nextId = 1;
  const bridge: TarnixBridge = {
    invoke(name, args, body) {
      calls.push(body === undefined ? { name, args } : { name, args, body });
      const handler = table.get(name) ?? derivedHandler(name, table);
      if (!handler) return Promise.reject(`Command ${name} not found`);
      try {
        return Promise.resolve(handler(args, body));
      } catch (error) {
        return Promise.reject(error);
      }
    },
    listen(event, handler) {
      const id = nextId++;
      if (!listeners.has(event)) listeners.set(event, new Map());
      listeners.get(event)!.set(id, handler);
      return Promise.resolve(id);
    },
    unlisten(event, id) {
      listeners.get(event)?.delete(id);
    },
    emit(event, payload) {
      emitted.push({ name: event, args: payload });
      return Promise.resolve();
    },
  };
  window.__TARNIX__ = bridge;
  return {
    calls,
    emitted,
    on: (name, handler) => table.set(name, handler),
    dispatch(event, payload) {
      for (const handler of listeners.get(event)?.values() ?? []) handler(payload);
    },
    callsOf: (name) => calls.filter((call) => call.name === name).map((call) => call.args),
    remove() {
      delete window.__TARNIX__;
    },
  };
}
