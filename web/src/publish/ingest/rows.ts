// The rows of the skill form: one per skill, what the form starts from and
// what the user edits, and how a confirmed row becomes the changes to store.

import type { CredentialFile } from "../../bridge/map/sync";
import type { SkillManifest } from "../../cloud/records";
import { representativePath } from "../../shared/representativePath";
import type { TranslationKey } from "../../i18n";
import type { DeviceSkill, DeviceSkillLibrary } from "../../model/deviceSkills";
import { derivedTone } from "../../shared/iconTone";
import { DESCRIPTION_MAX, NAME_MAX } from "../../skills/infoEditor/SkillInfoFields";
import { isValidTagSelection } from "../../shared/tagVocabulary";

export type IngestDialogMode = "claim" | "upload" | "submit" | "edit";

export interface IngestIconContext {
  rootPath: string | null;
  workspaceId: string | null;
  skillId: string | null;
  declaredIcon: string | null;
  manifest: SkillManifest | null;
}

export interface IngestRowValues {
  displayName: string;
  displayDescription: string;
  icon: string | null;
  coverBlobRef: string | null;
  coverStyle: "icon" | "cover";
  tags: string[];
  version: string;
}

export interface IngestDialogRow {
  key: string;
  projectionName: string;
  projectionDescription: string | null;
  projectionVersion: string | null;
  projectionTags: string[];
  authorIcon: string | null;
  iconContext: IngestIconContext;
  iconTone: number | null;
  iconTouched: boolean;
  coverTouched: boolean;
  coverPrefill: string | null;
  // A new version of a cloud skill must be higher than this one, its
  // latest version in the cloud.
  versionFloor?: string | null;
  // Files of the skill that hold credentials with why, and the paths of
  // those of them the user keeps in the upload (the others are left out).
  credentialFiles?: readonly CredentialFile[];
  keptCredentialFiles?: readonly string[];
  values: IngestRowValues;
}

export interface DisplayOverrides {
  displayName?: string;
  displayDescription?: string;
  displayVersion?: string;
  icon?: string;
  coverBlobRef?: string;
  displayStyle?: "icon" | "cover";
  tags?: string[];
  iconTone?: number;
}

export interface DisplayOverrideOptions {
  prefillIsDisplayValue?: boolean;
  includeIconTone?: boolean;
}

// ---------------------------------------------------------------------------
// Building rows

export const DEFAULT_VERSION = "1.0.0";

const THREE_NUMBERS = /^\d+\.\d+\.\d+$/;

// The text without surrounding space and without one leading "v" or "V".
function bareVersion(text: string): string {
  const trimmed = text.trim();
  return /^[vV]/.test(trimmed) ? trimmed.slice(1) : trimmed;
}

// Whether the form takes the text as a version: three groups of digits
// after an optional leading "v".
export function isIngestVersion(text: string): boolean {
  return THREE_NUMBERS.test(bareVersion(text));
}

// The version the form stores for a text; anything else than three groups
// of digits, the empty text too, becomes "1.0.0".
export function normalizeIngestVersion(text: string | null | undefined): string {
  const bare = bareVersion(text ?? "");
  return THREE_NUMBERS.test(bare) ? bare : DEFAULT_VERSION;
}

// The order of two versions of three groups of digits (with or without a
// leading "v"): negative when a comes first.
export function compareIngestVersions(a: string, b: string): number {
  const left = normalizeIngestVersion(a).split(".").map(Number);
  const right = normalizeIngestVersion(b).split(".").map(Number);
  for (let i = 0; i < 3; i += 1) {
    if (left[i] !== right[i]) return left[i] - right[i];
  }
  return 0;
}

// The version a new submission of a cloud skill suggests: the local
// display version when it is already above the cloud's latest, else the
// patch after the latest.
export function suggestedNextVersion(latest: string, current: string | null): string {
  if (current && isIngestVersion(current) && compareIngestVersions(current, latest) > 0) return normalizeIngestVersion(current);
  const [major, minor, patch] = normalizeIngestVersion(latest).split(".").map(Number);
  return `${major}.${minor}.${patch + 1}`;
}

// What a claim row needs of a device skill.
export type IngestDeviceSkill = Pick<DeviceSkill, "id" | "slug" | "contentHash" | "name" | "description" | "version" | "icon"> &
  Parameters<typeof representativePath>[0];

// A row for a skill found on this device.
export function rowFromDeviceSkill(skill: IngestDeviceSkill): IngestDialogRow {
  return {
    key: skill.id,
    projectionName: skill.name,
    projectionDescription: skill.description || null,
    projectionVersion: skill.version,
    projectionTags: [],
    authorIcon: skill.icon,
    iconContext: {
      rootPath: representativePath(skill),
      workspaceId: null,
      skillId: null,
      declaredIcon: skill.icon,
      manifest: null,
    },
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
      version: normalizeIngestVersion(skill.version),
    },
  };
}

// What the other rows need of a library skill.
export type IngestLibrarySkill = Pick<
  DeviceSkillLibrary,
  | "librarySkillId"
  | "libraryPath"
  | "displayTitle"
  | "displayDescription"
  | "displayVersion"
  | "displayIcon"
  | "displayIconSource"
  | "iconTone"
  | "declaredIcon"
  | "tags"
  | "coverBlobRef"
  | "displayStyle"
  | "workspaceId"
  | "cloudSkillId"
>;

