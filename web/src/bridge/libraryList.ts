// The library list as the pages see it, expanded from the compact list the
// backend answers (CompactLibraryList): every row's values by their field
// names, and the defaults the backend left out filled in again.

import type {
  CompactLibraryList,
  CredentialFile,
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

// The value of `field` in rows laid out as `fields` (null where a row ends
// before it, or the layout lacks it): read by its position, with no object
// made per row.
function fieldReader<F extends string>(fields: readonly string[], field: F): (values: readonly unknown[]) => unknown {
  const index = fields.indexOf(field);
  return (values) => (index >= 0 && index < values.length ? values[index] : null);
}

// Readers of every named field of a row layout.
function fieldReaders<F extends string>(
  fields: readonly string[],
  names: readonly F[],
): Record<F, (values: readonly unknown[]) => unknown> {
  const readers = {} as Record<F, (values: readonly unknown[]) => unknown>;
  for (const name of names) readers[name] = fieldReader(fields, name);
  return readers;
}

const SKILL_FIELDS = [
  "id",
  "slug",
  "title",
  "description",
  "version",
  "contentHash",
  "iconTone",
  "createdAt",
  "createdAtMs",
  "modifiedAtMs",
  "deployments",
  "updatedAt",
  "relPath",
  "libraryPath",
  "icon",
  "iconSource",
  "coverBlobRef",
  "displayStyle",
  "displayName",
  "displayDescription",
  "displayVersion",
  "tags",
  "declaredIcon",
  "attribution",
  "attributionWorkspaceIds",
  "actionState",
  "listingSyncState",
  "source",
] as const;

const DEPLOYMENT_FIELDS = ["id", "place", "name", "deployedHash", "healthStatus", "replacedBy", "heldBack"] as const;

const CREDENTIAL_KINDS: ReadonlySet<string> = new Set(["privateKey", "keyStore", "password", "token", "secretConfig", "login"]);

// A list of [path, kind] pairs; undefined when it names none.
function heldBackFiles(value: unknown): CredentialFile[] | undefined {
  if (!Array.isArray(value)) return undefined;
  const files = value.flatMap((pair): CredentialFile[] =>
    Array.isArray(pair) && typeof pair[0] === "string" && typeof pair[1] === "string" && CREDENTIAL_KINDS.has(pair[1])
      ? [{ path: pair[0], kind: pair[1] as CredentialFile["kind"] }]
      : [],
  );
  return files.length > 0 ? files : undefined;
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
  const skill = fieldReaders(list.skillFields, SKILL_FIELDS);
  const deployment = fieldReaders(list.deploymentFields, DEPLOYMENT_FIELDS);
  const attributionRow = rowReader(list.attributionFields);
  const placeRow = rowReader(list.placeFields);
  const places = (list.places ?? []).map(placeRow);
  const noPlace = placeRow([]);

  return list.skills.map((row): LibrarySkillView => {
    const values: readonly unknown[] = Array.isArray(row) ? row : [];
    const id = textOr(skill.id(values), "");
    const slug = textOr(skill.slug(values), "");
    const contentHash = textOr(skill.contentHash(values), "");
    const createdAt = textOr(skill.createdAt(values), "");
    const relPath = textOr(skill.relPath(values), slug);

    let attribution: LibrarySkillAttribution | null = null;
    const attributionValues = skill.attribution(values);
    if (attributionValues !== null && attributionValues !== undefined) {
      const a = attributionRow(attributionValues);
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

    const deploymentRows = skill.deployments(values);
    const deployments = (Array.isArray(deploymentRows) ? deploymentRows : []).map((dRow): DeploymentRecord => {
      const d: readonly unknown[] = Array.isArray(dRow) ? dRow : [];
      const at = deployment.place(d);
      const place = places[typeof at === "number" ? at : -1] ?? noPlace;
      const name = textOr(deployment.name(d), slug);
      const directory = text(place.directory);
      return {
        id: textOr(deployment.id(d), ""),
        librarySkillId: id,
        targetPath: directory === null ? name : `${directory}/${name}`,
        scope: textOr(place.scope, "agent_global") as DeploymentRecord["scope"],
        agentInstanceId: text(place.agentInstanceId),
        toolType: text(place.toolType),
        projectRoot: text(place.projectRoot),
        mode: textOr(place.mode, "symlink") as DeploymentRecord["mode"],
        deployedHash: textOr(deployment.deployedHash(d), contentHash),
        healthStatus: textOr(deployment.healthStatus(d), "ok") as DeploymentRecord["healthStatus"],
        replacedBy: text(deployment.replacedBy(d)),
        heldBack: heldBackFiles(deployment.heldBack(d)),
      };
    });

    return {
      id,
      slug,
      relPath,
      title: textOr(skill.title(values), ""),
      description: text(skill.description(values)),
      version: text(skill.version(values)),
      icon: text(skill.icon(values)),
      iconSource: text(skill.iconSource(values)) as LibrarySkillView["iconSource"],
      iconTone: number(skill.iconTone(values)) ?? 0,
      coverBlobRef: text(skill.coverBlobRef(values)),
      displayStyle: textOr(skill.displayStyle(values), "icon") as LibrarySkillView["displayStyle"],
      contentHash,
      displayName: text(skill.displayName(values)),
      displayDescription: text(skill.displayDescription(values)),
      displayVersion: text(skill.displayVersion(values)),
      tags: texts(skill.tags(values)),
      createdAt,
      updatedAt: textOr(skill.updatedAt(values), createdAt),
      attribution,
      attributionWorkspaceIds: texts(skill.attributionWorkspaceIds(values)),
      actionState: textOr(skill.actionState(values), "can_upload") as LibrarySkillView["actionState"],
      listingSyncState: textOr(skill.listingSyncState(values), "not_uploaded") as LibrarySkillView["listingSyncState"],
      source: textOr(skill.source(values), "local") as LibrarySkillView["source"],
      libraryPath: textOr(skill.libraryPath(values), `${list.libraryRoot}/${relPath}`),
      createdAtMs: number(skill.createdAtMs(values)),
      modifiedAtMs: number(skill.modifiedAtMs(values)),
      deployments,
      declaredIcon: text(skill.declaredIcon(values)),
    };
  });
}
