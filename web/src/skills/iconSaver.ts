// Saving a skill's picked icon or cover: into the library, and into the
// cloud skill it is linked to. A "local:" picture is uploaded as a blob
// before any cloud write; the service is written first and the library is
// told only after it accepted the change, so the library never records a
// picture the cloud skill does not have.

import { useCallback, useRef } from "react";

import { invoke } from "../bridge/core";
import type { LibrarySkillAttribution, LibrarySkillView } from "../bridge/map";
import { updateSkill } from "../cloud/operations/skills";
import type { CloudSkill } from "../cloud/records";
import { dropCloudIconCache, promoteMediaReference } from "./media";
import { useLibraryStore } from "../state/libraryStore";

export interface IconSaveRecord {
  // The library entity, when the skill is in the library.
  library?:
    | (Pick<LibrarySkillView, "id" | "listingSyncState"> & {
        attribution: Pick<LibrarySkillAttribution, "cloudSkillId" | "workspaceId"> | null;
      })
    | null;
  // The skill's paths on this device.
  paths: readonly string[];
}

export interface IconSaverOptions {
  ownerUserId: string | null;
  defaultWorkspaceId: string | null;
  refreshCloudSkills?: () => Promise<unknown> | void;
  onDetailIconChanged?: (reference: string) => void;
  onIconOverrideChanged?: (record: IconSaveRecord, reference: string) => void;
  // The icon files changed: the pages advance their icon reload key.
  onIconFilesChanged?: () => void;
  onCloudSkillChanged?: (skill: CloudSkill) => void;
  onOutcome?: (outcome: { ok: true } | { ok: false; error: unknown }) => void;
}

// Saves `reference` as the record's custom icon. The page's own changes are
// made at once and kept when a later step fails.
export async function saveIcon(options: IconSaverOptions, record: IconSaveRecord | null, reference: string): Promise<void> {
  if (!record) return;
  options.onDetailIconChanged?.(reference);
  options.onIconOverrideChanged?.(record, reference);
  options.onIconFilesChanged?.();
  const paths = new Set(record.paths);
  const { scannedSkills, setScannedSkills } = useLibraryStore.getState();
  if (scannedSkills.some((s) => paths.has(s.path))) {
    setScannedSkills(scannedSkills.map((s) => (paths.has(s.path) ? { ...s, icon: reference } : s)));
  }
  try {
    const library = record.library;
    if (library) {
      await invoke("set_library_skill_icon_record", { librarySkillId: library.id, icon: reference });
      const link = library.attribution;
      const workspaceId = link?.workspaceId || options.defaultWorkspaceId;
      if (link && workspaceId && options.ownerUserId) {
        const promoted = await promoteMediaReference(reference);
        if (promoted) {
          const skill = await updateSkill(workspaceId, link.cloudSkillId, { icon: promoted });
          options.onCloudSkillChanged?.(skill);
          if (library.listingSyncState !== "stale") {
            await invoke("mark_library_skill_listing_synced", {
              librarySkillId: library.id,
              ownerUserId: options.ownerUserId,
            }).catch(() => undefined);
          }
        }
      }
    }
    await options.refreshCloudSkills?.();
    options.onOutcome?.({ ok: true });
  } catch (error) {
    options.onOutcome?.({ ok: false, error });
  }
}

// `saveIcon` bound to the page's options, one save at a time in call order.
export function useSkillIconSaver(options: IconSaverOptions): { saveIcon: (record: IconSaveRecord | null, reference: string) => Promise<void> } {
  const latest = useRef(options);
  latest.current = options;
  const queue = useRef<Promise<void>>(Promise.resolve());
  const save = useCallback((record: IconSaveRecord | null, reference: string) => {
    const run = queue.current.then(() => saveIcon(latest.current, record, reference));
    queue.current = run;
    return run;
  }, []);
  return { saveIcon: save };
}

export interface CloudPictureCommit {
  // The account whose library records follow the cloud skill; without one
  // the library is left alone.
  ownerUserId: string | null;
  workspaceId: string;
  skillId: string;
  // Shows the new picture (the pages advance their reload key).
  refreshDisplay?: () => void;
  onIconSaved?: (reference: string) => void;
  onCoverSaved?: (reference: string | null, displayStyle: "icon" | "cover" | undefined) => void;
}

// A cloud skill's new icon: uploaded when "local:", written to the service,
// the cached display of the new hash dropped and the display refreshed, and
// only then recorded in the library (whose failure does not undo the change
// the service took). Answers the stored reference.
export async function commitCloudSkillIcon(commit: CloudPictureCommit, reference: string): Promise<string | null> {
  const icon = await promoteMediaReference(reference);
  if (!icon) return null;
  await updateSkill(commit.workspaceId, commit.skillId, { icon });
  dropCloudIconCache(commit.workspaceId, commit.skillId, icon);
  commit.refreshDisplay?.();
  commit.onIconSaved?.(icon);
  if (commit.ownerUserId) {
    await invoke("apply_cloud_skill_icon_to_library", { ownerUserId: commit.ownerUserId, cloudSkillId: commit.skillId, icon }).catch(
      () => undefined,
    );
  }
  return icon;
}

// A cloud skill's new cover (null removes it), in the same order as the icon.
export async function commitCloudSkillCover(
  commit: CloudPictureCommit,
  reference: string | null,
  displayStyle?: "icon" | "cover",
): Promise<string | null> {
  const cover = reference === null ? null : await promoteMediaReference(reference);
  await updateSkill(commit.workspaceId, commit.skillId, displayStyle ? { cover, displayStyle } : { cover });
  commit.refreshDisplay?.();
  commit.onCoverSaved?.(cover, displayStyle);
  if (commit.ownerUserId) {
    await invoke("apply_cloud_skill_cover_to_library", {
      ownerUserId: commit.ownerUserId,
      cloudSkillId: commit.skillId,
      coverBlobRef: cover,
      displayStyle,
    }).catch(() => undefined);
  }
  return cover;
}
