// The records of the Device Skills page: the library entities (with their
// cloud state) followed by the scanned skills that no library entity
// placed, and the cloud catalogue of the account's spaces that those
// records are compared with.

import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { flushSync } from "react-dom";

import { observeLibraryCloudVersions } from "../bridge/commands";
import { isApiError } from "../errors/cloudErrors";
import type { LibraryCloudObservation, LibrarySkillView } from "../bridge/map";
import type { SkillEntrySource } from "../bridge/map/scan";
import { newestCloudVersion, onCloudVersionsMoved, recordCloudVersions, startCloudVersionFetch } from "../state/cloudVersions";
import { normalizePath } from "./grouping";
import { libraryListingInFlight, listLibraryViews, useLibraryStore } from "../state/libraryStore";
import { fetchWorkspaceCatalog } from "../state/workspaceCatalog";
import type {
  CloudInstallation,
  CloudSkill,
  CloudSkillVersion,
  DeviceSkill,
  DeviceSkillRecord,
  SkillObservation,
} from "../model/deviceSkills";

export type LatestVersionsById = ReadonlyMap<string, CloudSkillVersion>;
export type InstallationsById = ReadonlyMap<string, CloudInstallation[]>;

const NO_INSTALLATIONS: CloudInstallation[] = [];

// ---------------------------------------------------------------------------
// Record builders

// A skill found only by scanning.
export function localRecord(skill: DeviceSkill): DeviceSkillRecord {
  return {
    skill,
    source: "local",
    actionState: "can_upload",
    pathStates: skill.observations.map((observation) => ({ observation, status: "local_only" })),
    latestVersion: null,
    installations: NO_INSTALLATIONS,
  };
}

// A library entity, with its cloud skill's latest version and installations
// when it is attributed.
export function libraryRecord(
  view: LibrarySkillView,
  latestVersion: CloudSkillVersion | null,
  installations: CloudInstallation[],
): DeviceSkillRecord {
  const deployments = view.deployments ?? [];
  // One pass over the deployments, in their order: ten thousand skills are
  // made into records before the page's first cards.
  const observations: SkillObservation[] = [];
  const paths: string[] = [];
  const pathStates: DeviceSkillRecord["pathStates"] = [];
  const agentToolTypes: string[] = [];
  const projectRoots: string[] = [];
  let hasAgent = false;
  let hasProject = false;
  for (const deployment of deployments) {
    const observation: SkillObservation = {
      path: deployment.targetPath,
      contentHash: deployment.deployedHash,
      directoryHash: deployment.deployedHash,
      agentToolType: deployment.toolType ?? "",
      projectRoot: deployment.projectRoot ?? null,
      createdAt: null,
      modifiedAt: null,
    };
    observations.push(observation);
    paths.push(deployment.targetPath);
    pathStates.push({ observation, status: "managed" });
    const toolType = deployment.toolType;
    if (toolType && !agentToolTypes.includes(toolType)) agentToolTypes.push(toolType);
    if (deployment.scope === "project") {
      hasProject = true;
      const root = deployment.projectRoot;
      if (root && !projectRoots.includes(root)) projectRoots.push(root);
    } else {
      hasAgent = true;
    }
  }
  const sources: SkillEntrySource[] =
    hasAgent && hasProject ? ["tool_installed", "project"] : hasAgent ? ["tool_installed"] : hasProject ? ["project"] : [];
  const attribution = view.attribution;
  const skill: DeviceSkill = {
    id: `library:${view.id}`,
    slug: view.slug,
    contentHash: view.contentHash,
    directoryHash: view.contentHash,
    name: view.title,
    icon: view.icon ?? null,
    description: view.description ?? "",
    version: latestVersion?.versionNo ?? view.version ?? null,
    paths,
    observations,
    agentToolTypes,
    sources,
    projectRoots,
    createdAt: view.createdAtMs ?? null,
    modifiedAt: view.modifiedAtMs ?? null,
  };
  // An update is offered once the catalogue holds the version the library
  // learnt of (a sync pass learns it first): until then the page could
  // neither name that version's new executables nor install it.
  const actionState =
    view.actionState === "can_update" && attribution && latestVersion?.id !== attribution.latestCloudVersion
      ? "idle"
      : view.actionState;
  return {
    skill,
    source: view.source,
    actionState,
    pathStates,
    latestVersion,
    installations,
    library: {
      librarySkillId: view.id,
      libraryPath: view.libraryPath,
      relPath: view.relPath,
      actionState: view.actionState,
      listingSyncState: view.listingSyncState,
      coverBlobRef: view.coverBlobRef ?? null,
      displayStyle: view.displayStyle ?? null,
      displayTitle: view.title ?? null,
      displayDescription: view.description ?? null,
      displayVersion: view.version ?? null,
      displayIcon: view.icon ?? null,
      displayIconSource: view.iconSource ?? null,
      iconTone: view.iconTone,
      declaredIcon: view.declaredIcon ?? null,
      tags: view.tags ?? [],
      attributionWorkspaceIds: view.attributionWorkspaceIds ?? [],
      deployments,
      ownerUserId: attribution?.ownerUserId ?? null,
      cloudSkillId: attribution?.cloudSkillId ?? null,
      workspaceId: attribution?.workspaceId ?? null,
      workspaceType: attribution?.workspaceType ?? null,
      baseVersion: attribution?.baseVersion ?? null,
      baseHash: attribution?.baseHash ?? null,
      createdAt: view.createdAt,
      updatedAt: view.updatedAt,
    },
  };
}

