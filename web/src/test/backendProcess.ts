// A device's real backend for Node tests: one build/ipc-call process in
// serving mode on a home of its own (HOME and every XDG directory inside
// it), and a bridge on `window` whose commands it runs, as the app's web
// view calls them. The process keeps what the backend keeps in memory
// between calls (staged downloads, transfers), as the app's does; stopping
// and starting it again is the app's restart.

import { spawn, type ChildProcess } from "node:child_process";
import { mkdirSync } from "node:fs";
import path from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";

import type { TarnixBridge } from "../bridge/core";

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../..");

// The build whose ipc-call the tests run: TARNIX_BUILD_DIR, else build/.
export function ipcCallPath(): string {
  return path.join(process.env.TARNIX_BUILD_DIR ?? path.join(ROOT, "build"), "ipc-call");
}

export function homeEnv(home: string, extra: Record<string, string> = {}): NodeJS.ProcessEnv {
  const dirs = {
    HOME: home,
    XDG_DATA_HOME: path.join(home, ".local/share"),
    XDG_CACHE_HOME: path.join(home, ".cache"),
    XDG_CONFIG_HOME: path.join(home, ".config"),
    XDG_STATE_HOME: path.join(home, ".local/state"),
    XDG_RUNTIME_DIR: path.join(home, ".run"),
  };
  for (const dir of Object.values(dirs)) mkdirSync(dir, { recursive: true, mode: 0o700 });
  return { PATH: process.env.PATH ?? "/usr/bin:/bin", LANG: "C.UTF-8", ...dirs, ...extra };
}

class RejectedCall extends Error {
  constructor(
    readonly kind: string,
    readonly code: string | null,
    message: string,
    readonly details: unknown,
  ) {
    super(message);
    this.name = "BackendError";
  }
}

export class BackendProcess {
  private proc: ChildProcess | null = null;
  private next = 1;
  private readonly waiting = new Map<number, { resolve(value: unknown): void; reject(error: unknown): void }>();
  // Commands run, by name (for the tests' reports).
  readonly counts = new Map<string, number>();

  constructor(
    readonly home: string,
    private readonly env: NodeJS.ProcessEnv,
  ) {}

  start(): void {
    if (this.proc) return;
    const proc = spawn(ipcCallPath(), ["--serve"], { env: this.env, stdio: ["pipe", "pipe", "pipe"] });
    this.proc = proc;
    let stderr = "";
    proc.stderr!.on("data", (chunk: Buffer) => (stderr += chunk.toString()));
    createInterface({ input: proc.stdout! }).on("line", (line) => {
      const answer = JSON.parse(line) as { id: number; ok?: unknown; error?: { kind: string; code: string | null; message: string; details: unknown } };
      const call = this.waiting.get(answer.id);
      if (!call) return;
      this.waiting.delete(answer.id);
      if (answer.error) call.reject(new RejectedCall(answer.error.kind, answer.error.code, answer.error.message, answer.error.details));
      else call.resolve(answer.ok);
    });
    proc.on("exit", (code) => {
      if (this.proc === proc) this.proc = null;
      for (const call of this.waiting.values()) call.reject(new Error(`backend ended (${code}): ${stderr}`));
      this.waiting.clear();
    });
    // A process that could not start (no such file, not executable) ends
    // every waiting call with the reason.
    proc.on("error", (error) => {
      if (this.proc === proc) this.proc = null;
      for (const call of this.waiting.values()) call.reject(new Error(`backend did not start: ${error.message}`));
      this.waiting.clear();
    });
  }

  // Ends the process once its commands answered.
  stop(): Promise<void> {
    const proc = this.proc;
    if (!proc) return Promise.resolve();
    this.proc = null;
    return new Promise((resolve) => {
      proc.once("exit", () => resolve());
      proc.stdin!.end();
    });
  }

  call(command: string, args: unknown = {}): Promise<unknown> {
    this.start();
    const id = this.next++;
    this.counts.set(command, (this.counts.get(command) ?? 0) + 1);
    return new Promise((resolve, reject) => {
      this.waiting.set(id, { resolve, reject });
      this.proc!.stdin!.write(`${JSON.stringify({ id, command, args: args ?? {} })}\n`);
    });
  }

  // A bridge that runs every command here; events are not delivered.
  bridge(): TarnixBridge {
    return {
      invoke: (name, args, body) => {
        if (body !== undefined) return Promise.reject(new Error(`${name}: byte bodies are not served`));
        return this.call(name, args);
      },
      listen: () => Promise.resolve(0),
      unlisten: () => undefined,
      emit: () => Promise.resolve(),
    };
  }

  install(): void {
    window.__TARNIX__ = this.bridge();
  }
}
