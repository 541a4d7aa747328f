// The cloud service's catalogue records in the shape the device records and
// cards work on: absent texts become empty, pictures other than a reference
// text become none.

import type * as cloud from "../cloud/records";
import type { CloudInstallation, CloudSkill, CloudSkillVersion, SkillCatalogItem } from "../model/deviceSkills";

const pictureRef = (value: unknown): string | null => (typeof value === "string" ? value : null);

export function cloudSkillOf(skill: cloud.CloudSkill): CloudSkill {
  return {
    ...skill,
    createdByUserId: skill.createdByUserId ?? "",
    description: skill.description ?? "",
    visibility: skill.visibility ?? "",
    lifecycleStatus: skill.lifecycleStatus ?? "",
    icon: pictureRef(skill.icon),
    cover: pictureRef(skill.cover),
    updatedAt: skill.updatedAt ?? "",
  };
}

export function cloudVersionOf(version: cloud.CloudSkillVersion): CloudSkillVersion {
  return { ...version, versionNo: version.versionNo ?? "", createdAt: version.createdAt ?? "" };
}

function installationOf(installation: cloud.CloudInstallation): CloudInstallation {
  return { ...installation, status: installation.status ?? "", updatedAt: installation.updatedAt ?? "" };
}

export function catalogItemOf(item: cloud.SkillCatalogItem): SkillCatalogItem {
  return {
    skill: cloudSkillOf(item.skill),
    latestVersion: item.latestVersion ? cloudVersionOf(item.latestVersion) : null,
    installations: item.installations.map(installationOf),
  };
}

export const catalogItemsOf = (items: readonly cloud.SkillCatalogItem[]) => items.map(catalogItemOf);
