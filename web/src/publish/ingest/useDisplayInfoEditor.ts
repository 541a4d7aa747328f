// Editing a library skill's display information: the name, description,
// version, tags, icon, cover and display style shown on this device. When
// the skill is linked to a cloud skill, the cloud skill's listing follows;
// that correction may fail without undoing the library's change. A skill
// whose cloud skill is gone keeps its changes on this device only.

import { useCallback, useMemo, useRef, useState } from "react";

import { saveIcon, type IconSaveRecord, type IconSaverOptions } from "../../skills/iconSaver";
import type { DeviceSkillRecord } from "../../model/deviceSkills";
import { saveDisplayInfo } from "./displayInfo";
import { rowFromLibrarySkill, type IngestDialogRow } from "./rows";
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
    savingNow.current = true;
    setSaving(true);
    try {
      await saveDisplayInfo(record, opened ?? null, row, {
        ownerUserId: on.ownerUserId,
        defaultWorkspaceId: on.defaultWorkspaceId,
        cloudSkillId: followingCloudSkillId(record),
        saveIcon: on.saveIcon,
      });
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