// One library record per view, then one local record for every scanned
// skill none of whose paths a library entity is deployed to.
export function buildDeviceSkillRecords(
  views: readonly LibrarySkillView[],
  skills: readonly DeviceSkill[],
  latestVersions: LatestVersionsById,
  installations: InstallationsById,
): DeviceSkillRecord[] {
  const placed = new Set<string>();
  const records: DeviceSkillRecord[] = [];
  for (const view of views) {
    for (const deployment of view.deployments ?? []) placed.add(normalizePath(deployment.targetPath));
    const cloudSkillId = view.attribution?.cloudSkillId;
    records.push(
      libraryRecord(
        view,
        (cloudSkillId && latestVersions.get(cloudSkillId)) || null,
        (cloudSkillId && installations.get(cloudSkillId)) || NO_INSTALLATIONS,
      ),
    );
  }
  for (const skill of skills) {
    if (skill.observations.some((observation) => placed.has(normalizePath(observation.path)))) continue;
    records.push(localRecord(skill));
  }
  return records;
}

// The attributed views whose cloud skill has a newer latest version than
// the library knows of.
export function cloudVersionObservations(
  views: readonly LibrarySkillView[],
  latestVersions: LatestVersionsById,
): LibraryCloudObservation[] {
  const observations: LibraryCloudObservation[] = [];
  for (const view of views) {
    const attribution = view.attribution;
    if (!attribution) continue;
    const latest = newestCloudVersion(attribution.cloudSkillId, latestVersions.get(attribution.cloudSkillId));
    if (!latest) continue;
    if (latest.id === attribution.latestCloudVersion && latest.contentHash === attribution.latestCloudHash) continue;
    observations.push({ cloudSkillId: attribution.cloudSkillId, latestVersion: latest.id, latestHash: latest.contentHash });
  }
  return observations;
}

// Whether two lists of library views show the same in the records: equal,
// view by view in order, in every value a record reads from them but their
// paths and times. Compared when a list arrives that records were already
// built from another of, and stopped at the first difference: no key of
// the whole list is made for it.
export function sameLibraryViews(a: readonly LibrarySkillView[], b: readonly LibrarySkillView[]): boolean {
  if (a === b) return true;
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) if (!sameView(a[i], b[i])) return false;
  return true;
}

// Absent values count as empty text.
const sameText = (a: string | null | undefined, b: string | null | undefined) => (a ?? "") === (b ?? "");

function sameTexts(a: readonly string[] | null | undefined, b: readonly string[] | null | undefined): boolean {
  const left = a ?? [];
  const right = b ?? [];
  if (left.length !== right.length) return false;
  for (let i = 0; i < left.length; i++) if (left[i] !== right[i]) return false;
  return true;
}

