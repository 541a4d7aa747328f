// Reading one file of a skill on this device for an upload. The backend
// answers the bytes as Base64 text, which the engine decodes in one pass
// (a list of numbers would cost a JavaScript value per byte).

import { invoke } from "../bridge/core";

type Base64Decoder = (text: string) => Uint8Array;

function decodeBase64(text: string): Uint8Array {
  const native = (Uint8Array as unknown as { fromBase64?: Base64Decoder }).fromBase64;
  if (typeof native === "function") return native(text);
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i += 1) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

// The bytes of `relativePath` under the skill root `rootPath` (the backend
// keeps the path inside the root).
export async function readSkillFileBytes(rootPath: string, relativePath: string): Promise<Uint8Array> {
  const answer: unknown = await invoke("read_skill_file", { rootPath, relativePath, encoding: "base64" });
  if (typeof answer === "string") return decodeBase64(answer);
  return Uint8Array.from(answer as number[]);
}
