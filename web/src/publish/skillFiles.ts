// Reading one file of a skill on this device for an upload. The backend
// answers the bytes as one byte value (a Uint8Array in the page), not as a
// list of numbers, which would cost a JavaScript value per byte.

import { invoke } from "../bridge/core";

// The bytes of `relativePath` under the skill root `rootPath` (the backend
// keeps the path inside the root); with `limit`, only its first `limit`
// bytes. Without one the backend answers a file up to its cap and refuses a
// longer one.
export async function readSkillFileBytes(rootPath: string, relativePath: string, limit?: number): Promise<Uint8Array> {
  const answer: unknown = await invoke("read_skill_file", {
    rootPath,
    relativePath,
    encoding: "bytes",
    ...(limit === undefined ? {} : { limit }),
  });
  if (answer instanceof Uint8Array) return answer;
  if (Array.isArray(answer)) return Uint8Array.from(answer as number[]);
  throw new TypeError("read_skill_file: the answer is not bytes");
}
