// Loads the detail of a skill of a cloud space: its latest version's files
// and the list of its versions; the files themselves are read from the
// service's blobs when the view shows them.

import { useCallback, useRef, useState } from "react";

import type { SkillDisplayStyle } from "../../bridge/map";
import { getBlob } from "../../cloud/operations/blobs";
import { listVersions } from "../../cloud/operations/skills";
import type { SkillCatalogItem } from "../../cloud/records";
import { isApiError } from "../../errors/cloudErrors";
import { LocalizedError } from "../../i18n/localizedError";
import { translate } from "../../i18n/translate";
import { useSettingsStore } from "../../state/settingsStore";
import { derivedTone, shownTone } from "../../shared/iconTone";
import { displayableIcon } from "../iconUrl";
import type { SkillFileReader } from "../files/fileReader";
import type { CloudFileReader } from "../media";
import type { SkillIconCandidate } from "../useSkillIcon";
import { detailVersionOf, type SkillDetail } from "./detailModel";

// The failure of a cloud skill that holds no version yet, in the reader's language.
export function noAvailableVersionError(): Error {
  const key = "skills.noAvailableVersion";
  return new LocalizedError(key, translate(useSettingsStore.getState().locale, key));
}

// Reads one file of a cloud version from the blob store.
export const readCloudVersionFile: CloudFileReader = (_manifest, file) => getBlob(file);

// Reads a file of a cloud version by its blob; with a limit only its head
// is answered.
export const readCloudSkillFile: SkillFileReader = (_manifest, file, options) => getBlob(file, { limit: options?.limit });

const textOf = (value: unknown): string | null => (typeof value === "string" && value !== "" ? value : null);

// A refusal that means the space or the skill is no longer there for the
// account: the detail as a whole fails, for the page to say so.
const isGone = (failure: unknown) => isApiError(failure) && (failure.status === 403 || failure.status === 404);

// The skill's versions, or the failure to read them that the detail shows
// with its retry; a space or skill that is gone fails the whole.
async function readVersions(workspaceId: string, skillId: string): Promise<Pick<SkillDetail, "cloudVersions" | "versionsFailure">> {
  try {
    return { cloudVersions: (await listVersions(workspaceId, skillId)).map(detailVersionOf) };
  } catch (failure) {
    if (isGone(failure)) throw failure;
    return { cloudVersions: [], versionsFailure: failure };
  }
}

export async function buildCloudDetail(item: SkillCatalogItem, workspaceId: string): Promise<SkillDetail> {
  const latest = item.latestVersion;
  if (!latest) throw noAvailableVersionError();
  const versions = await readVersions(workspaceId, item.skill.id);
  const { skill } = item;
  const cover = textOf(skill.cover);
  const displayStyle: SkillDisplayStyle = skill.displayStyle ?? (cover ? "cover" : "icon");
  const manifest = { ...latest.manifest, rootPath: latest.manifest.rootPath ?? skill.slug };
  return {
    skill: {
      id: skill.id,
      name: skill.name,
      icon: displayableIcon(textOf(skill.icon)),
      iconTone: skill.iconTone !== null ? shownTone(skill.iconTone) : derivedTone(latest.contentHash),
      cover,
      displayStyle,
      description: skill.description ?? "",
      displayDescription: skill.description ? skill.description : null,
      version: latest.versionNo,
      tags: skill.tags ?? [],
      modifiedAt: skill.updatedAt,
      source: skill.sourceKey
        ? { kind: skill.sourceKind ?? "import", key: skill.sourceKey, url: skill.sourceUrl ?? "", meta: skill.sourceMeta }
        : null,
      sourceBadge: null,
      hasCloudPointer: false,
      cloudMissing: false,
      agentToolTypes: [],
    },
    manifest,
    // The picture is read as the space's card reads it: the stored icon,
    // else the icon file the version declares.
    iconCandidates: cloudIconCandidates(textOf(skill.icon), manifest, workspaceId, skill.id),
    ...versions,
  };
}

function cloudIconCandidates(icon: string | null, manifest: SkillDetail["manifest"], workspaceId: string, skillId: string): SkillIconCandidate[] {
  return [{ icon, declaredIcon: manifest.declaredIcon ?? null, fileReader: readCloudVersionFile, manifest, workspaceId, skillId }];
}

export interface CloudSkillDetailState {
  detail: SkillDetail | null;
  loading: boolean;
  open(item: SkillCatalogItem, workspaceId: string | null | undefined): void;
  close(): void;
  updateIcon(icon: string | null): void;
  updateCover(cover: string | null, displayStyle: SkillDisplayStyle | null): void;
  updateListing(name: string, description: string, tags: string[]): void;
  // Reads the versions again after they could not be read.
  retryVersions(): void;
}

export function useCloudSkillDetail(onError: (failure: unknown) => void): CloudSkillDetailState {
  const [detail, setDetail] = useState<SkillDetail | null>(null);
  const [loading, setLoading] = useState(false);
  const request = useRef(0);
  const onErrorRef = useRef(onError);
  onErrorRef.current = onError;
  // The skill shown and its space, for reading its versions again.
  const shown = useRef<{ item: SkillCatalogItem; workspaceId: string } | null>(null);

  const open = useCallback((item: SkillCatalogItem, workspaceId: string | null | undefined) => {
    if (!workspaceId) return;
    shown.current = { item, workspaceId };
    const current = ++request.current;
    setLoading(true);
    buildCloudDetail(item, workspaceId).then(
      (built) => {
        if (current !== request.current) return;
        setDetail(built);
        setLoading(false);
      },
      (failure: unknown) => {
        if (current !== request.current) return;
        setDetail(null);
        setLoading(false);
        onErrorRef.current(failure);
      },
    );
  }, []);

  const retryVersions = useCallback(() => {
    const target = shown.current;
    if (!target) return;
    const current = request.current;
    setDetail((detail) => (detail ? { ...detail, versionsPending: true } : detail));
    readVersions(target.workspaceId, target.item.skill.id).then(
      (versions) => {
        if (current !== request.current) return;
        setDetail((detail) => (detail ? { ...detail, versionsPending: false, versionsFailure: undefined, ...versions } : detail));
      },
      (failure: unknown) => {
        if (current !== request.current) return;
        setDetail(null);
        onErrorRef.current(failure);
      },
    );
  }, []);

  const close = useCallback(() => {
    shown.current = null;
    request.current += 1;
    setDetail(null);
    setLoading(false);
  }, []);

  const patch = useCallback((change: (skill: SkillDetail["skill"]) => Partial<SkillDetail["skill"]>) => {
    setDetail((shown) => (shown ? { ...shown, skill: { ...shown.skill, ...change(shown.skill) } } : shown));
  }, []);

  return {
    detail,
    loading,
    open,
    close,
    updateIcon: useCallback(
      (icon) =>
        setDetail((shown) =>
          shown
            ? {
                ...shown,
                skill: { ...shown.skill, icon: displayableIcon(icon) },
                iconCandidates: shown.iconCandidates?.map((candidate) => ({ ...candidate, icon })),
              }
            : shown,
        ),
      [],
    ),
    retryVersions,
    updateCover: useCallback((cover, displayStyle) => patch(() => ({ cover, displayStyle })), [patch]),
    updateListing: useCallback(
      (name, description, tags) => patch(() => ({ name, description, displayDescription: description || null, tags })),
      [patch],
    ),
  };
}
