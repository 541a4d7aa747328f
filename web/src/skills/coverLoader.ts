// Cover pictures of cards and the detail view. A cover is named by a media
// reference: "local:" for a picture staged on this device, "blob:" for one
// stored by the cloud service. Where the bytes come from is supplied by the
// owner of those stores through SkillMediaProvider; a reference whose source
// is not supplied shows no cover.

import { createContext, createElement, useContext, useEffect, useMemo, useState, type ReactNode } from "react";

export interface CloudCoverRequest {
  reference: string;
  hash: string;
  workspaceId: string;
  skillId: string;
}

export interface SkillMediaSources {
  // The bytes of a cloud skill's "blob:" cover (the media cache, else the cloud service).
  readCloudCover?: (request: CloudCoverRequest) => Promise<Blob | Uint8Array>;
  // The display URL of a staged "local:" picture, and its synchronous lookup
  // answering only a URL that was already loaded.
  loadStagedImage?: (reference: string) => Promise<string>;
  cachedStagedImage?: (reference: string) => string | undefined;
}

const MediaContext = createContext<SkillMediaSources>({});

export function SkillMediaProvider({ sources, children }: { sources: SkillMediaSources; children?: ReactNode }) {
  return createElement(MediaContext.Provider, { value: sources }, children);
}

export function useSkillMediaSources(): SkillMediaSources {
  return useContext(MediaContext);
}

export type CoverKind = "local" | "blob";

// The kind and hash of a "local:" or "blob:" reference with at least one
// character after the colon; null for anything else.
export function coverReferenceKind(reference: string | null | undefined): { kind: CoverKind; hash: string } | null {
  const text = reference?.trim() ?? "";
  for (const kind of ["blob", "local"] as const) {
    const prefix = `${kind}:`;
    if (text.startsWith(prefix) && text.length > prefix.length) return { kind, hash: text.slice(prefix.length) };
  }
  return null;
}

// True when a cover of this reference can be shown at all with the given sources.
export function coverAvailable(
  reference: string | null | undefined,
  sources: SkillMediaSources,
  workspaceId?: string | null,
  skillId?: string | null,
): boolean {
  const parsed = coverReferenceKind(reference);
  if (!parsed) return false;
  if (parsed.kind === "local") return Boolean(sources.loadStagedImage);
  if (!workspaceId || !skillId) return false;
  return cloudCovers.has(cloudKey(workspaceId, skillId, parsed.hash)) || Boolean(sources.readCloudCover);
}

// Object URLs of cloud covers, by workspace id, skill id and hash; kept while the window lives.
const cloudCovers = new Map<string, string>();
const cloudKey = (workspaceId: string, skillId: string, hash: string) => `${workspaceId}\u0000${skillId}\u0000${hash}`;

export type CoverState = "ready" | "pending" | "failed";
export interface CoverResult {
  url: string | null;
  state: CoverState;
}

const NO_COVER: CoverResult = { url: null, state: "ready" };

function toObjectUrl(bytes: Blob | Uint8Array): string {
  const blob = bytes instanceof Blob ? bytes : new Blob([bytes as BlobPart]);
  return URL.createObjectURL(blob);
}

interface Plan {
  immediate: CoverResult;
  load?: () => Promise<string>;
}

function plan(
  reference: string | null | undefined,
  workspaceId: string | null | undefined,
  skillId: string | null | undefined,
  sources: SkillMediaSources,
): Plan {
  const parsed = coverReferenceKind(reference);
  if (!parsed) return { immediate: NO_COVER };
  const text = reference!.trim();
  if (parsed.kind === "local") {
    const { loadStagedImage, cachedStagedImage } = sources;
    if (!loadStagedImage) return { immediate: NO_COVER };
    const cached = cachedStagedImage?.(text);
    if (cached) return { immediate: { url: cached, state: "ready" } };
    return { immediate: { url: null, state: "pending" }, load: () => loadStagedImage(text) };
  }
  if (!workspaceId || !skillId) return { immediate: NO_COVER };
  const key = cloudKey(workspaceId, skillId, parsed.hash);
  const remembered = cloudCovers.get(key);
  if (remembered) return { immediate: { url: remembered, state: "ready" } };
  const { readCloudCover } = sources;
  if (!readCloudCover) return { immediate: NO_COVER };
  return {
    immediate: { url: null, state: "pending" },
    load: async () => {
      const url = toObjectUrl(await readCloudCover({ reference: text, hash: parsed.hash, workspaceId, skillId }));
      cloudCovers.set(key, url);
      return url;
    },
  };
}

// The cover of a reference for a card of the given workspace and cloud skill.
// A change of reference restarts the loading; an answer for an older
// reference is dropped.
export function useSkillCover(
  reference: string | null | undefined,
  workspaceId?: string | null,
  skillId?: string | null,
): CoverResult {
  const sources = useSkillMediaSources();
  const key = `${reference ?? ""}\u0000${workspaceId ?? ""}\u0000${skillId ?? ""}`;
  // eslint-disable-next-line react-hooks/exhaustive-deps -- `key` stands for the three inputs
  const steps = useMemo(() => plan(reference, workspaceId, skillId, sources), [key, sources]);
  const [answer, setAnswer] = useState<{ steps: Plan; result: CoverResult } | null>(null);

  useEffect(() => {
    const load = steps.load;
    if (!load) return;
    let current = true;
    load().then(
      (url) => current && setAnswer({ steps, result: { url, state: "ready" } }),
      () => current && setAnswer({ steps, result: { url: null, state: "failed" } }),
    );
    return () => {
      current = false;
    };
  }, [steps]);

  return answer && answer.steps === steps ? answer.result : steps.immediate;
}
