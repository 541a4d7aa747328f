// Screenshots as import sources: shrinking a screenshot to a bounded WebP,
// reading its text on the device (ocr_extract_text) and turning the lines
// that look like links or install commands into import sources.

import { invoke } from "../bridge/core";
import type { ImportSourceRef, OcrResult } from "../bridge/map";
import { recognizeScreenshots } from "../cloud/operations/reports";
import { sourceKey, type RecognitionCandidate } from "./sources";

export const MAX_SOURCES = 12;
const EVIDENCE_LIMIT = 200;
const MAX_SOURCE_BYTES = 20 * 1024 * 1024;
const MAX_DIMENSION = 12000;
const LONGEST_EDGE = 2048;
const MAX_PREPARED_BYTES = 2 * 1024 * 1024;
const HEADER_BYTES = 256 * 1024;
const ACCEPTED_TYPES = ["image/png", "image/jpeg", "image/webp", "image/gif"];
const STEP_FACTORS = [1, 0.8, 0.65];
const QUALITIES = [0.9, 0.8, 0.7, 0.6, 0.5, 0.4];

const KEYWORDS = ["http", "github.com", "skillhub", "npx ", "uvx ", "pnpm dlx", "pip install", "brew install", "git clone"];

// Owners that name GitHub's own pages rather than a repository's.
const RESERVED_OWNERS = new Set([
  "topics", "explore", "trending", "collections", "events", "marketplace", "features", "pricing", "sponsors",
  "orgs", "security", "settings", "notifications", "search", "docs", "community", "about", "contact", "terms",
  "privacy", "blog", "customers", "enterprise",
]);

export type RecognitionImageErrorCode =
  | "too-many"
  | "unsupported-type"
  | "source-too-large"
  | "output-too-large"
  | "decode-failed";

export class RecognitionImageError extends Error {
  readonly code: RecognitionImageErrorCode;
  constructor(code: RecognitionImageErrorCode) {
    super(code);
    this.name = "RecognitionImageError";
    this.code = code;
  }
}

export interface LocalRecognition {
  sources: ImportSourceRef[];
  evidenceBySource: Map<string, string>;
  language: string;
}

const passes = (text: string) => {
  const lower = text.toLowerCase();
  return KEYWORDS.some((keyword) => lower.includes(keyword));
};

const evidenceOf = (line: string) =>
  line.length > EVIDENCE_LIMIT ? `${line.slice(0, EVIDENCE_LIMIT)}…` : line;

// Reads the text of each image on the device and resolves the lines that
// look like links or install commands; null when no image could be read.
export async function recognizeLocally(images: Uint8Array[]): Promise<LocalRecognition | null> {
  const answers = (
    await Promise.all(images.map((bytes) => invoke("ocr_extract_text", bytes).catch(() => null)))
  ).filter((answer): answer is OcrResult => answer !== null && Array.isArray(answer.lines));
  if (answers.length === 0) return null;

  const sources: ImportSourceRef[] = [];
  const evidenceBySource = new Map<string, string>();
  const seen = new Set<string>();
  let productive = 0;

  const resolve = async (text: string, evidence: string | null) => {
    if (sources.length >= MAX_SOURCES) return;
    let found: ImportSourceRef[];
    try {
      found = (await invoke("resolve_import_sources", { input: { text } })).sources ?? [];
    } catch {
      return;
    }
    if (found.length > 0) productive += 1;
    for (const source of found) {
      if (sources.length >= MAX_SOURCES) break;
      if (source.kind === "github" && RESERVED_OWNERS.has(source.owner.toLowerCase())) continue;
      const key = sourceKey(source);
      if (seen.has(key)) continue;
      seen.add(key);
      sources.push(source);
      if (evidence !== null) evidenceBySource.set(key, evidence);
    }
  };

  const passing: string[] = [];
  for (const answer of answers) {
    for (const raw of answer.lines) {
      const line = String(raw).trim();
      if (line.length < 4) continue;
      const joined = line.replace(/\.\s+/g, ".");
      if (passes(line)) passing.push(line);
      if (joined !== line && passes(joined)) passing.push(joined);
    }
  }
  for (const line of passing) {
    if (sources.length >= MAX_SOURCES) break;
    await resolve(line, evidenceOf(line));
  }
  if (productive === 0) {
    const whole = answers.flatMap((answer) => answer.lines).join("\n");
    if (whole.trim() !== "") await resolve(whole, null);
  }
  return { sources, evidenceBySource, language: answers[0].language || "unknown" };
}