function sameView(a: LibrarySkillView, b: LibrarySkillView): boolean {
  if (a === b) return true;
  if (
    !sameText(a.id, b.id) ||
    !sameText(a.slug, b.slug) ||
    !sameText(a.contentHash, b.contentHash) ||
    !sameText(a.actionState, b.actionState) ||
    !sameText(a.listingSyncState, b.listingSyncState) ||
    !sameText(a.title, b.title) ||
    !sameText(a.description, b.description) ||
    !sameText(a.version, b.version) ||
    !sameText(a.icon, b.icon) ||
    !sameText(a.coverBlobRef, b.coverBlobRef) ||
    !sameText(a.displayStyle, b.displayStyle) ||
    !sameTexts(a.tags, b.tags)
  ) {
    return false;
  }
  const x = a.attribution;
  const y = b.attribution;
  if (
    !sameText(x?.ownerUserId, y?.ownerUserId) ||
    !sameText(x?.cloudSkillId, y?.cloudSkillId) ||
    !sameText(x?.workspaceId, y?.workspaceId) ||
    !sameText(x?.baseHash, y?.baseHash) ||
    !sameText(x?.latestCloudHash, y?.latestCloudHash)
  ) {
    return false;
  }
  const left = a.deployments ?? [];
  const right = b.deployments ?? [];
  if (left.length !== right.length) return false;
  for (let i = 0; i < left.length; i++) {
    const d = left[i];
    const e = right[i];
    if (
      !sameText(d.scope, e.scope) ||
      !sameText(d.toolType, e.toolType) ||
      !sameText(d.projectRoot, e.projectRoot) ||
      !sameText(d.mode, e.mode) ||
      !sameText(d.healthStatus, e.healthStatus)
    ) {
      return false;
    }
  }
  return true;
}

function deepEqual(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  if (typeof a !== "object" || typeof b !== "object" || a === null || b === null) return false;
  if (Array.isArray(a) !== Array.isArray(b)) return false;
  if (Array.isArray(a)) {
    const other = b as unknown[];
    return a.length === other.length && a.every((item, index) => deepEqual(item, other[index]));
  }
  const aKeys = Object.keys(a);
  const bRecord = b as Record<string, unknown>;
  if (aKeys.length !== Object.keys(bRecord).length) return false;
  return aKeys.every(
    (key) => Object.prototype.hasOwnProperty.call(bRecord, key) && deepEqual((a as Record<string, unknown>)[key], bRecord[key]),
  );
}

// The new records, with each one equal to an earlier record of the same
// skill id replaced by that earlier object (so memoised cards skip it), and
// the earlier list itself when nothing changed.
export function keepUnchangedRecords(
  previous: readonly DeviceSkillRecord[],
  next: DeviceSkillRecord[],
): DeviceSkillRecord[] {
  const byId = new Map(previous.map((record) => [record.skill.id, record]));
  let same = previous.length === next.length;
  const kept = next.map((record, index) => {
    const earlier = byId.get(record.skill.id);
    const result = earlier && deepEqual(earlier, record) ? earlier : record;
    if (result !== previous[index]) same = false;
    return result;
  });
  return same ? (previous as DeviceSkillRecord[]) : kept;
}

// ---------------------------------------------------------------------------
// useDeviceSkillRecords

interface BuildInputs {
  views: readonly LibrarySkillView[];
  skills: readonly DeviceSkill[];
  latest: LatestVersionsById;
  installed: InstallationsById;
}

export interface DeviceSkillRecordsInput {
  skills: DeviceSkill[];
  personalWorkspaceId: string | null;
  ownerUserId: string | null;
  knownCloudSkillIds: ReadonlySet<string>;
  latestVersionsByCloudSkillId: LatestVersionsById;
  installationsByCloudSkillId: InstallationsById;
  catalogReady: boolean;
  // False when something else lists the library soon after the page opens
  // (the page's scan does once applied): the records are then built from
  // the views the store holds, without a listing of their own. A listing
  // still running is joined either way.
  listOnOpen?: boolean;
}

export interface DeviceSkillRecords {
  records: DeviceSkillRecord[];
  loading: boolean;
  error: string | null;
  refresh(options?: { silent?: boolean }): Promise<void>;
}

export const RECORDS_FAILED = "Unable to load Skill status";

