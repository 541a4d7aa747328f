// Reading one file of a skill on this device for an upload. The backend
// answers the bytes as one byte value (a Uint8Array in the page), not as a
// list of numbers, which would cost a JavaScript value per byte.

import { invoke } from "../bridge/core";

// The bytes of `relativePath` under the skill root `rootPath` (the backend
// keeps the path inside the root).
export async function readSkillFileBytes(rootPath: string, relativePath: string): Promise<Uint8Array> {
  const answer: unknown = await invoke("read_skill_file", { rootPath, relativePath, encoding: "bytes" });
  if (answer instanceof Uint8Array) return answer;
  if (Array.isArray(answer)) return Uint8Array.from(answer as number[]);
  throw new TypeError("read_skill_file: the answer is not bytes");
}

// The bytes of several files of the skill root `rootPath`, in the order of
// `relativePaths`, from one bridge call. Each file is a view into the one
// answer (no copy).
export async function readSkillFilesBytes(rootPath: string, relativePaths: readonly string[]): Promise<Uint8Array[]> {
  const observer = readObserver;
  observer?.started();
  const answer: unknown = await invoke("read_skill_files", { rootPath, relativePaths: [...relativePaths] }).finally(() =>
    observer?.ended(),
  );
  const body = answer instanceof Uint8Array ? answer : Array.isArray(answer) ? Uint8Array.from(answer as number[]) : null;
  if (!body) throw new TypeError("read_skill_files: the answer is not bytes");
  return cutFileBodies(body, relativePaths.length);
}

// Cuts a body of `count` 8-byte little-endian sizes followed by the files'
// bytes into the files.
export function cutFileBodies(body: Uint8Array, count: number): Uint8Array[] {
  const header = count * 8;
  if (body.length < header) throw new TypeError("read_skill_files: the answer is cut short");
  const view = new DataView(body.buffer, body.byteOffset, body.byteLength);
  const files: Uint8Array[] = [];
  let offset = header;
  for (let i = 0; i < count; i++) {
    const size = Number(view.getBigUint64(i * 8, true));
    if (offset + size > body.length) throw new TypeError("read_skill_files: the answer is cut short");
    files.push(body.subarray(offset, offset + size));
    offset += size;
  }
  if (offset !== body.length) throw new TypeError("read_skill_files: the answer has bytes past its files");
  return files;
}

// Told when each batch read starts and ends (the speed script's breakdown).
export interface FileReadObserver {
  started(): void;
  ended(): void;
}
let readObserver: FileReadObserver | null = null;
export function setFileReadObserver(observer: FileReadObserver | null): void {
  readObserver = observer;
}