// Width and height from an image file's first bytes, when its format says them.
export function headerSize(bytes: Uint8Array): { width: number; height: number } | null {
  if (bytes.length < 10) return null;
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const ascii = (at: number, text: string) =>
    at + text.length <= bytes.length && [...text].every((c, i) => bytes[at + i] === c.charCodeAt(0));
  if (bytes[0] === 137 && bytes[1] === 80 && bytes[2] === 78 && bytes[3] === 71) {
    return bytes.length < 24 ? null : { width: view.getUint32(16), height: view.getUint32(20) };
  }
  if (ascii(0, "GIF")) return { width: view.getUint16(6, true), height: view.getUint16(8, true) };
  if (ascii(0, "RIFF") && ascii(8, "WEBP")) {
    if (bytes.length < 30 || !ascii(12, "VP8X")) return null;
    const u24 = (at: number) => bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16);
    return { width: 1 + u24(24), height: 1 + u24(27) };
  }
  if (bytes[0] === 255 && bytes[1] === 216) {
    let at = 2;
    while (at + 9 < bytes.length) {
      if (bytes[at] !== 255) {
        at += 1;
        continue;
      }
      const marker = bytes[at + 1];
      if (marker === 216 || marker === 217 || (marker >= 208 && marker <= 215)) {
        at += 2;
        continue;
      }
      if (at + 4 > bytes.length) break;
      const length = view.getUint16(at + 2);
      if (marker >= 192 && marker <= 207 && marker !== 196 && marker !== 200 && marker !== 204) {
        return { height: view.getUint16(at + 5), width: view.getUint16(at + 7) };
      }
      at += 2 + length;
    }
  }
  return null;
}

// The bytes of a blob (through a FileReader where blobs cannot say them).
export function blobBytes(blob: Blob): Promise<Uint8Array> {
  if (typeof blob.arrayBuffer === "function") return blob.arrayBuffer().then((buffer) => new Uint8Array(buffer));
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(new Uint8Array(reader.result as ArrayBuffer));
    reader.onerror = () => reject(reader.error);
    reader.readAsArrayBuffer(blob);
  });
}

function encode(canvas: HTMLCanvasElement, type: string, quality?: number): Promise<Blob | null> {
  return new Promise((resolve) => {
    try {
      canvas.toBlob(resolve, type, quality);
    } catch {
      resolve(null);
    }
  });
}

async function decode(file: Blob): Promise<{ image: CanvasImageSource; width: number; height: number; release(): void }> {
  if (typeof createImageBitmap === "function") {
    try {
      const bitmap = await createImageBitmap(file);
      return { image: bitmap, width: bitmap.width, height: bitmap.height, release: () => bitmap.close() };
    } catch {
      // the image element below may still read it
    }
  }
  const url = URL.createObjectURL(file);
  try {
    const element = new Image();
    await new Promise<void>((resolve, reject) => {
      element.onload = () => resolve();
      element.onerror = () => reject(new RecognitionImageError("decode-failed"));
      element.src = url;
    });
    return { image: element, width: element.naturalWidth, height: element.naturalHeight, release: () => undefined };
  } finally {
    URL.revokeObjectURL(url);
  }
}