export interface LibraryRowOptions {
  // The name shown when the library holds no title.
  fallbackName?: string;
  // The directory the icon is read from, when not the library path (an
  // upload into a space starts from the space's entity).
  rootPath?: string | null;
  // The latest cloud version's manifest, when known.
  latestManifest?: SkillManifest | null;
  // The latest cloud version's declared icon, when the manifest is not known.
  latestDeclaredIcon?: string | null;
}

// A row for a library skill.
export function rowFromLibrarySkill(library: IngestLibrarySkill, options: LibraryRowOptions = {}): IngestDialogRow {
  const custom = library.displayIconSource === "custom";
  const cover = library.coverBlobRef ?? null;
  const name = library.displayTitle ?? options.fallbackName ?? "";
  return {
    key: library.librarySkillId,
    projectionName: name,
    projectionDescription: library.displayDescription,
    projectionVersion: library.displayVersion,
    projectionTags: [...library.tags],
    authorIcon: custom ? null : library.displayIcon,
    iconContext: {
      rootPath: options.rootPath ?? library.libraryPath,
      workspaceId: library.workspaceId,
      skillId: library.cloudSkillId,
      declaredIcon: library.declaredIcon ?? options.latestManifest?.declaredIcon ?? options.latestDeclaredIcon ?? null,
      manifest: options.latestManifest ?? null,
    },
    iconTone: library.iconTone,
    iconTouched: custom,
    coverTouched: false,
    coverPrefill: cover,
    values: {
      displayName: name,
      displayDescription: library.displayDescription ?? "",
      icon: custom ? library.displayIcon : null,
      coverBlobRef: cover,
      coverStyle: library.displayStyle ?? (cover ? "cover" : "icon"),
      tags: [...library.tags],
      version: normalizeIngestVersion(library.displayVersion),
    },
  };
}

// ---------------------------------------------------------------------------
// Confirming rows

const sameList = (a: readonly string[], b: readonly string[]) => a.length === b.length && a.every((item, i) => item === b[i]);

// Whether the row's tags differ from the ones it started with.
export const tagsChanged = (row: IngestDialogRow) => !sameList(row.values.tags, row.projectionTags);

// The changes a confirmed row asks for, or null when there are none.
export function displayOverrides(row: IngestDialogRow, options: DisplayOverrideOptions = {}): DisplayOverrides | null {
  const { values } = row;
  const changes: DisplayOverrides = {};
  const name = values.displayName.trim();
  if (name && name !== row.projectionName) changes.displayName = name;
  const description = values.displayDescription.trim();
  if (description && description !== (row.projectionDescription ?? "")) changes.displayDescription = description;
  const version = normalizeIngestVersion(values.version);
  if (options.prefillIsDisplayValue || version !== normalizeIngestVersion(row.projectionVersion)) changes.displayVersion = version;
  if (row.iconTouched && values.icon) changes.icon = values.icon;
  if (row.coverTouched && values.coverBlobRef) changes.coverBlobRef = values.coverBlobRef;
  if (row.coverTouched) changes.displayStyle = values.coverStyle;
  if (options.prefillIsDisplayValue ? tagsChanged(row) : values.tags.length > 0) changes.tags = [...values.tags];
  if (options.includeIconTone && row.iconTone !== null) changes.iconTone = row.iconTone;
  return Object.keys(changes).length > 0 ? changes : null;
}

// The problems of a row, by field, as translation keys.
export interface IngestRowMessages {
  name?: TranslationKey;
  description?: TranslationKey;
  version?: TranslationKey;
  tags?: TranslationKey;
  cover?: TranslationKey;
}

const characters = (text: string) => Array.from(text).length;

export function rowMessages(row: IngestDialogRow): IngestRowMessages {
  const { values } = row;
  const messages: IngestRowMessages = {};
  const name = values.displayName.trim();
  if (!name) messages.name = "deviceSkills.ingestNameRequired";
  else if (characters(name) > NAME_MAX) messages.name = "deviceSkills.ingestNameTooLong";
  if (characters(values.displayDescription.trim()) > DESCRIPTION_MAX) messages.description = "deviceSkills.ingestDescriptionTooLong";
  if (!isIngestVersion(values.version)) messages.version = "deviceSkills.versionFormatError";
  else if (row.versionFloor && isIngestVersion(row.versionFloor) && compareIngestVersions(values.version, row.versionFloor) <= 0)
    messages.version = "deviceSkills.versionNotNewer";
  if (!isValidTagSelection(values.tags)) messages.tags = "deviceSkills.ingestTagsInvalid";
  if (values.coverStyle === "cover" && !values.coverBlobRef) messages.cover = "deviceSkills.ingestCoverRequired";
  return messages;
}

export const rowHasMessages = (row: IngestDialogRow) => Object.keys(rowMessages(row)).length > 0;

// "Apply to all": every row takes the first row's picture, style, tags and
// version, and keeps its own name and description; its touched marks
// become those it had joined with the first row's.
export function applyFirstRowToAll(rows: readonly IngestDialogRow[]): IngestDialogRow[] {
  const [first] = rows;
  if (!first) return [];
  return rows.map((row, index) =>
    index === 0
      ? row
      : {
          ...row,
          iconTouched: row.iconTouched || first.iconTouched,
          coverTouched: row.coverTouched || first.coverTouched,
          values: {
            ...row.values,
            icon: first.values.icon,
            coverBlobRef: first.values.coverBlobRef,
            coverStyle: first.values.coverStyle,
            tags: [...first.values.tags],
            version: first.values.version,
          },
        },
  );
}
