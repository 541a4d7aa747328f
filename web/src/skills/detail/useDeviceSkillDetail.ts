// Loads the detail of one Device Skills record: the local manifest of its
// directory and, for a skill attributed to a cloud space, the cloud
// versions it is compared with. While a record is open the detail follows
// the page's records and is read again, quietly, when the record changes.

import { useCallback, useEffect, useMemo, useRef, useState } from "react";

import { invoke } from "../../bridge/core";
import { LocalizedError } from "../../i18n/localizedError";
import { translate } from "../../i18n/translate";
import type { DeviceSkillRecord } from "../../model/deviceSkills";
import { useSettingsStore } from "../../state/settingsStore";
import { recordIconCandidates, recordTone } from "../LibraryCardGrid";
import { displayableIcon } from "../iconUrl";
import {
  fileChangesAgainst,
  recordDirectory,
  recordSignature,
  type DetailVersion,
  type SkillDetail,
} from "./detailModel";

// Fetches a cloud skill's versions (the cloud client supplies it).
export type CloudVersionsFetcher = (workspaceId: string, cloudSkillId: string) => Promise<DetailVersion[]>;

export interface DeviceSkillDetailOptions {
  records: readonly DeviceSkillRecord[];
  personalWorkspaceId: string | null;
  // Display URLs of cloud skills' icons, by cloud skill id.
  cloudIcons?: Readonly<Record<string, string>>;
  fetchVersions?: CloudVersionsFetcher;
  onError(failure: unknown): void;
}

export interface DeviceSkillDetailState {
  detail: SkillDetail | null;
  // The newest state of the opened record.
  record: DeviceSkillRecord | null;
  loading: boolean;
  open(record: DeviceSkillRecord): void;
  close(): void;
  updateIcon(icon: string | null): void;
  // Reads the opened skill's detail again after its versions failed.
  retryVersions(): void;
}

// The failure of a record that names no directory, in the reader's language.
function missingDirectoryError(): Error {
  const key = "skills.deviceSkillNoDirectory";
  return new LocalizedError(key, translate(useSettingsStore.getState().locale, key));
}

async function buildDetail(
  record: DeviceSkillRecord,
  options: Pick<DeviceSkillDetailOptions, "personalWorkspaceId" | "cloudIcons" | "fetchVersions">,
): Promise<SkillDetail> {
  const directory = recordDirectory(record);
  if (!directory) throw missingDirectoryError();
  const library = record.library;
  const cloudSkillId = library?.cloudSkillId ?? null;
  const workspaceId = library?.workspaceId ?? options.personalWorkspaceId;
  let versionsFailure: unknown = undefined;
  const versionsRead: Promise<DetailVersion[]> =
    cloudSkillId && workspaceId && options.fetchVersions
      ? options.fetchVersions(workspaceId, cloudSkillId).catch((failure: unknown) => {
          versionsFailure = failure ?? new Error(String(failure));
          return [];
        })
      : Promise.resolve([]);
  const [manifest, cloudVersions] = await Promise.all([invoke("inspect_skill_manifest", { path: directory }), versionsRead]);

  const { skill } = record;
  const cloudIcon = cloudSkillId ? options.cloudIcons?.[cloudSkillId] : undefined;
  const attributed = Boolean(cloudSkillId);
  return {
    skill: {
      id: skill.id,
      name: skill.name,
      icon: displayableIcon(skill.icon) ?? displayableIcon(cloudIcon) ?? null,
      iconTone: recordTone(record),
      cover: library?.coverBlobRef ?? null,
      displayStyle: library?.displayStyle ?? null,
      description: skill.description,
      displayDescription: library ? library.displayDescription || null : skill.description || null,
      version: skill.version,
      tags: library?.tags ?? [],
      modifiedAt: skill.modifiedAt ?? library?.updatedAt ?? null,
      source: null,
      sourceBadge: attributed ? (library?.workspaceType ?? null) : null,
      hasCloudPointer: attributed,
      cloudMissing: Boolean(record.cloudMissing),
      agentToolTypes: skill.agentToolTypes,
    },
    manifest,
    cloudVersions,
    ...(versionsFailure === undefined ? {} : { versionsFailure }),
    fileChanges: fileChangesAgainst(manifest, cloudVersions, library?.baseVersion),
    installations: record.installations,
    iconCandidates: recordIconCandidates(record),
  };
}

