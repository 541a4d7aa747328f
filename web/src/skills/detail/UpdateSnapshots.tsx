// The snapshots a library copy's updates, roll-backs and restores kept of
// what they replaced: when each was taken, the version it was based on,
// what it holds, and "恢复", which puts a snapshot's content back after
// keeping the current content as a new snapshot.

import { useCallback, useEffect, useRef, useState } from "react";

import { invoke } from "../../bridge/core";
import type { UpdateSnapshot } from "../../bridge/map";
import { formatByteSize, useTranslation } from "../../i18n";
import { Button } from "../../ui/Button";
import { PromptDialog } from "../../ui/PromptDialog";
import { useToast } from "../../ui/Toast";
import { useErrorToast } from "../../ui/useErrorToast";
import { formatVersionDate, type DetailVersion } from "./detailModel";

export interface UpdateSnapshotsProps {
  librarySkillId: string;
  ownerUserId: string | null;
  skillName: string;
  // The cloud versions known for the copy, to name the version a snapshot
  // was based on.
  versions: readonly DetailVersion[];
  // Changes whenever the copy may have changed (a newer record).
  reloadKey: string;
  // Called once a restore has put content back: the page reads its records again.
  onRestored(): void;
}

type Listing =
  | { state: "loading" }
  | { state: "failed"; message: string }
  | { state: "ready"; snapshots: UpdateSnapshot[] };

// The stored time is UTC without a zone ("YYYY-MM-DD HH:MM:SS").
export function snapshotTime(createdAt: string): string {
  const iso = /^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}$/.test(createdAt) ? `${createdAt.replace(" ", "T")}Z` : createdAt;
  return formatVersionDate(iso) || createdAt;
}

export function UpdateSnapshots({ librarySkillId, ownerUserId, skillName, versions, reloadKey, onRestored }: UpdateSnapshotsProps) {
  const { t } = useTranslation();
  const { showToast } = useToast();
  const showError = useErrorToast();
  const [listing, setListing] = useState<Listing>({ state: "loading" });
  const [chosen, setChosen] = useState<UpdateSnapshot | null>(null);
  const [busy, setBusy] = useState(false);
  const token = useRef(0);

  const load = useCallback(() => {
    const mine = ++token.current;
    invoke("list_update_snapshots", { librarySkillId }).then(
      (snapshots) => mine === token.current && setListing({ state: "ready", snapshots }),
      (failure: unknown) =>
        mine === token.current &&
        setListing({ state: "failed", message: failure instanceof Error ? failure.message : String(failure) }),
    );
  }, [librarySkillId]);

  useEffect(() => {
    load();
  }, [load, reloadKey]);
  useEffect(
    () => () => {
      token.current += 1;
    },
    [],
  );

  const versionOf = (id: string) => versions.find((version) => version.id === id) ?? null;

  const restore = async () => {
    if (!chosen || busy) return;
    setBusy(true);
    try {
      await invoke("restore_update_snapshot", { ownerUserId: ownerUserId ?? "", librarySkillId, snapshotId: chosen.id });
    } catch (failure) {
      setBusy(false);
      showError(failure, t("skillDetail.snapshotRestoreFailed"), { flow: "device-snapshot-restore" });
      load();
      return;
    }
    const time = snapshotTime(chosen.createdAt);
    setBusy(false);
    setChosen(null);
    showToast(t("skillDetail.snapshotRestored", { name: skillName, time }), "success");
    load();
    onRestored();
  };

  let body;
  if (listing.state === "loading") body = <p className="skill-detail-page__hint">{t("deviceSkills.loadingDetails")}</p>;
  else if (listing.state === "failed") {
    body = (
      <div className="skill-detail-page__versions-failed">
        <p className="skill-detail-page__error" role="alert">
          {t("skillDetail.snapshotsReadFailed")}: {listing.message}
        </p>
        <Button onClick={load}>{t("deviceSkills.retry")}</Button>
      </div>
    );
  } else if (listing.snapshots.length === 0) {
    body = <p className="skill-detail-page__hint">{t("skillDetail.snapshotsEmpty")}</p>;
  } else {
    body = (
      <ol className="skill-detail-page__snapshots">
        {listing.snapshots.map((snapshot) => {
          const version = versionOf(snapshot.previousVersionId);
          const based = version?.versionNo ?? null;
          // Known only against a version whose content the service told.
          const edited = snapshot.unreadable === null && Boolean(version?.contentHash) && version?.contentHash !== snapshot.contentHash;
          const facts = [
            based ? t("skillDetail.snapshotBasedOn", { version: based }) : null,
            snapshot.unreadable === null
              ? t("skillDetail.snapshotHolds", { count: snapshot.files.length, size: formatByteSize(snapshot.totalSize) })
              : t("skillDetail.snapshotUnreadable", { reason: snapshot.unreadable }),
            edited ? t("skillDetail.snapshotEdited") : null,
          ].filter((fact): fact is string => fact !== null);
          return (
            <li key={snapshot.id} className="skill-detail-page__snapshot" data-snapshot-id={snapshot.id}>
              <div className="skill-detail-page__snapshot-row">
                <span className="skill-detail-page__snapshot-time">{snapshotTime(snapshot.createdAt)}</span>
                <span className="skill-detail-page__snapshot-facts">{facts.join(" · ")}</span>
                <Button size="small" disabled={snapshot.unreadable !== null || busy} onClick={() => setChosen(snapshot)}>
                  {t("skillDetail.snapshotRestore")}
                </Button>
              </div>
              {snapshot.files.length > 0 && (
                <p className="skill-detail-page__snapshot-files" title={snapshot.path}>
                  {snapshot.files.join(", ")}
                </p>
              )}
            </li>
          );
        })}
      </ol>
    );
  }

  return (
    <div className="skill-detail-page__snapshots-section">
      <p className="skill-detail-page__hint">{t("skillDetail.snapshotsHint")}</p>
      {body}
      <PromptDialog
        open={chosen !== null}
        title={t("skillDetail.snapshotRestoreTitle")}
        description={t("skillDetail.snapshotRestoreMessage", { name: skillName, time: chosen ? snapshotTime(chosen.createdAt) : "" })}
        cancelLabel={t("deviceSkills.cancel")}
        confirmLabel={t("skillDetail.snapshotRestore")}
        busy={busy}
        onClose={() => setChosen(null)}
        onConfirm={() => void restore()}
      />
    </div>
  );
}
