// Which icon a skill shows and the URL to show it by. A user's icon wins over
// the author's; the author's declared file stays the fallback when the chosen
// picture cannot be read.

import { useEffect, useMemo, useRef, useState } from "react";

import type { SkillManifest } from "../bridge/map";
import { fetchSkillIcon } from "../cloud/operations/skills";
import {
  cachedCloudFileIcon,
  cachedCloudIcon,
  cachedDirectoryIcon,
  cachedStagedImageUrl,
  loadStagedImageUrl,
  parseMediaReference,
  readCloudFileIcon,
  readDirectoryIcon,
  rememberCloudIcon,
  type CloudFileReader,
} from "./media";

export interface SkillIconOptions {
  rootPath?: string | null;
  fileReader?: CloudFileReader | null;
  manifest?: SkillManifest | null;
  workspaceId?: string | null;
  skillId?: string | null;
  declaredIconPath?: string | null;
}

interface Inputs {
  blobHash: string | null;
  local: string | null;
  url: string | null;
  filePath: string | null;
  cloudFileHash: string | null;
  rootPath: string | null;
  workspaceId: string | null;
  skillId: string | null;
}

function inputsOf(reference: string | null | undefined, options: SkillIconOptions): Inputs {
  const parsed = parseMediaReference(reference);
  const declared = options.declaredIconPath?.trim() || null;
  const filePath = parsed?.kind === "compatibility" ? parsed.path : declared;
  const cloudFileHash = (filePath && options.manifest?.files.find((f) => f.path === filePath)?.blobHash) || null;
  return {
    blobHash: parsed?.kind === "blob" ? parsed.hash : null,
    local: parsed?.kind === "local" ? reference!.trim() : null,
    url: parsed?.kind === "remote" ? parsed.url.href : null,
    filePath,
    cloudFileHash,
    rootPath: options.rootPath || null,
    workspaceId: options.workspaceId || null,
    skillId: options.skillId || null,
  };
}

// What can be shown before anything is read.
function firstValue(i: Inputs): string | null {
  if (i.url) return i.url;
  if (i.local) return cachedStagedImageUrl(i.local) ?? null;
  if (i.blobHash) return i.workspaceId && i.skillId ? (cachedCloudIcon(i.workspaceId, i.skillId, i.blobHash) ?? null) : null;
  if (i.filePath) {
    if (i.rootPath) {
      const url = cachedDirectoryIcon(i.rootPath, i.filePath);
      if (url) return url;
    }
    if (i.cloudFileHash) return cachedCloudFileIcon(i.cloudFileHash) ?? null;
  }
  return null;
}

async function fileFallback(i: Inputs, options: SkillIconOptions): Promise<string | null> {
  if (!i.filePath) return null;
  if (i.rootPath) return readDirectoryIcon(i.rootPath, i.filePath);
  const file = options.manifest?.files.find((f) => f.path === i.filePath);
  if (options.fileReader && options.manifest && file) return readCloudFileIcon(options.manifest, file, options.fileReader);
  return null;
}

async function resolve(i: Inputs, options: SkillIconOptions): Promise<string | null> {
  const fallback = () => fileFallback(i, options);
  if (i.url) return i.url;
  if (i.local) return loadStagedImageUrl(i.local).catch(fallback);
  if (i.blobHash) {
    const { workspaceId, skillId, blobHash } = i;
    if (!workspaceId || !skillId) return fallback();
    const known = cachedCloudIcon(workspaceId, skillId, blobHash);
    if (known) return known;
    try {
      return rememberCloudIcon(workspaceId, skillId, blobHash, await fetchSkillIcon(workspaceId, skillId));
    } catch {
      return fallback();
    }
  }
  return fallback();
}

// The display URL of a skill's icon reference, or null. A change of the
// inputs shows what the caches hold at once and reads the rest; a reload key
// change reads again and keeps the picture shown when that read fails.
export function useSkillIcon(reference: string | null | undefined, options: SkillIconOptions = {}, reloadKey: unknown = 0): string | null {
  const inputs = inputsOf(reference, options);
  const key = JSON.stringify(inputs);
  const [shown, setShown] = useState<{ key: string; url: string | null }>(() => ({ key, url: firstValue(inputs) }));
  const optionsRef = useRef(options);
  optionsRef.current = options;
  const current = shown.key === key ? shown : { key, url: firstValue(inputs) };
  if (current !== shown) setShown(current);
  const lastKey = useRef<string | null>(null);

  useEffect(() => {
    const changed = lastKey.current !== key;
    lastKey.current = key;
    const i = JSON.parse(key) as Inputs;
    if (!i.blobHash && !i.local && !i.url && !i.filePath) return;
    let live = true;
    void resolve(i, optionsRef.current)
      .catch(() => null)
      .then((url) => {
        if (!live) return;
        if (url) setShown({ key, url });
        else if (changed) setShown({ key, url: null });
      });
    return () => {
      live = false;
    };
  }, [key, reloadKey]);

  return current.url;
}

export interface SkillIconCandidate extends SkillIconOptions {
  icon?: string | null;
  declaredIcon?: string | null;
  iconSource?: string | null;
}

export interface ResolvedSkillIcon {
  reference: string | null;
  declaredIconPath: string | null;
  anchors: Omit<SkillIconOptions, "declaredIconPath">;
}

const ANCHORS = ["rootPath", "fileReader", "manifest", "workspaceId", "skillId"] as const;

// The icon among candidates in priority order: the first custom icon, else
// the first declared one, with the anchors to read it by.
export function resolveSkillIcon(candidates: readonly SkillIconCandidate[]): ResolvedSkillIcon {
  let declaredText: { icon: string; from: SkillIconCandidate } | null = null;
  let custom: { icon: string; from: SkillIconCandidate } | null = null;
  let declared: { icon: string; from: SkillIconCandidate } | null = null;
  for (const candidate of candidates) {
    const icon = candidate.icon?.trim() || null;
    const declaredIcon = candidate.declaredIcon?.trim() || null;
    if (declaredIcon) declaredText ??= { icon: declaredIcon, from: candidate };
    if (!icon) continue;
    const source = candidate.iconSource;
    const isCustom =
      source === "custom" ? true : source === "author" ? false : parseMediaReference(icon)?.kind !== "compatibility";
    if (isCustom) custom ??= { icon, from: candidate };
    else declared ??= { icon, from: candidate };
  }
  declared ??= declaredText;
  const declaredIcon = declared?.icon ?? null;
  const reference = custom?.icon ?? declaredIcon;
  const order = reference ? [custom?.from, declared?.from, ...candidates] : [...candidates];
  const anchors: ResolvedSkillIcon["anchors"] = {};
  for (const name of ANCHORS) {
    const found = order.find((c) => c && c[name]);
    if (found) (anchors as Record<string, unknown>)[name] = found[name];
  }
  return { reference, declaredIconPath: declaredIcon, anchors };
}

export function useResolvedSkillIcon(candidates: readonly SkillIconCandidate[], reloadKey: unknown = 0): string | null {
  // eslint-disable-next-line react-hooks/exhaustive-deps -- the candidates are compared by what they resolve to
  const choice = useMemo(() => resolveSkillIcon(candidates), [JSON.stringify(candidates.map(({ fileReader, manifest, ...rest }) => [rest, manifest?.contentHash, Boolean(fileReader)]))]);
  return useSkillIcon(choice.reference, { ...choice.anchors, declaredIconPath: choice.declaredIconPath }, reloadKey);
}