export function useDeviceSkillDetail(options: DeviceSkillDetailOptions): DeviceSkillDetailState {
  const { records } = options;
  const latest = useRef(options);
  latest.current = options;
  const [detail, setDetail] = useState<SkillDetail | null>(null);
  const [loading, setLoading] = useState(false);
  const [openedId, setOpenedId] = useState<string | null>(null);
  const [openedRecord, setOpenedRecord] = useState<DeviceSkillRecord | null>(null);
  // The opened skill, the signature its detail was last read for, and
  // whether the page's records have held it since it was opened.
  const opened = useRef<{ id: string; signature: string; listed: boolean } | null>(null);
  const request = useRef(0);

  const load = useCallback((record: DeviceSkillRecord, silent: boolean) => {
    const id = ++request.current;
    if (!silent) setLoading(true);
    buildDetail(record, latest.current).then(
      (built) => {
        if (id !== request.current) return;
        setDetail(built);
        setLoading(false);
      },
      (failure: unknown) => {
        if (id !== request.current) return;
        setLoading(false);
        // A quiet reload that fails keeps what is shown, and says why when
        // it was asked for the versions.
        if (silent) {
          setDetail((shown) => (shown?.versionsPending ? { ...shown, versionsPending: false, versionsFailure: failure } : shown));
          return;
        }
        opened.current = null;
        setOpenedId(null);
        setOpenedRecord(null);
        setDetail(null);
        latest.current.onError(failure);
      },
    );
  }, []);

  const open = useCallback(
    (record: DeviceSkillRecord) => {
      opened.current = { id: record.skill.id, signature: recordSignature(record), listed: false };
      setOpenedId(record.skill.id);
      setOpenedRecord(record);
      setDetail(null);
      load(record, false);
    },
    [load],
  );

  const close = useCallback(() => {
    request.current += 1;
    opened.current = null;
    setOpenedId(null);
    setOpenedRecord(null);
    setDetail(null);
    setLoading(false);
  }, []);

  const current = useMemo(
    () => (openedId === null ? null : (records.find((record) => record.skill.id === openedId) ?? openedRecord)),
    [records, openedId, openedRecord],
  );

  // A skill that leaves the page's records (uninstalled, removed from the
  // library) closes its detail.
  useEffect(() => {
    const mark = opened.current;
    if (!mark) return;
    const listed = records.some((record) => record.skill.id === mark.id);
    if (listed) mark.listed = true;
    else if (mark.listed) close();
  }, [records, openedId, close]);

  useEffect(() => {
    const mark = opened.current;
    if (!mark || !current || current.skill.id !== mark.id) return;
    const signature = recordSignature(current);
    if (signature === mark.signature) return;
    mark.signature = signature;
    load(current, true);
  }, [current, load]);

  // A picked icon is shown before the record holds it; none gives back the
  // record's own.
  const shownRecord = useRef(current);
  shownRecord.current = current;
  const updateIcon = useCallback((icon: string | null) => {
    setDetail((shown) => {
      if (!shown) return shown;
      const record = shownRecord.current;
      return {
        ...shown,
        skill: { ...shown.skill, icon: displayableIcon(icon) },
        iconCandidates: record ? recordIconCandidates(record, icon) : shown.iconCandidates,
      };
    });
  }, []);

  const retryVersions = useCallback(() => {
    const record = shownRecord.current;
    if (!record) return;
    setDetail((shown) => (shown ? { ...shown, versionsFailure: undefined, versionsPending: true } : shown));
    load(record, true);
  }, [load]);

  return { detail, record: current, loading, open, close, updateIcon, retryVersions };
}
