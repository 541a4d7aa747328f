// Uploading device skills that are not yet in the library: each is compared
// with the skills already in the target space, taken into the library under
// that space, and then published through the library upload.

import { useCallback, useRef, useState } from "react";

import { invoke } from "../../bridge/core";
import type { IngestOverrides, IngestResult } from "../../bridge/map";
import { getCatalog } from "../../cloud/operations/skills";
import type { SkillCatalogItem, SkillManifest } from "../../cloud/records";
import type { DeviceSkill } from "../../model/deviceSkills";
import type { SkillDetail } from "../../skills/detail/detailModel";
import { credentialFiles, credentialPaths } from "../credentialFiles";
import type { IngestDialogRow } from "../ingest/rows";
import { prepareWithinLimits } from "../manifestLimits";
import { displayOverrides, normalizeIngestVersion, rowFromDeviceSkill } from "../ingest/rows";
import { cloudManifest, type Publication, type PublicationEntry } from "./publication";
import { findSimilarCloudSkill, loadSimilarDetail, type SimilarCandidate } from "./similar";
import type { IngestDialogState, UploadTarget } from "./usePublication";

export type ClaimTarget = { action: "overwrite"; cloudSkillId: string } | { action: "create_new" };

export interface SimilarConflict {
  entryIndex: number;
  localSkillName: string;
  candidate: SimilarCandidate;
}

export interface ClaimUploadOptions {
  ownerUserId: string | null;
  personalWorkspaceId: string | null;
  // Publishes; answers the entries whose upload failed.
  onResolved(publication: Publication, versionNo: string, releaseNotes: string | null): Promise<PublicationEntry[]>;
  onIngested(skills: DeviceSkill[]): void | Promise<unknown>;
  onRowOperation(skillId: string, busy: boolean): void;
  onError(error: unknown, fallbackMessage: string): void;
  prepareUploadFailedMessage: string;
  loadDetailFailedMessage: string;
}

export interface ClaimUploadApi {
  startClaim(skills: DeviceSkill[], target: UploadTarget | null): void;
  ingestDialog: IngestDialogState | null;
  confirmIngest(rows: IngestDialogRow[], changeNote: string | null): Promise<void>;
  closeIngest(): void;
  similarConflict: SimilarConflict | null;
  resolveSimilarConflict(target: ClaimTarget): Promise<void>;
  viewSimilarSkill(): void;
  similarSkillDetail: SkillDetail | null;
  similarDetailLoading: boolean;
  closeSimilarConflict(): void;
  closeSimilarSkillDetail(): void;
}

interface Ingested {
  result: IngestResult;
  name: string;
  description: string | null;
  displayVersion: string | null;
}

// One skill's progress, kept across attempts so nothing is done twice.
interface Progress {
  ingested?: Ingested;
  manifest?: SkillManifest;
}

interface Preparation {
  conflicts: SimilarConflict[];
  choices: Map<string, ClaimTarget>;
}

interface Pending extends Preparation {
  skills: DeviceSkill[];
  rows: IngestDialogRow[];
  note: string | null;
  target: UploadTarget | null;
  progress: Map<string, Progress>;
}

// Each observation path that lies in a project, with the project's root.
function projectRootsOf(skill: DeviceSkill): Record<string, string> {
  const roots: Record<string, string> = {};
  for (const observation of skill.observations) {
    if (observation.path && observation.projectRoot) roots[observation.path] = observation.projectRoot;
  }
  return roots;
}

