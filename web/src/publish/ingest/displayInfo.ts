// Saving the skill form's display information ("编辑信息") of a library
// skill: the library record first, then the cloud skill it is tied to, whose
// listing follows the library's. A failed cloud change leaves the library's
// change in place with the listing not marked synced; a failed library
// write fails the save.

import { invoke } from "../../bridge/core";
import { updateSkill, type SkillChanges } from "../../cloud/operations/skills";
import type { DeviceSkillRecord } from "../../model/deviceSkills";
import { promoteMediaReference } from "../../skills/media";
import { displayOverrides, tagsChanged, type IngestDialogRow } from "./rows";

export interface DisplayInfoTarget {
  ownerUserId: string | null;
  // The space of a record whose library entity names none.
  defaultWorkspaceId: string | null;
  // The cloud skill whose listing follows the library, or none.
  cloudSkillId: string | null;
  // Saves a picked icon into the library and the linked cloud skill;
  // rejects when it could not.
  saveIcon(record: DeviceSkillRecord, reference: string): Promise<void>;
}

// Stores `row` (as the form opened on `opened`) for the record's library
// entity; rejects with the failure of a library write.
export async function saveDisplayInfo(
  record: DeviceSkillRecord,
  opened: IngestDialogRow | null,
  row: IngestDialogRow,
  target: DisplayInfoTarget,
): Promise<void> {
  const library = record.library;
  if (!library) return;
  const librarySkillId = library.librarySkillId;
  const overrides = displayOverrides(row) ?? {};
  const newTags = tagsChanged(row) ? [...row.values.tags] : undefined;
  const metadata = {
    ...(overrides.displayName !== undefined ? { displayName: overrides.displayName } : {}),
    ...(overrides.displayDescription !== undefined ? { displayDescription: overrides.displayDescription } : {}),
    ...(overrides.displayVersion !== undefined ? { displayVersion: overrides.displayVersion } : {}),
    ...(newTags ? { tags: newTags } : {}),
  };
  if (Object.keys(metadata).length > 0) await invoke("set_library_skill_display_metadata", { librarySkillId, ...metadata });

  // An icon picked in this form (the custom icon the form opened with is
  // not picked again).
  if (overrides.icon && overrides.icon !== opened?.values.icon) await target.saveIcon(record, overrides.icon);

  const workspaceId = library.workspaceId ?? target.defaultWorkspaceId;
  const { cloudSkillId, ownerUserId } = target;
  const linked = Boolean(ownerUserId && cloudSkillId && workspaceId);
  const cloud: SkillChanges = {};
  if (overrides.displayName !== undefined) cloud.name = overrides.displayName;
  if (overrides.displayDescription !== undefined) cloud.description = overrides.displayDescription;
  if (newTags) cloud.tags = newTags;
  if (row.coverTouched) {
    const cover = row.values.coverBlobRef;
    if (cover !== row.coverPrefill || row.coverPrefill !== null) {
      await invoke("set_library_skill_cover_record", { librarySkillId, coverBlobRef: cover });
      // Pictures staged on this device go up as blobs before the cloud
      // skill may name them.
      if (linked) cloud.cover = await promoteMediaReference(cover);
    }
    await invoke("set_library_skill_display_style_record", { librarySkillId, displayStyle: row.values.coverStyle });
    cloud.displayStyle = row.values.coverStyle;
  }

  if (linked && Object.keys(cloud).length > 0) {
    try {
      await updateSkill(workspaceId!, cloudSkillId!, cloud);
      await invoke("mark_library_skill_listing_synced", { librarySkillId, ownerUserId: ownerUserId! }).catch(() => undefined);
    } catch {
      // The library keeps its change; the listing stays unsynced.
    }
  }
}
