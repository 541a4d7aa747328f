// The rows of the skill form: one per skill, what the form starts from and
// what the user edits, and how a confirmed row becomes the changes to store.

import type { SkillManifest } from "../../cloud/records";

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