export function useClaimUpload(options: ClaimUploadOptions): ClaimUploadApi {
  const optionsRef = useRef(options);
  optionsRef.current = options;
  const generation = useRef(0);
  const claim = useRef<{ skills: DeviceSkill[]; target: UploadTarget | null; preparation: Promise<Preparation | null> } | null>(null);
  const pending = useRef<Pending | null>(null);
  const [form, setForm] = useState<IngestDialogState | null>(null);
  const formRef = useRef<IngestDialogState | null>(null);
  const [similarConflict, setConflict] = useState<SimilarConflict | null>(null);
  const [similarSkillDetail, setDetail] = useState<SkillDetail | null>(null);
  const [similarDetailLoading, setDetailLoading] = useState(false);
  const detailRequest = useRef(0);
  // True from a confirmation until its upload ended.
  const busy = useRef(false);

  const setFormState = useCallback((next: IngestDialogState | null) => {
    formRef.current = next;
    setForm(next);
  }, []);
  const markRows = useCallback((skills: readonly DeviceSkill[], busy: boolean) => {
    for (const skill of skills) optionsRef.current.onRowOperation(skill.id, busy);
  }, []);
  const reset = useCallback(() => {
    generation.current += 1;
    claim.current = null;
    pending.current = null;
    setConflict(null);
    setFormState(null);
  }, [setFormState]);

  const startClaim = useCallback((candidates: DeviceSkill[], target: UploadTarget | null) => {
    const skills = candidates.filter((skill) => skill.contentHash && skill.paths.length > 0);
    if (skills.length === 0) return;
    const current = ++generation.current;
    pending.current = null;
    setConflict(null);
    markRows(skills, true);
    const prepare = async (): Promise<Preparation | null> => {
      const o = optionsRef.current;
      try {
        const prepared: { path: string; manifest: SkillManifest }[] = [];
        for (const skill of skills) {
          const answers = await prepareWithinLimits(skill.paths);
          if (answers.length < skill.paths.length) throw new Error(o.prepareUploadFailedMessage);
          prepared.push({ path: skill.paths[0], manifest: cloudManifest(answers[0].manifest) });
        }
        // The form names each skill's credential files once they are known.
        const shown = formRef.current;
        if (generation.current === current && shown?.mode === "claim") {
          const found = await Promise.all(prepared.map((entry) => credentialFiles(entry.path, entry.manifest)));
          const secrets = new Map(skills.map((skill, index) => [skill.id, found[index]]));
          setFormState({
            ...shown,
            rows: shown.rows.map((row) => {
              const files = secrets.get(row.key) ?? [];
              return files.length > 0 ? { ...row, credentialFiles: files, keptCredentialFiles: row.keptCredentialFiles ?? [] } : row;
            }),
          });
        }
        const workspaceId = target?.workspaceId ?? o.personalWorkspaceId;
        const catalog: SkillCatalogItem[] = workspaceId ? await getCatalog(workspaceId) : [];
        const conflicts: SimilarConflict[] = [];
        const choices = new Map<string, ClaimTarget>();
        for (const [index, skill] of skills.entries()) {
          const candidate = await findSimilarCloudSkill(catalog, { name: skill.name, ...prepared[index] });
          if (candidate) conflicts.push({ entryIndex: index, localSkillName: skill.name, candidate });
          else choices.set(skill.id, { action: "create_new" });
        }
        return { conflicts, choices };
      } catch (error) {
        if (generation.current === current) {
          markRows(skills, false);
          reset();
          o.onError(error, o.prepareUploadFailedMessage);
        }
        return null;
      } finally {
        if (generation.current === current) markRows(skills, false);
      }
    };
    claim.current = { skills, target, preparation: prepare() };
    setFormState({ mode: "claim", rows: skills.map(rowFromDeviceSkill), busy: false });
  }, [markRows, reset, setFormState]);

  const execute = useCallback(async (state: Pending) => {
    const current = generation.current;
    const o = optionsRef.current;
    const { skills, rows } = state;
    const rowOf = (skill: DeviceSkill) => rows.find((row) => row.key === skill.id);
    markRows(skills, true);
    try {
      let publication: Publication;
      let versionNo: string;
      try {
        const workspaceId = state.target?.workspaceId ?? o.personalWorkspaceId;
        if (!o.ownerUserId || !workspaceId) throw new Error(o.prepareUploadFailedMessage);
        versionNo = normalizeIngestVersion(rows[0]?.values.version ?? skills[0].version);
        for (const skill of skills) {
          const progress = state.progress.get(skill.id) ?? {};
          state.progress.set(skill.id, progress);
          if (progress.ingested) continue;
          const paths = skill.observations.map((observation) => observation.path).filter(Boolean);
          if (paths.length === 0) throw new Error(o.prepareUploadFailedMessage);
          const row = rowOf(skill);
          const changes = row ? displayOverrides(row, { includeIconTone: true }) : null;
          const { displayVersion, ...rest } = changes ?? {};
          const overrides: IngestOverrides = rest;
          const roots = projectRootsOf(skill);
          const result = await invoke("ingest_skill_into_library", {
            paths,
            ...(Object.keys(roots).length > 0 ? { projectRoots: roots } : {}),
            ...(Object.keys(overrides).length > 0 ? { overrides } : {}),
            workspaceId,
          });
          const description = row?.values.displayDescription.trim();
          progress.ingested = {
            result: { ...result, iconTone: result.iconTone || row?.iconTone || 0 },
            name: row?.values.displayName.trim() || skill.name,
            description: description || skill.description || null,
            displayVersion: displayVersion ?? null,
          };
        }
        for (const skill of skills) {
          const progress = state.progress.get(skill.id)!;
          if (progress.manifest) continue;
          const answers = await prepareWithinLimits([progress.ingested!.result.libraryPath]);
          if (!answers[0]) throw new Error(o.prepareUploadFailedMessage);
          progress.manifest = cloudManifest(answers[0].manifest);
        }
        const secrets = await Promise.all(
          skills.map((skill) => {
            const progress = state.progress.get(skill.id)!;
            return credentialFiles(progress.ingested!.result.libraryPath, progress.manifest!).then(credentialPaths);
          }),
        );
        publication = {
          mode: "claim",
          entries: skills.map((skill, index) => {
            const { ingested, manifest } = state.progress.get(skill.id)!;
            const { result } = ingested!;
            const choice = state.choices.get(skill.id);
            const kept = new Set(rowOf(skill)?.keptCredentialFiles ?? []);
            // A retry uploads under what the form holds now.
            const row = rowOf(skill);
            const name = row?.values.displayName.trim() || ingested!.name;
            const description = row?.values.displayDescription.trim() || ingested!.description;
            return {
              leaveOut: secrets[index].filter((file) => !kept.has(file)),
              skill: { id: skill.id, name, description },
              prepared: { path: result.libraryPath, manifest: manifest! },
              librarySource: {
                librarySkillId: result.librarySkillId,
                libraryPath: result.libraryPath,
                cloudSkillId: choice?.action === "overwrite" ? choice.cloudSkillId : null,
                workspaceId,
                workspaceType: state.target?.workspaceType ?? "personal",
                iconReference: result.icon,
                iconSource: result.iconSource,
                coverBlobRef: result.coverBlobRef,
                displayStyle: result.displayStyle,
                iconTone: result.iconTone || null,
                tags: result.tags,
                rehomeFromLibrarySkillId: null,
              },
            };
          }),
        };
      } catch (error) {
        if (generation.current === current) {
          pending.current = state;
          setFormState({ mode: "claim", rows, busy: false });
          const ingested = skills.filter((skill) => state.progress.get(skill.id)?.ingested);
          if (ingested.length > 0) {
            try {
              await o.onIngested(ingested);
            } catch {
              // the page refreshes on its own later
            }
          }
          o.onError(error, o.prepareUploadFailedMessage);
        }
        return;
      }
      if (generation.current === current) {
        setFormState(null);
        pending.current = null;
        claim.current = null;
      }
      try {
        const failedEntries = await o.onResolved(publication, versionNo, state.note);
        const failed = new Set(failedEntries.map((entry) => entry.librarySource?.librarySkillId));
        for (const skill of skills) {
          const ingested = state.progress.get(skill.id)?.ingested;
          if (!ingested?.displayVersion || failed.has(ingested.result.librarySkillId)) continue;
          await invoke("set_library_skill_display_metadata", {
            librarySkillId: ingested.result.librarySkillId,
            displayVersion: ingested.displayVersion,
          }).catch(() => undefined);
        }
        // The form opens again on the skills whose upload failed, with what
        // the user typed; confirming it again uploads them from the library.
        const left = skills.filter((skill) => failed.has(state.progress.get(skill.id)?.ingested?.result.librarySkillId ?? ""));
        if (left.length > 0 && generation.current === current) {
          const keys = new Set(left.map((skill) => skill.id));
          // A retry lands on the cloud skill an attempt already reached.
          for (const entry of failedEntries) {
            if (entry.landedCloudSkillId) state.choices.set(entry.skill.id, { action: "overwrite", cloudSkillId: entry.landedCloudSkillId });
          }
          const leftRows = rows.filter((row) => keys.has(row.key));
          pending.current = { ...state, skills: left, rows: leftRows, conflicts: [] };
          setFormState({ mode: "claim", rows: leftRows, busy: false, note: state.note });
        }
      } catch (error) {
        o.onError(error, o.prepareUploadFailedMessage);
      }
    } finally {
      markRows(skills, false);
    }
  }, [markRows, setFormState]);

  // Shows the next queued conflict, or runs the upload when none is left.
  const advance = useCallback(
    async (state: Pending) => {
      const next = state.conflicts.shift();
      if (next) {
        setFormState(null);
        setConflict(next);
        return;
      }
      setConflict(null);
      if (formRef.current) setFormState({ ...formRef.current, busy: true });
      busy.current = true;
      try {
        await execute(state);
      } finally {
        busy.current = false;
      }
    },
    [execute, setFormState],
  );

  const confirmIngest = useCallback(
    async (rows: IngestDialogRow[], note: string | null) => {
      const shown = formRef.current;
      if (!shown || shown.busy || busy.current) return;
      setFormState({ ...shown, rows, busy: true });
      const current = generation.current;
      let state = pending.current;
      if (state) {
        state = { ...state, rows, note };
      } else {
        const started = claim.current;
        const prepared = started ? await started.preparation : null;
        if (!started || !prepared || generation.current !== current) return;
        state = { ...prepared, conflicts: [...prepared.conflicts], skills: started.skills, rows, note, target: started.target, progress: new Map() };
      }
      pending.current = state;
      await advance(state);
    },
    [advance, setFormState],
  );

  const resolveSimilarConflict = useCallback(
    async (choice: ClaimTarget) => {
      const state = pending.current;
      const conflict = similarConflict;
      if (!state || !conflict || busy.current) return;
      state.choices.set(state.skills[conflict.entryIndex].id, choice);
      await advance(state);
    },
    [advance, similarConflict],
  );

  const abandon = useCallback(() => {
    const skills = pending.current?.skills ?? claim.current?.skills ?? [];
    markRows(skills, false);
    reset();
  }, [markRows, reset]);

  const viewSimilarSkill = useCallback(() => {
    if (!similarConflict || similarDetailLoading) return;
    const request = ++detailRequest.current;
    setDetailLoading(true);
    loadSimilarDetail(similarConflict.candidate.catalogItem).then(
      (detail) => {
        if (request !== detailRequest.current) return;
        setDetail(detail);
        setDetailLoading(false);
      },
      (error: unknown) => {
        if (request !== detailRequest.current) return;
        setDetailLoading(false);
        optionsRef.current.onError(error, optionsRef.current.loadDetailFailedMessage);
      },
    );
  }, [similarConflict, similarDetailLoading]);

  return {
    startClaim,
    ingestDialog: form,
    confirmIngest,
    closeIngest: useCallback(() => {
      if (formRef.current?.busy || busy.current) return;
      abandon();
    }, [abandon]),
    similarConflict,
    resolveSimilarConflict,
    viewSimilarSkill,
    similarSkillDetail,
    similarDetailLoading,
    closeSimilarConflict: abandon,
    closeSimilarSkillDetail: useCallback(() => {
      detailRequest.current += 1;
      setDetail(null);
      setDetailLoading(false);
    }, []),
  };
}
