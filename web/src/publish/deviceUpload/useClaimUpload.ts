// Uploading device skills that are not yet in the library: the form, the
// similar-skill question and their view state. What the upload decides
// (matching with the space's skills, taking the skills into the library,
// which cloud skill each lands on) is decided by the claim module; the
// publication hook uploads and tells the outcome.

import { useCallback, useRef, useState } from "react";

import type { DeviceSkill } from "../../model/deviceSkills";
import type { SkillDetail } from "../../skills/detail/detailModel";
import type { IngestDialogRow } from "../ingest/rows";
import { rowFromDeviceSkill } from "../ingest/rows";
import {
  claimableSkills,
  claimCredentialFiles,
  matchClaimSkills,
  readClaimContent,
  settleClaim,
  takeIntoLibrary,
  type ClaimContent,
  type ClaimRun,
  type ClaimTarget,
  type SimilarConflict,
} from "./claimUpload";
import type { Publication, PublicationEntry, UploadTarget } from "./publication";
import { loadSimilarDetail } from "./similar";
import type { IngestDialogState } from "./usePublication";

export type { ClaimTarget, SimilarConflict } from "./claimUpload";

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

// A confirmed claim and the similar-skill questions still to ask.
interface Pending extends ClaimRun {
  conflicts: SimilarConflict[];
}

export function useClaimUpload(options: ClaimUploadOptions): ClaimUploadApi {
  const optionsRef = useRef(options);
  optionsRef.current = options;
  const generation = useRef(0);
  const claim = useRef<{ skills: DeviceSkill[]; target: UploadTarget | null; preparation: Promise<Map<string, ClaimContent> | null> } | null>(null);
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
    const skills = claimableSkills(candidates);
    if (skills.length === 0) return;
    const current = ++generation.current;
    pending.current = null;
    setConflict(null);
    markRows(skills, true);
    const fail = (error: unknown) => {
      if (generation.current !== current) return;
      markRows(skills, false);
      reset();
      const o = optionsRef.current;
      o.onError(error, o.prepareUploadFailedMessage);
    };
    const prepare = async (): Promise<Map<string, ClaimContent> | null> => {
      try {
        const read = await readClaimContent(skills);
        if (read.kind !== "read") {
          fail(read.kind === "failed" ? read.error : new Error(optionsRef.current.prepareUploadFailedMessage));
          return null;
        }
        // The form names each skill's credential files once they are known.
        const shown = formRef.current;
        if (generation.current === current && shown?.mode === "claim") {
          const found = await claimCredentialFiles(read.contents);
          const secrets = new Map(skills.map((skill, index) => [skill.id, found[index]]));
          setFormState({
            ...shown,
            rows: shown.rows.map((row) => {
              const files = secrets.get(row.key) ?? [];
              return files.length > 0 ? { ...row, credentialFiles: files, keptCredentialFiles: row.keptCredentialFiles ?? [] } : row;
            }),
          });
        }
        return new Map(skills.map((skill, index) => [skill.id, read.contents[index]]));
      } catch (error) {
        fail(error);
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
    markRows(skills, true);
    try {
      const intake = await takeIntoLibrary(state, {
        ownerUserId: o.ownerUserId,
        personalWorkspaceId: o.personalWorkspaceId,
        prepareFailedMessage: o.prepareUploadFailedMessage,
      });
      if (intake.kind === "failed") {
        if (generation.current === current) {
          pending.current = state;
          setFormState({ mode: "claim", rows, busy: false });
          if (intake.ingested.length > 0) {
            try {
              await o.onIngested(intake.ingested);
            } catch {
              // the page refreshes on its own later
            }
          }
          o.onError(intake.error, o.prepareUploadFailedMessage);
        }
        return;
      }
      if (generation.current === current) {
        setFormState(null);
        pending.current = null;
        claim.current = null;
      }
      try {
        const failedEntries = await o.onResolved(intake.publication, intake.versionNo, state.note);
        // The form opens again on the skills whose upload failed, with what
        // the user typed; confirming it again uploads them from the library.
        const left = await settleClaim(state, failedEntries);
        if (left && generation.current === current) {
          pending.current = { ...left, conflicts: [] };
          setFormState({ mode: "claim", rows: left.rows, busy: false, note: state.note });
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

  // The skills are matched with the space's skills as they are when the
  // user confirms.
  const confirmIngest = useCallback(
    async (rows: IngestDialogRow[], note: string | null) => {
      const shown = formRef.current;
      if (!shown || shown.busy || busy.current) return;
      setFormState({ ...shown, rows, busy: true });
      const current = generation.current;
      let run: ClaimRun;
      if (pending.current) {
        run = { ...pending.current, rows, note };
      } else {
        const started = claim.current;
        const contents = started ? await started.preparation : null;
        if (!started || !contents || generation.current !== current) return;
        run = { skills: started.skills, rows, note, target: started.target, contents, choices: new Map(), progress: new Map() };
      }
      const o = optionsRef.current;
      let state: Pending;
      try {
        const match = await matchClaimSkills(run.skills, run.contents, run.target?.workspaceId ?? o.personalWorkspaceId, run.choices);
        state = { ...run, choices: match.choices, conflicts: match.conflicts };
      } catch (error) {
        if (generation.current !== current) return;
        pending.current = { ...run, conflicts: [] };
        setFormState({ mode: "claim", rows, busy: false, note });
        o.onError(error, o.prepareUploadFailedMessage);
        return;
      }
      if (generation.current !== current) return;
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