function failureMessage(failure: unknown, fallback: string): string {
  if (typeof failure === "string") return failure || fallback;
  if (failure instanceof Error) return failure.message || fallback;
  return fallback;
}

const localRecords = (skills: readonly DeviceSkill[]) => skills.map(localRecord);

export function useDeviceSkillRecords(input: DeviceSkillRecordsInput): DeviceSkillRecords {
  const {
    skills,
    personalWorkspaceId,
    ownerUserId,
    knownCloudSkillIds,
    latestVersionsByCloudSkillId,
    installationsByCloudSkillId,
    catalogReady,
    listOnOpen = true,
  } = input;
  // The records a new scan shows before the refresh answers: built from the
  // library views the store already holds (listed for this account at
  // start or by an earlier refresh), else local-only. A scan thus shows the
  // library at once instead of waiting for another listing.
  const heldRecords = (deviceSkills: DeviceSkill[]): DeviceSkillRecord[] => {
    const held = useLibraryStore.getState().libraryViews;
    if (held.length === 0) return localRecords(deviceSkills);
    return buildDeviceSkillRecords(
      held,
      deviceSkills,
      latestInput.current.latestVersionsByCloudSkillId,
      latestInput.current.installationsByCloudSkillId,
    );
  };
  const latestInput = useRef(input);
  // What the records shown were last built from: building again from equal
  // views (sameLibraryViews) and the same inputs would give equal records.
  const builtFrom = useRef<BuildInputs | null>(null);
  const [records, setRecords] = useState<DeviceSkillRecord[]>(() => {
    const held = useLibraryStore.getState().libraryViews;
    if (held.length > 0) {
      builtFrom.current = {
        views: held,
        skills,
        latest: latestVersionsByCloudSkillId,
        installed: installationsByCloudSkillId,
      };
    }
    return heldRecords(skills);
  });
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const request = useRef(0);
  // The views this hook listed last: the store holding them (or equal ones)
  // again is no change.
  const appliedViews = useRef<readonly LibrarySkillView[] | null>(null);
  const setBuiltRecords = (views: readonly LibrarySkillView[], inputs: Omit<BuildInputs, "views">) => {
    const next = { views, ...inputs };
    const earlier = builtFrom.current;
    if (
      earlier !== null &&
      earlier.skills === next.skills &&
      earlier.latest === next.latest &&
      earlier.installed === next.installed &&
      sameLibraryViews(earlier.views, next.views)
    ) {
      builtFrom.current = next;
      return;
    }
    builtFrom.current = next;
    const built = buildDeviceSkillRecords(views, next.skills, next.latest, next.installed);
    setRecords((shown) => keepUnchangedRecords(shown, built));
  };

  const views = useLibraryStore((state) => state.libraryViews);

  useLayoutEffect(() => {
    latestInput.current = input;
  });

  // A new account, space or scan shows fresh local records at once; the
  // library's records follow from the refresh.
  const scope = useRef<{ owner: string | null; workspace: string | null } | null>(null);
  useLayoutEffect(() => {
    const earlierScope = scope.current;
    scope.current = { owner: ownerUserId, workspace: personalWorkspaceId };
    if (earlierScope === null) return;
    request.current++;
    builtFrom.current = null;
    setError(null);
    setLoading(false);
    const sameScope = earlierScope.owner === ownerUserId && earlierScope.workspace === personalWorkspaceId;
    setRecords((shown) => {
      if (!sameScope) return keepUnchangedRecords(shown, localRecords(skills));
      const fresh = heldRecords(skills);
      if (shown.length === 0) return keepUnchangedRecords(shown, fresh);
      const ids = new Set(fresh.map((record) => record.skill.id));
      return keepUnchangedRecords(shown, [...fresh, ...shown.filter((record) => !ids.has(record.skill.id))]);
    });
  }, [ownerUserId, personalWorkspaceId, skills]);

  // `join`: take the answer of the library listing already running for
  // the account (the one started with the window) instead of listing again.
  const refresh = useCallback(async ({ silent = false, join = false }: { silent?: boolean; join?: boolean } = {}) => {
    const current = ++request.current;
    if (!silent) setLoading(true);
    setError(null);
    const { ownerUserId: owner, latestVersionsByCloudSkillId: latest, installationsByCloudSkillId: installed } =
      latestInput.current;
    try {
      let listed = await ((join && libraryListingInFlight(owner)) || listLibraryViews(owner));
      const observations = listed ? cloudVersionObservations(listed, latest) : [];
      if (observations.length > 0) {
        await observeLibraryCloudVersions(observations).catch(() => undefined);
        listed = await listLibraryViews(owner);
      }
      if (current !== request.current) return;
      // Without an answer of its own (a later listing's answer is already in
      // the store), the records are built from the store's views.
      const views = listed ?? useLibraryStore.getState().libraryViews;
      appliedViews.current = views;
      // Drawn at once: a render left to the scheduler waits behind
      // everything else the window has queued.
      flushSync(() => {
        if (listed) useLibraryStore.getState().setLibraryViews(listed);
        setBuiltRecords(views, { skills: latestInput.current.skills, latest, installed });
      });
    } catch (failure) {
      if (current !== request.current) return;
      builtFrom.current = null;
      setRecords((shown) => (shown.length > 0 ? shown : localRecords(latestInput.current.skills)));
      setError(failureMessage(failure, RECORDS_FAILED));
    } finally {
      if (!silent && current === request.current) setLoading(false);
    }
  }, []);

  const lastRun = useRef<{ deps: unknown[] } | null>(null);
  useLayoutEffect(() => {
    const deps = [
      skills,
      personalWorkspaceId,
      ownerUserId,
      knownCloudSkillIds,
      latestVersionsByCloudSkillId,
      installationsByCloudSkillId,
      catalogReady,
    ];
    const earlier = lastRun.current;
    lastRun.current = { deps };
    const sameInputs = earlier !== null && earlier.deps.every((dep, index) => dep === deps[index]);
    // The store now holding the views this hook just listed (or equal ones)
    // needs nothing.
    const applied = appliedViews.current;
    if (sameInputs && applied !== null && sameLibraryViews(views, applied)) return;
    // Another listing of the library (the scan's, the account's) answered:
    // its views are as new as a listing of this hook would be, so the
    // records are built from them at once, without listing again, unless
    // the cloud knows of versions the library has yet to observe.
    if (sameInputs) {
      const held = useLibraryStore.getState().libraryViews;
      if (cloudVersionObservations(held, latestVersionsByCloudSkillId).length === 0) {
        appliedViews.current = held;
        setBuiltRecords(held, {
          skills,
          latest: latestVersionsByCloudSkillId,
          installed: installationsByCloudSkillId,
        });
        return;
      }
    }
    if (earlier === null) {
      const running = libraryListingInFlight(ownerUserId) !== null;
      if (!running && !listOnOpen && useLibraryStore.getState().libraryViews.length > 0) {
        appliedViews.current = views;
        return;
      }
    }
    // The page's first refresh joins a listing that is still running.
    void refresh({ join: earlier === null });
  }, [
    skills,
    personalWorkspaceId,
    ownerUserId,
    knownCloudSkillIds,
    latestVersionsByCloudSkillId,
    installationsByCloudSkillId,
    catalogReady,
    views,
    refresh,
    listOnOpen,
  ]);

  return { records, loading, error, refresh };
}