// Shrinks one screenshot to a WebP of at most 2048 pixels on its longer edge
// and 2 MiB, named "screenshot-{position}.webp".
export async function prepareScreenshot(file: File, position: number): Promise<File> {
  if (!ACCEPTED_TYPES.includes(file.type)) throw new RecognitionImageError("unsupported-type");
  if (file.size > MAX_SOURCE_BYTES) throw new RecognitionImageError("source-too-large");
  let head;
  try {
    head = headerSize(await blobBytes(file.slice(0, HEADER_BYTES)));
  } catch {
    throw new RecognitionImageError("decode-failed");
  }
  if (head && (head.width > MAX_DIMENSION || head.height > MAX_DIMENSION)) {
    throw new RecognitionImageError("output-too-large");
  }
  let decoded;
  try {
    decoded = await decode(file);
  } catch {
    throw new RecognitionImageError("decode-failed");
  }
  try {
    const { width, height } = decoded;
    if (width > MAX_DIMENSION || height > MAX_DIMENSION) throw new RecognitionImageError("output-too-large");
    const ratio = Math.min(1, LONGEST_EDGE / Math.max(width, height, 1));
    const targetWidth = Math.max(1, Math.round(width * ratio));
    const targetHeight = Math.max(1, Math.round(height * ratio));
    for (const factor of STEP_FACTORS) {
      const canvas = document.createElement("canvas");
      canvas.width = Math.max(1, Math.round(targetWidth * factor));
      canvas.height = Math.max(1, Math.round(targetHeight * factor));
      const context = canvas.getContext("2d");
      if (!context) throw new RecognitionImageError("decode-failed");
      context.drawImage(decoded.image, 0, 0, canvas.width, canvas.height);
      let kept: Blob | null = null;
      for (const quality of QUALITIES) {
        const blob = await encode(canvas, "image/webp", quality);
        if (!blob) throw new RecognitionImageError("decode-failed");
        if (blob.size <= MAX_PREPARED_BYTES) {
          kept = blob;
          break;
        }
      }
      kept ??= await encode(canvas, "image/webp", 0.3);
      if (!kept) throw new RecognitionImageError("decode-failed");
      if (kept.size <= MAX_PREPARED_BYTES) {
        return new File([kept], `screenshot-${position}.webp`, {
          type: kept.type || "image/webp",
          lastModified: file.lastModified,
        });
      }
    }
    throw new RecognitionImageError("output-too-large");
  } catch (error) {
    throw error instanceof RecognitionImageError ? error : new RecognitionImageError("decode-failed");
  } finally {
    decoded.release();
  }
}

export interface ServerRecognition {
  candidates: RecognitionCandidate[];
  warnings: string[];
}

const optionalText = (value: unknown) => (typeof value === "string" && value !== "" ? value : undefined);

// Sends prepared screenshots to the cloud recogniser (one "images" part per
// picture) and reads its candidates and warnings.
export async function recognizeOnServer(files: File[], signal?: AbortSignal): Promise<ServerRecognition> {
  const answer = await recognizeScreenshots(
    files.map((file) => ({ data: file, name: file.name || undefined })),
    signal,
  );
  const candidates: RecognitionCandidate[] = [];
  for (const raw of Array.isArray(answer.candidates) ? answer.candidates : []) {
    if (typeof raw !== "object" || raw === null) continue;
    const entry = raw as Record<string, unknown>;
    const candidate: RecognitionCandidate = { name: typeof entry.name === "string" ? entry.name : "" };
    const installCommand = optionalText(entry.installCommand);
    const sourceUrl = optionalText(entry.sourceUrl);
    const evidence = optionalText(entry.evidence);
    if (installCommand) candidate.installCommand = installCommand;
    if (sourceUrl) candidate.sourceUrl = sourceUrl;
    if (evidence) candidate.evidence = evidence;
    candidates.push(candidate);
  }
  const warnings = (Array.isArray(answer.warnings) ? answer.warnings : []).filter(
    (warning): warning is string => typeof warning === "string" && warning !== "",
  );
  return { candidates, warnings };
}
