// The parts of the team space page that follow from its data alone: what the
// account's role lets it do, the tag filter and the update badge.

import type { CloudWorkspace, SkillCatalogItem } from "../cloud/records";
import type { Locale } from "../i18n";
import { PRIMARY_TAGS, tagLabel } from "../shared/tagVocabulary";

export interface TeamSpaceRights {
  manageMembers: boolean;
  leave: boolean;
  // Import into spaces and edit a skill's listing.
  importSkills: boolean;
  editListing: boolean;
  // Share install links and try skills.
  share: boolean;
  trial: boolean;
  // Remove this skill from the space.
  remove(skill: { createdByUserId: string | null }): boolean;
}

const NOTHING: TeamSpaceRights = {
  manageMembers: false,
  leave: false,
  importSkills: false,
  editListing: false,
  share: false,
  trial: false,
  remove: () => false,
};

// What the signed-in account may do in the space by its role there.
export function teamSpaceRights(
  space: Pick<CloudWorkspace, "role" | "workspaceType"> | null,
  accountId: string | null,
): TeamSpaceRights {
  if (space === null || accountId === null) return NOTHING;
  const { role } = space;
  const manager = role === "owner" || role === "admin";
  const writer = role !== "viewer";
  const reader = !(role === "viewer" && space.workspaceType === "creator");
  return {
    manageMembers: manager,
    leave: role !== "owner",
    importSkills: writer,
    editListing: writer,
    share: reader,
    trial: reader,
    remove: (skill) => manager || (skill.createdByUserId !== null && skill.createdByUserId === accountId),
  };
}

// The tag filter: every skill, one level-1 tag, or the skills without tags.
export type TagFilter = { kind: "all" } | { kind: "tag"; slug: string } | { kind: "uncategorized" };

export interface TagFilterChoice {
  filter: TagFilter;
  // A tag's label in the locale; null for the all and uncategorised choices.
  label: string | null;
}

export const ALL_TAGS: TagFilter = { kind: "all" };

// The choices for these skills: all; the level-1 tags some skill carries, in
// the taxonomy's order; the uncategorised choice while some skill has no tag.
export function tagFilterChoices(items: readonly SkillCatalogItem[], locale: Locale): TagFilterChoice[] {
  const carried = new Set<string>();
  let untagged = false;
  for (const item of items) {
    if (item.skill.tags.length === 0) untagged = true;
    for (const slug of item.skill.tags) carried.add(slug);
  }
  const choices: TagFilterChoice[] = [{ filter: ALL_TAGS, label: null }];
  for (const tag of PRIMARY_TAGS) {
    if (carried.has(tag.slug)) choices.push({ filter: { kind: "tag", slug: tag.slug }, label: tagLabel(tag.slug, locale) });
  }
  if (untagged) choices.push({ filter: { kind: "uncategorized" }, label: null });
  return choices;
}

export function sameTagFilter(a: TagFilter, b: TagFilter): boolean {
  return a.kind === b.kind && (a.kind !== "tag" || a.slug === (b as { slug: string }).slug);
}

export function filterByTag(items: readonly SkillCatalogItem[], filter: TagFilter): readonly SkillCatalogItem[] {
  if (filter.kind === "all") return items;
  if (filter.kind === "uncategorized") return items.filter((item) => item.skill.tags.length === 0);
  return items.filter((item) => item.skill.tags.includes(filter.slug));
}

// True when some device has the skill installed at a version other than the latest.
export function hasNewerVersion(item: SkillCatalogItem): boolean {
  const latest = item.latestVersion?.id;
  if (!latest) return false;
  return item.installations.some(
    (installation) => installation.status === "installed" && installation.installedVersionId !== latest,
  );
}