// ---------------------------------------------------------------------------
// useCloudCatalog

export interface CloudCatalog {
  cloudSkills: CloudSkill[];
  latestVersionsByCloudSkillId: LatestVersionsById;
  installationsByCloudSkillId: InstallationsById;
  reconciliationReady: boolean;
  // Spaces whose catalogue the service answered with 404: disbanded, or no
  // longer the account's.
  lostWorkspaceIds: ReadonlySet<string>;
}

export interface CloudCatalogHook extends CloudCatalog {
  refresh(): Promise<void>;
  upsertCloudSkill(skill: CloudSkill): void;
  updateCloudSkillIcon(skillId: string, icon: string | null): void;
}

// One shared empty state, so that readers see no change while signed out.
const EMPTY_CATALOG: CloudCatalog = {
  cloudSkills: [],
  latestVersionsByCloudSkillId: new Map(),
  installationsByCloudSkillId: new Map(),
  reconciliationReady: false,
  lostWorkspaceIds: new Set(),
};

export function catalogScopeKey(ownerUserId: string | null, workspaceIds: readonly string[]): string {
  if (!ownerUserId) return "signed-out";
  return [ownerUserId, ...[...workspaceIds].sort()].join("\u0000");
}

const isNotFound = (answer: PromiseSettledResult<unknown>) =>
  answer.status === "rejected" && isApiError(answer.reason) && answer.reason.status === 404;

