// Editing a library skill's display information: the name, description,
// version, tags, icon, cover and display style shown on this device. When
// the skill is linked to a cloud skill, the cloud skill's listing follows;
// that correction may fail without undoing the library's change. A skill
// whose cloud skill is gone keeps its changes on this device only.

import { useCallback, useMemo, useRef, useState } from "react";

import { invoke } from "../../bridge/core";
import { updateSkill, type SkillChanges } from "../../cloud/operations/skills";
import { saveIcon, type IconSaveRecord, type IconSaverOptions } from "../../skills/iconSaver";
import type { DeviceSkillRecord } from "../../model/deviceSkills";
import { promoteMediaReference } from "../../skills/media";
import { displayOverrides, rowFromLibrarySkill, tagsChanged, type IngestDialogRow } from "./rows";
import type { SkillIngestDialogProps } from "./SkillIngestDialog";

export type DisplayInfoOutcome = { kind: "saved"; name: string } | { kind: "error"; error: unknown };

export interface DisplayInfoEditorOptions {
  ownerUserId: string | null;
  defaultWorkspaceId: string | null;
  // Saves a picked icon into the library and the linked cloud skill;
  // rejects when it could not.
  saveIcon(record: DeviceSkillRecord, reference: string): Promise<void>;
  refreshDeviceSkills(): Promise<unknown> | void;
  onOutcome(outcome: DisplayInfoOutcome): void;
}

export interface DisplayInfoEditor {
  open(record: DeviceSkillRecord): void;
  close(): void;
  confirm(rows: readonly IngestDialogRow[]): Promise<void>;
  ingestDialog: Omit<SkillIngestDialogProps, "pipeline"> & { mode: "edit" };
}

// The cloud skill whose listing follows the library's display information:
// none when the record has no cloud skill or its cloud skill is gone.
function followingCloudSkillId(record: DeviceSkillRecord): string | null {
  return record.cloudMissing ? null : (record.library?.cloudSkillId ?? null);
}

// What the icon saver needs of a device record.
export function iconSaveRecordOf(record: DeviceSkillRecord): IconSaveRecord {
  const library = record.library;
  const cloudSkillId = followingCloudSkillId(record);
  return {
    paths: record.skill.paths,
    library: library && {
      id: library.librarySkillId,
      listingSyncState: library.listingSyncState,
      attribution: cloudSkillId ? { cloudSkillId, workspaceId: library.workspaceId ?? "" } : null,
    },
  };
}

// `saveIcon` for one record that rejects with the failure it met instead of
// only reporting it.
export async function saveRecordIcon(options: IconSaverOptions, record: DeviceSkillRecord, reference: string): Promise<void> {
  let failure: { error: unknown } | null = null;
  await saveIcon(
    {
      ...options,
      onOutcome: (outcome) => {
        if (!outcome.ok) failure = { error: outcome.error };
        options.onOutcome?.(outcome);
      },
    },
    iconSaveRecordOf(record),
    reference,
  );
  if (failure) throw (failure as { error: unknown }).error;
}

interface Editing {
  record: DeviceSkillRecord;
  rows: IngestDialogRow[];
}

export function useDisplayInfoEditor(options: DisplayInfoEditorOptions): DisplayInfoEditor {
  const [editing, setEditing] = useState<Editing | null>(null);
  const [saving, setSaving] = useState(false);
  // Read at once by close() and confirm(), whatever the last render saw.
  const savingNow = useRef(false);
  const editingNow = useRef<Editing | null>(null);
  editingNow.current = editing;
  const latest = useRef(options);
  latest.current = options;

  const open = useCallback((record: DeviceSkillRecord) => {
    const library = record.library;
    if (!library || savingNow.current) return;
    setEditing({ record, rows: [rowFromLibrarySkill(library, { fallbackName: record.skill.name, rootPath: library.libraryPath })] });
  }, []);

  const close = useCallback(() => {
    if (!savingNow.current) setEditing(null);
  }, []);

  const confirm = useCallback(async (rows: readonly IngestDialogRow[]) => {
    const current = editingNow.current;
    const row = rows[0];
    const library = current?.record.library;
    if (!current || !row || !library || savingNow.current) return;
    const { record } = current;
    const opened = current.rows[0];
    const on = latest.current;
    const librarySkillId = library.librarySkillId;
    savingNow.current = true;
    setSaving(true);
    try {
      const overrides = displayOverrides(row) ?? {};
      const newTags = tagsChanged(row) ? [...row.values.tags] : undefined;
      const metadata = {
        ...(overrides.displayName !== undefined ? { displayName: overrides.displayName } : {}),
        ...(overrides.displayDescription !== undefined ? { displayDescription: overrides.displayDescription } : {}),
        ...(overrides.displayVersion !== undefined ? { displayVersion: overrides.displayVersion } : {}),
        ...(newTags ? { tags: newTags } : {}),
      };
      if (Object.keys(metadata).length > 0) await invoke("set_library_skill_display_metadata", { librarySkillId, ...metadata });

      // An icon picked in this form (the custom icon the form opened with
      // is not picked again).
      if (overrides.icon && overrides.icon !== opened?.values.icon) await on.saveIcon(record, overrides.icon);

      const workspaceId = library.workspaceId ?? on.defaultWorkspaceId;
      const cloudSkillId = followingCloudSkillId(record);
      const linked = Boolean(on.ownerUserId && cloudSkillId && workspaceId);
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
          await invoke("mark_library_skill_listing_synced", { librarySkillId, ownerUserId: on.ownerUserId! }).catch(() => undefined);
        } catch {
          // The library keeps its change; the listing stays unsynced.
        }
      }

      setEditing(null);
      await on.refreshDeviceSkills();
      on.onOutcome({ kind: "saved", name: row.values.displayName.trim() || record.skill.name });
    } catch (error) {
      on.onOutcome({ kind: "error", error });
    } finally {
      savingNow.current = false;
      setSaving(false);
    }
  }, []);

  const ingestDialog = useMemo(
    () => ({
      open: editing !== null,
      mode: "edit" as const,
      rows: editing?.rows ?? [],
      busy: saving,
      onClose: close,
      onConfirm: (rows: IngestDialogRow[]) => void confirm(rows),
    }),
    [editing, saving, close, confirm],
  );

  return { open, close, confirm, ingestDialog };
}
