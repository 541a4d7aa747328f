// Starts the project's loopback cloud service (tools/dev-cloud) through its
// run script for a test file, and talks to it and its /__dev/ admin surface.

import { spawn, type ChildProcess } from "node:child_process";
import path from "node:path";
import { fileURLToPath } from "node:url";

const RUN = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../../tools/dev-cloud/run");

export interface RecordedRequest {
  seq: number;
  port: number;
  method: string;
  path: string;
  headers: Record<string, string>;
  body: unknown;
}

export class DevCloud {
  readonly base: string;
  readonly ports: number[];

  constructor(
    private readonly proc: ChildProcess,
    readonly bases: string[],
  ) {
    this.base = bases[0];
    this.ports = bases.map((b) => Number(new URL(b).port));
  }

  async call(method: string, urlPath: string, json?: unknown, token?: string): Promise<{ status: number; body: unknown }> {
    const headers: Record<string, string> = {};
    if (json !== undefined) headers["Content-Type"] = "application/json";
    if (token) headers.Authorization = `Bearer ${token}`;
    const res = await fetch(this.base + urlPath, { method, headers, body: json === undefined ? undefined : JSON.stringify(json) });
    const text = await res.text();
    return { status: res.status, body: text === "" ? null : (JSON.parse(text) as unknown) };
  }

  async admin<T = unknown>(method: string, urlPath: string, json?: unknown): Promise<T> {
    const res = await this.call(method, `/__dev${urlPath}`, json);
    if (res.status < 200 || res.status > 299) throw new Error(`${method} /__dev${urlPath}: ${res.status} ${JSON.stringify(res.body)}`);
    return res.body as T;
  }

  // Signs in by e-mail code; the session as the service answers it.
  async signIn(email: string): Promise<SignedIn> {
    const sent = (await this.call("POST", "/v1/auth/verification-code", { channel: "email", target: email })).body as {
      developmentCode: string;
    };
    const res = await this.call("POST", "/v1/auth/verification-session", { channel: "email", target: email, code: sent.developmentCode });
    return res.body as SignedIn;
  }

  async requests(since = 0): Promise<RecordedRequest[]> {
    return (await this.admin<{ requests: RecordedRequest[] }>("GET", `/requests?since=${since}`)).requests;
  }

  // The newest request's sequence number (0 when none).
  async lastSeq(): Promise<number> {
    const all = await this.requests();
    return all.length === 0 ? 0 : all[all.length - 1].seq;
  }

  advanceClock(seconds: number): Promise<unknown> {
    return this.admin("POST", "/clock", { advanceSeconds: seconds });
  }

  fault(fault: Record<string, unknown>): Promise<unknown> {
    return this.admin("POST", "/faults", fault);
  }

  clearFaults(): Promise<unknown> {
    return this.admin("DELETE", "/faults");
  }

  stop(): Promise<void> {
    return new Promise((resolve) => {
      if (this.proc.exitCode !== null) return resolve();
      this.proc.once("exit", () => resolve());
      this.proc.kill("SIGTERM");
    });
  }
}

export interface SignedIn {
  accessToken: string;
  refreshToken: string;
  expiresAt: string;
  user: { id: string; [key: string]: unknown };
}

export function startDevCloud(ports: number[] = [0]): Promise<DevCloud> {
  const args = ports.flatMap((p) => ["--port", String(p)]);
  const proc = spawn(RUN, args, { stdio: ["ignore", "pipe", "pipe"] });
  const end = () => proc.kill("SIGKILL");
  process.once("exit", end);
  let stderr = "";
  proc.stderr!.on("data", (d: Buffer) => (stderr += d.toString()));
  return new Promise((resolve, reject) => {
    let out = "";
    const timer = setTimeout(() => reject(new Error(`dev-cloud did not start: ${stderr}`)), 15_000);
    proc.on("exit", (code) => {
      clearTimeout(timer);
      reject(new Error(`dev-cloud exited with ${code}: ${stderr}`));
    });
    proc.stdout!.on("data", (d: Buffer) => {
      out += d.toString();
      const lines = out.split("\n").filter(Boolean);
      if (lines.length < ports.length) return;
      clearTimeout(timer);
      resolve(new DevCloud(proc, lines.map((l) => l.replace(/^listening on /, ""))));
    });
  });
}

// The backend's refresh-token file as two windows share it: store, load and
// the compare-and-delete of delete_refresh_token.
export class TokenFile {
  token: string | null = null;
  async load() {
    return this.token;
  }
  async store(token: string) {
    this.token = token;
  }
  async remove(onlyIf?: string) {
    if (onlyIf === undefined || this.token === onlyIf) this.token = null;
  }
}
