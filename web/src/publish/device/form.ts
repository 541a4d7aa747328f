// The skill form's rows as the Device Skills page's uploads build them, and
// how a confirmed row becomes the changes to store.

import type { DeviceSkill, DeviceSkillRecord } from "../../model/deviceSkills";
import { representativePath } from "../../device/deviceView";
import { derivedTone } from "../../skills/iconTone";
import type { DisplayOverrideOptions, DisplayOverrides, IngestDialogRow } from "../ingest/rows";

const SEMVER = /^\d+\.\d+\.\d+$/;

// Trimmed, one leading "v" dropped; three groups of digits, else "1.0.0".
export function normalizeVersion(text: string | null | undefined): string {
  const trimmed = (text ?? "").trim().replace(/^[vV]/, "");
  return SEMVER.test(trimmed) ? trimmed : "1.0.0";
}

// A row of the claim form, from a device skill not yet in the library.
export function rowFromDeviceSkill(skill: DeviceSkill): IngestDialogRow {
  return {
    key: skill.id,
    projectionName: skill.name,
    projectionDescription: skill.description || null,
    projectionVersion: skill.version,
    projectionTags: [],
    authorIcon: skill.icon,
    iconContext: { rootPath: representativePath(skill), workspaceId: null, skillId: null, declaredIcon: null, manifest: null },
    iconTone: derivedTone(skill.contentHash, skill.slug, skill.id),
    iconTouched: false,
    coverTouched: false,
    coverPrefill: null,
    values: {
      displayName: skill.name,
      displayDescription: skill.description ?? "",
      icon: null,
      coverBlobRef: null,
      coverStyle: "icon",
      tags: [],
      version: normalizeVersion(skill.version),
    },
  };
}

// A row of the upload and submit forms, from a library record; `rootPath`
// is the path of the entity the upload started from.
export function rowFromLibraryRecord(record: DeviceSkillRecord, rootPath: string): IngestDialogRow | null {
  const library = record.library;
  if (!library) return null;
  const custom = library.displayIconSource === "custom";
  const latestManifest = record.latestVersion?.manifest ?? null;
  const title = library.displayTitle || record.skill.name;
  const cover = library.coverBlobRef;
  return {
    key: library.librarySkillId,
    projectionName: title,
    projectionDescription: library.displayDescription,
    projectionVersion: library.displayVersion,
    projectionTags: [...library.tags],
    authorIcon: custom ? null : library.displayIcon,
    iconContext: {
      rootPath,
      workspaceId: library.workspaceId,
      skillId: library.cloudSkillId,
      declaredIcon: library.declaredIcon ?? latestManifest?.declaredIcon ?? null,
      manifest: null,
    },
    iconTone: library.iconTone > 0 ? library.iconTone : derivedTone(record.skill.contentHash, record.skill.slug, record.skill.id),
    iconTouched: custom,
    coverTouched: false,
    coverPrefill: cover,
    values: {
      displayName: title,
      displayDescription: library.displayDescription ?? "",
      icon: custom ? library.displayIcon : null,
      coverBlobRef: cover,
      coverStyle: library.displayStyle ?? (cover ? "cover" : "icon"),
      tags: [...library.tags],
      version: normalizeVersion(library.displayVersion ?? record.skill.version),
    },
  };
}

const sameTags = (a: readonly string[], b: readonly string[]) => a.length === b.length && a.every((tag, i) => tag === b[i]);

// The changes a confirmed row asks to store; null when nothing changed.
export function displayOverrides(row: IngestDialogRow, options: DisplayOverrideOptions = {}): DisplayOverrides | null {
  const { values } = row;
  const changes: DisplayOverrides = {};
  const name = values.displayName.trim();
  if (name && name !== row.projectionName) changes.displayName = name;
  const description = values.displayDescription.trim();
  if (description && description !== (row.projectionDescription ?? "")) changes.displayDescription = description;
  const version = normalizeVersion(values.version);
  if (options.prefillIsDisplayValue || version !== normalizeVersion(row.projectionVersion)) changes.displayVersion = version;
  if (row.iconTouched && values.icon) changes.icon = values.icon;
  if (row.coverTouched && values.coverBlobRef) changes.coverBlobRef = values.coverBlobRef;
  if (row.coverTouched) changes.displayStyle = values.coverStyle;
  if (options.prefillIsDisplayValue ? !sameTags(values.tags, row.projectionTags) : values.tags.length > 0) changes.tags = [...values.tags];
  if (options.includeIconTone && row.iconTone !== null) changes.iconTone = row.iconTone;
  return Object.keys(changes).length > 0 ? changes : null;
}
