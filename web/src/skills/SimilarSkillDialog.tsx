import { useTranslation, type TranslationKey } from "../i18n";
import { Button } from "../ui/Button";
import { Dialog } from "../ui/Dialog";
import { displayableIcon } from "./iconUrl";
import type { CloudFileReader } from "./media";
import { SkillIcon } from "./SkillIcon";
import { catalogTone, useCatalogItemIcon, type CatalogItemView } from "./SkillInstallCard";
import "./skills.css";

export type SimilarReason = "exact_content" | "same_slug" | "same_name";

export interface SimilarSkillConflict {
  candidate: { catalogItem: CatalogItemView; reason: SimilarReason | string };
  localSkillName: string;
  cloudWorkspaceLabel?: string | null;
  // The space the candidate belongs to: its icon is asked of that space.
  workspaceId?: string | null;
}

export interface SimilarSkillDialogProps {
  // Open while a conflict is given.
  conflict: SimilarSkillConflict | null;
  busy?: boolean;
  // Reads a file of the candidate's latest version, for the icon it declares.
  fileReader?: CloudFileReader;
  onClose: () => void;
  onView: () => void;
  onOverwrite: () => void;
  onCreateNew: () => void;
}

const REASONS: Readonly<Record<string, TranslationKey>> = {
  exact_content: "skills.similarConflictReasonExactContent",
  same_slug: "skills.similarConflictReasonSameSlug",
  same_name: "skills.similarConflictReasonSameName",
};

// Offered before an upload when a local skill looks like one already in the
// cloud space: overwrite that one, or create a new cloud skill.
export function SimilarSkillDialog({ conflict, busy = false, fileReader, onClose, onView, onOverwrite, onCreateNew }: SimilarSkillDialogProps) {
  const { t } = useTranslation();
  const item = conflict?.candidate.catalogItem;
  const reason = conflict ? REASONS[conflict.candidate.reason] : undefined;
  const close = () => {
    if (!busy) onClose();
  };
  return (
    <Dialog
      open={conflict !== null}
      title={t("skills.similarConflictTitle")}
      description={
        conflict
          ? t("skills.similarConflictDescription", {
              localName: conflict.localSkillName,
              space: conflict.cloudWorkspaceLabel || t("deviceSkills.personalLibrary"),
              cloudName: item?.skill.name ?? "",
            })
          : undefined
      }
      onClose={close}
      closeOnEscape={!busy}
      closeDisabled={busy}
      className="similar-skill-dialog"
      actions={
        <>
          <Button variant="secondary" disabled={busy} onClick={onView}>
            {t("skills.viewSimilar")}
          </Button>
          <Button variant="secondary" disabled={busy} onClick={onOverwrite}>
            {t("skills.overwriteExisting")}
          </Button>
          <Button variant="primary" disabled={busy} onClick={onCreateNew}>
            {t("skills.createNew")}
          </Button>
        </>
      }
    >
      {item && (
        <div className="similar-skill-dialog__candidate">
          <CandidateIcon item={item} workspaceId={conflict?.workspaceId ?? null} fileReader={fileReader} />
          <div className="similar-skill-dialog__text">
            <div className="similar-skill-dialog__name">{item.skill.name}</div>
            <p className="similar-skill-dialog__description">{item.skill.description || t("skillItem.noDescription")}</p>
            {reason && <span className="similar-skill-dialog__reason">{t(reason)}</span>}
          </div>
        </div>
      )}
      <p className="similar-skill-dialog__note">{t("skills.overwriteKeepsHistory")}</p>
    </Dialog>
  );
}

// The candidate's icon as an install card shows it: the space's stored icon,
// else the file its latest version declares, else the letter.
function CandidateIcon({ item, workspaceId, fileReader }: { item: CatalogItemView; workspaceId: string | null; fileReader?: CloudFileReader }) {
  const iconUrl = useCatalogItemIcon(item, workspaceId, fileReader);
  return <SkillIcon name={item.skill.name} tone={catalogTone(item)} imageUrl={iconUrl ?? displayableIcon(item.skill.icon)} />;
}
