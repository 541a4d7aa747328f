// The library list as the pages see it, expanded from the compact list the
// backend answers (CompactLibraryList): every row's values by their field
// names, and the defaults the backend left out filled in again.

import type {
  CompactLibraryList,
  DeploymentRecord,
  LibrarySkillAttribution,
  LibrarySkillView,
} from "./map";

type Row = Record<string, unknown>;

// A reader of rows whose values stand at the positions of `fields`.
function rowReader(fields: readonly string[]): (row: unknown) => Row {
  return (row) => {
    const values = Array.isArray(row) ? row : [];
    const out: Row = {};
    fields.forEach((field, index) => {
      out[field] = index < values.length ? values[index] : null;
    });
    return out;
  };
}

function text(value: unknown): string | null {
  return typeof value === "string" ? value : null;
}

function textOr(value: unknown, fallback: string): string {
  return typeof value === "string" ? value : fallback;
}

function number(value: unknown): number | null {
  return typeof value === "number" ? value : null;
}

function texts(value: unknown): string[] {
  return Array.isArray(value) ? value.filter((item): item is string => typeof item === "string") : [];
}

export function decodeLibraryList(list: CompactLibraryList): LibrarySkillView[] {
  if (typeof list !== "object" || list === null || !Array.isArray(list.skills)) {
    throw new TypeError("the library list is not a compact list");
  }
  const skillRow = rowReader(list.skillFields);
  const attributionRow = rowReader(list.attributionFields);
  const deploymentRow = rowReader(list.deploymentFields);
  const placeRow = rowReader(list.placeFields);
  const places = (list.places ?? []).map(placeRow);

  return list.skills.map((row): LibrarySkillView => {
    const s = skillRow(row);
    const id = textOr(s.id, "");
    const slug = textOr(s.slug, "");
    const contentHash = textOr(s.contentHash, "");
    const createdAt = textOr(s.createdAt, "");
    const relPath = textOr(s.relPath, slug);

    let attribution: LibrarySkillAttribution | null = null;
    if (s.attribution !== null && s.attribution !== undefined) {
      const a = attributionRow(s.attribution);
      attribution = {
        librarySkillId: id,
        ownerUserId: textOr(a.ownerUserId, list.ownerUserId ?? ""),
        cloudSkillId: textOr(a.cloudSkillId, ""),
        workspaceId: textOr(a.workspaceId, ""),
        workspaceType: textOr(a.workspaceType, "personal") as LibrarySkillAttribution["workspaceType"],
        baseVersion: textOr(a.baseVersion, ""),
        baseHash: textOr(a.baseHash, ""),
        latestCloudVersion: textOr(a.latestCloudVersion, ""),
        latestCloudHash: textOr(a.latestCloudHash, ""),
      };
    }

    const deployments = (Array.isArray(s.deployments) ? s.deployments : []).map((dRow): DeploymentRecord => {
      const d = deploymentRow(dRow);
      const place = places[typeof d.place === "number" ? d.place : -1] ?? placeRow([]);
      const name = textOr(d.name, slug);
      const directory = text(place.directory);
      return {
        id: textOr(d.id, ""),
        librarySkillId: id,
        targetPath: directory === null ? name : `${directory}/${name}`,
        scope: textOr(place.scope, "agent_global") as DeploymentRecord["scope"],
        agentInstanceId: text(place.agentInstanceId),
        toolType: text(place.toolType),
        projectRoot: text(place.projectRoot),
        mode: textOr(place.mode, "symlink") as DeploymentRecord["mode"],
        deployedHash: textOr(d.deployedHash, contentHash),
        healthStatus: textOr(d.healthStatus, "ok") as DeploymentRecord["healthStatus"],
      };
    });

    return {
      id,
      slug,
      relPath,
      title: textOr(s.title, ""),
      description: text(s.description),
      version: text(s.version),
      icon: text(s.icon),
      iconSource: text(s.iconSource) as LibrarySkillView["iconSource"],
      iconTone: number(s.iconTone) ?? 0,
      coverBlobRef: text(s.coverBlobRef),
      displayStyle: textOr(s.displayStyle, "icon") as LibrarySkillView["displayStyle"],
      contentHash,
      displayName: text(s.displayName),
      displayDescription: text(s.displayDescription),
      displayVersion: text(s.displayVersion),
      tags: texts(s.tags),
      createdAt,
      updatedAt: textOr(s.updatedAt, createdAt),
      attribution,
      attributionWorkspaceIds: texts(s.attributionWorkspaceIds),
      actionState: textOr(s.actionState, "can_upload") as LibrarySkillView["actionState"],
      listingSyncState: textOr(s.listingSyncState, "not_uploaded") as LibrarySkillView["listingSyncState"],
      source: textOr(s.source, "local") as LibrarySkillView["source"],
      libraryPath: textOr(s.libraryPath, `${list.libraryRoot}/${relPath}`),
      createdAtMs: number(s.createdAtMs),
      modifiedAtMs: number(s.modifiedAtMs),
      deployments,
      declaredIcon: text(s.declaredIcon),
    };
  });
}
