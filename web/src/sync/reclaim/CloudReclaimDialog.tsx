import { useEffect, useMemo, useState } from "react";

import type { CloudClaimCandidate } from "../../bridge/map";
import { formatRelativeTime, useTranslation } from "../../i18n";
import { FooterBadges, SkillCard } from "../../skills/SkillCard";
import { skillIconTone } from "../../shared/iconTone";
import { useSkillIcon } from "../../skills/useSkillIcon";
import { Button } from "../../ui/Button";
import { cx } from "../../ui/classNames";
import { Dialog } from "../../ui/Dialog";
import { Icon } from "../../ui/Icon";
import { groupByWorkspace } from "./cloudReclaim";
import "./reclaim.css";

export interface CloudReclaimDialogProps {
  candidates: readonly CloudClaimCandidate[];
  conflictCount: number;
  errorCount: number;
  busy: boolean;
  // Workspace id to name.
  workspaceLabels: ReadonlyMap<string, string>;
  onConfirm(selected: ReadonlySet<string>): void;
  onCancel(): void;
}

function CandidateCard({ candidate, selected, onToggle }: { candidate: CloudClaimCandidate; selected: boolean; onToggle: () => void }) {
  const { t, locale } = useTranslation();
  const listing = candidate.listing;
  const iconUrl = useSkillIcon(listing?.icon ?? null, { workspaceId: candidate.workspaceId, skillId: candidate.cloudSkillId });
  const modified = candidate.localUpdatedAt ? formatRelativeTime(candidate.localUpdatedAt, locale, t("common.justNow")) : "";
  return (
    <SkillCard
      variant="agent"
      className={cx("cloud-reclaim-dialog__card", selected && "cloud-reclaim-dialog__card--selected")}
      iconUrl={iconUrl}
      tone={listing?.iconTone ?? skillIconTone(candidate.cloudLatestHash)}
      displayStyle="icon"
      name={candidate.localTitle}
      description={listing?.description || "—"}
      titleAction={selected ? <Icon name="check-bold" className="cloud-reclaim-dialog__check" /> : null}
      footerLeft={<FooterBadges texts={[modified ? t("deviceSkills.lastModified", { time: modified }) : null]} />}
      pressed={selected}
      onOpen={onToggle}
    />
  );
}

// The space entities whose tie to a cloud skill the user confirms: one tab
// per workspace, cards to select, and the selection tied in one go.
export function CloudReclaimDialog({ candidates, conflictCount, errorCount, busy, workspaceLabels, onConfirm, onCancel }: CloudReclaimDialogProps) {
  const { t } = useTranslation();
  const open = candidates.length > 0;
  const groups = useMemo(() => groupByWorkspace(candidates), [candidates]);
  const [selected, setSelected] = useState<ReadonlySet<string>>(() => new Set());
  const [activeId, setActiveId] = useState<string | null>(null);
  useEffect(() => setSelected(new Set()), [candidates]);
  const active = groups.find((group) => group.workspaceId === activeId) ?? groups[0] ?? null;

  const toggle = (relPath: string) =>
    setSelected((current) => {
      const next = new Set(current);
      if (!next.delete(relPath)) next.add(relPath);
      return next;
    });
  const close = () => {
    if (!busy) onCancel();
  };

  return (
    <Dialog
      open={open}
      title={t("deviceSkills.cloudReclaimTitle")}
      description={t("deviceSkills.cloudReclaimDescription")}
      className="cloud-reclaim-dialog"
      closeDisabled={busy}
      onClose={close}
      actions={
        <>
          <Button variant="secondary" disabled={busy} onClick={close}>
            {t("deviceSkills.cancel")}
          </Button>
          <Button variant="primary" disabled={busy || selected.size === 0} onClick={() => onConfirm(selected)}>
            {t("deviceSkills.cloudReclaimConfirm")}
          </Button>
        </>
      }
    >
      {conflictCount > 0 && <p className="cloud-reclaim-dialog__hint">{t("deviceSkills.cloudReclaimConflictHint", { count: conflictCount })}</p>}
      {errorCount > 0 && <p className="cloud-reclaim-dialog__hint">{t("deviceSkills.cloudReclaimErrorHint", { count: errorCount })}</p>}
      <div className="dialog-pill-tabs" role="tablist">
        {groups.map((group) => (
          <button
            key={group.workspaceId}
            type="button"
            role="tab"
            aria-selected={group === active}
            className={cx("dialog-pill-tab cloud-reclaim-dialog__tab", group === active && "dialog-pill-tab--active")}
            onClick={() => setActiveId(group.workspaceId)}
          >
            {`${workspaceLabels.get(group.workspaceId) || group.workspaceId} (${group.candidates.length})`}
          </button>
        ))}
      </div>
      <div className="dialog-card-grid" role="tabpanel">
        {active?.candidates.map((candidate) => (
          <CandidateCard
            key={candidate.relPath}
            candidate={candidate}
            selected={selected.has(candidate.relPath)}
            onToggle={() => toggle(candidate.relPath)}
          />
        ))}
      </div>
    </Dialog>
  );
}
