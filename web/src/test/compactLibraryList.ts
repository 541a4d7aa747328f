// The library list in the compact form the backend answers, written from
// full views: what a fake bridge answers for list_library_skills, so that a
// test can give the views the pages should see. Every value is written out
// (none left to its default); each deployment's place is written once. Held
// with the backend's writer to one fixture (compactLibraryList.test.ts).

import type { CompactLibraryList, LibrarySkillView } from "../bridge/map";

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
];
const ATTRIBUTION_FIELDS = [
  "cloudSkillId",
  "workspaceId",
  "workspaceType",
  "baseVersion",
  "baseHash",
  "latestCloudVersion",
  "latestCloudHash",
  "ownerUserId",
];
const DEPLOYMENT_FIELDS = ["id", "place", "name", "healthStatus", "deployedHash", "replacedBy", "heldBack"];
const PLACE_FIELDS = ["scope", "agentInstanceId", "toolType", "projectRoot", "directory", "mode"];

type Loose = Record<string, unknown>;

export function compactLibraryList(views: readonly Partial<LibrarySkillView>[]): CompactLibraryList {
  const places: unknown[][] = [];
  const placeNumbers = new Map<string, number>();
  const placeOf = (values: unknown[]) => {
    const key = JSON.stringify(values);
    let number = placeNumbers.get(key);
    if (number === undefined) {
      number = places.length;
      placeNumbers.set(key, number);
      places.push(values);
    }
    return number;
  };
  const skills = views.map((view) => {
    const v = view as Loose;
    return SKILL_FIELDS.map((field) => {
      if (field === "deployments") {
        return ((v.deployments as Loose[] | undefined) ?? []).map((d) => {
          const target = typeof d.targetPath === "string" ? d.targetPath : "";
          const slash = target.lastIndexOf("/");
          const place = placeOf([
            d.scope ?? null,
            d.agentInstanceId ?? null,
            d.toolType ?? null,
            d.projectRoot ?? null,
            slash < 0 ? null : target.slice(0, slash),
            d.mode ?? null,
          ]);
          return [
            d.id ?? null,
            place,
            target.slice(slash + 1),
            d.healthStatus ?? null,
            d.deployedHash ?? null,
            d.replacedBy ?? null,
            Array.isArray(d.heldBack) ? d.heldBack.map((file: { path: string; kind: string }) => [file.path, file.kind]) : null,
          ];
        });
      }
      if (field === "attribution") {
        const a = v.attribution as Loose | null | undefined;
        return a ? ATTRIBUTION_FIELDS.map((name) => a[name] ?? null) : null;
      }
      return v[field] ?? null;
    });
  });
  return {
    libraryRoot: "",
    ownerUserId: null,
    skillFields: SKILL_FIELDS,
    attributionFields: ATTRIBUTION_FIELDS,
    deploymentFields: DEPLOYMENT_FIELDS,
    placeFields: PLACE_FIELDS,
    skills,
    places,
  };
}