export function useCloudCatalog(
  ownerUserId: string | null,
  workspaces: ReadonlyArray<{ id: string }>,
): CloudCatalogHook {
  const workspaceIds = useMemo(() => workspaces.map((workspace) => workspace.id).sort(), [workspaces]);
  const scopeKey = catalogScopeKey(ownerUserId, workspaceIds);
  const [held, setHeld] = useState<{ scopeKey: string; catalog: CloudCatalog }>({
    scopeKey,
    catalog: EMPTY_CATALOG,
  });
  const request = useRef(0);
  const latest = useRef({ ownerUserId, workspaceIds, scopeKey });
  useLayoutEffect(() => {
    latest.current = { ownerUserId, workspaceIds, scopeKey };
  });

  const refresh = useCallback(async () => {
    const current = ++request.current;
    const { ownerUserId: owner, workspaceIds: ids, scopeKey: key } = latest.current;
    if (!owner || ids.length === 0) {
      setHeld({ scopeKey: key, catalog: EMPTY_CATALOG });
      return;
    }
    const sequence = startCloudVersionFetch();
    const answers = await Promise.allSettled(ids.map((id) => fetchWorkspaceCatalog(owner, id)));
    for (const answer of answers) {
      if (answer.status !== "fulfilled") continue;
      recordCloudVersions(
        sequence,
        answer.value.flatMap((item) => (item.latestVersion ? [[item.skill.id, item.latestVersion] as const] : [])),
      );
    }
    if (current !== request.current) return;
    const cloudSkills: CloudSkill[] = [];
    const latestVersions = new Map<string, CloudSkillVersion>();
    const installations = new Map<string, CloudInstallation[]>();
    for (const answer of answers) {
      if (answer.status !== "fulfilled") continue;
      for (const item of answer.value) {
        cloudSkills.push(item.skill);
        if (item.latestVersion) latestVersions.set(item.skill.id, item.latestVersion);
        installations.set(item.skill.id, item.installations ?? []);
      }
    }
    setHeld({
      scopeKey: key,
      catalog: {
        cloudSkills,
        latestVersionsByCloudSkillId: latestVersions,
        installationsByCloudSkillId: installations,
        reconciliationReady: answers.every((answer) => answer.status === "fulfilled"),
        lostWorkspaceIds: new Set(ids.filter((_, index) => isNotFound(answers[index]))),
      },
    });
  }, []);

  useEffect(() => {
    void refresh();
  }, [scopeKey, refresh]);
  // A sync pass that learned of a newer version makes the catalogue current
  // again, so that the records offer that version.
  useEffect(() => onCloudVersionsMoved(() => void refresh()), [refresh]);

  const editSkills = useCallback((edit: (skills: CloudSkill[]) => CloudSkill[]) => {
    setHeld((state) =>
      state.scopeKey === latest.current.scopeKey
        ? { ...state, catalog: { ...state.catalog, cloudSkills: edit(state.catalog.cloudSkills) } }
        : state,
    );
  }, []);
  const upsertCloudSkill = useCallback(
    (skill: CloudSkill) =>
      editSkills((skills) =>
        skills.some((known) => known.id === skill.id)
          ? skills.map((known) => (known.id === skill.id ? skill : known))
          : [...skills, skill],
      ),
    [editSkills],
  );
  const updateCloudSkillIcon = useCallback(
    (skillId: string, icon: string | null) =>
      editSkills((skills) => skills.map((known) => (known.id === skillId ? { ...known, icon } : known))),
    [editSkills],
  );

  const catalog = held.scopeKey === scopeKey ? held.catalog : EMPTY_CATALOG;
  return { ...catalog, refresh, upsertCloudSkill, updateCloudSkillIcon };
}
