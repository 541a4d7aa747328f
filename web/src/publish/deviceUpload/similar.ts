// Finding the skill of a cloud space that a local skill most likely is, and
// loading that skill's detail for the user to compare.

import { fetchSkillIcon } from "../../cloud/operations/skills";
import type { SkillCatalogItem, SkillManifest } from "../../cloud/records";
import { buildCloudDetail } from "../../skills/detail/useCloudSkillDetail";
import type { SkillDetail } from "../../skills/detail/detailModel";
import { cachedCloudIcon, parseMediaReference, rememberCloudIcon } from "../../skills/media";
import { readFrontMatterHints } from "../uploadEngine";

export type SimilarReason = "exact_content" | "same_slug" | "same_name";

export interface SimilarCandidate {
  catalogItem: SkillCatalogItem;
  reason: SimilarReason;
}

const comparableName = (name: string) => name.normalize("NFKC").trim().toLocaleLowerCase("en-US");

// The catalogue entry a local skill most likely is: the same content, else
// the front matter's slug, else the same name; null when none.
export async function findSimilarCloudSkill(
  catalog: readonly SkillCatalogItem[],
  local: { name: string; path: string; manifest: SkillManifest },
): Promise<SimilarCandidate | null> {
  const hash = local.manifest.contentHash;
  const exact = catalog.find((item) => item.latestVersion?.contentHash === hash);
  if (exact) return { catalogItem: exact, reason: "exact_content" };
  const { slug } = await readFrontMatterHints(local.path, local.manifest);
  if (slug) {
    const bySlug = catalog.find((item) => item.skill.slug === slug);
    if (bySlug) return { catalogItem: bySlug, reason: "same_slug" };
  }
  const name = comparableName(local.name);
  const byName = catalog.find((item) => comparableName(item.skill.name) === name);
  return byName ? { catalogItem: byName, reason: "same_name" } : null;
}

// The candidate's detail, asked of the space the candidate belongs to: its
// version list, and its icon when that is a picture of the cloud.
export async function loadSimilarDetail(item: SkillCatalogItem): Promise<SkillDetail> {
  const workspaceId = item.skill.workspaceId;
  const detail = await buildCloudDetail(item, workspaceId);
  if (detail.skill.icon) return detail;
  const reference = parseMediaReference(typeof item.skill.icon === "string" ? item.skill.icon : null);
  if (reference?.kind !== "blob") return detail;
  try {
    const url =
      cachedCloudIcon(workspaceId, item.skill.id, reference.hash) ??
      rememberCloudIcon(workspaceId, item.skill.id, reference.hash, await fetchSkillIcon(workspaceId, item.skill.id));
    return { ...detail, skill: { ...detail.skill, icon: url } };
  } catch {
    return detail;
  }
}
