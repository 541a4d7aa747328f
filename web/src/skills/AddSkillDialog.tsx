import { useTranslation } from "../i18n";
import { cx } from "../ui/classNames";
import { Dialog } from "../ui/Dialog";
import { SkillInstallCard, type CatalogItemView, type SkillFileReader } from "./SkillInstallCard";
import "./skills.css";

export interface AddSkillTab {
  id: string;
  label: string;
}

export interface AddSkillItem {
  item: CatalogItemView;
  workspaceId: string;
  ownerLabel?: string | null;
  installed: boolean;
}

export interface AddSkillDialogLabels {
  title: string;
  tabs: string;
  loading: string;
  empty: string;
  add: string;
  added: string;
  versionUnavailable: string;
}

export interface AddSkillDialogProps {
  open: boolean;
  tabs: readonly AddSkillTab[];
  activeTab?: string | null;
  items: readonly AddSkillItem[];
  loading?: boolean;
  // The cloud skill id being installed.
  installingSkillId?: string | null;
  closeOnEscape?: boolean;
  labels?: Partial<AddSkillDialogLabels>;
  fileReader?: SkillFileReader;
  tagLabel?: (slug: string) => string;
  onTabChange: (tabId: string) => void;
  onAdd: (entry: AddSkillItem) => void;
  onOpenDetail?: (entry: AddSkillItem) => void;
  onClose: () => void;
  // While a skill is being installed, Escape and the close button cancel
  // its download here instead of closing the dialog.
  onCancelInstall?: () => void;
}

// Choosing cloud skills to add to this device, one space per tab.
export function AddSkillDialog({
  open,
  tabs,
  activeTab,
  items,
  loading = false,
  installingSkillId = null,
  closeOnEscape = true,
  labels: given,
  fileReader,
  tagLabel,
  onTabChange,
  onAdd,
  onOpenDetail,
  onClose,
  onCancelInstall,
}: AddSkillDialogProps) {
  const { t } = useTranslation();
  const labels: AddSkillDialogLabels = {
    title: given?.title ?? t("deviceSkills.addSkill"),
    tabs: given?.tabs ?? t("deviceSkills.addSkillTabsLabel"),
    loading: given?.loading ?? t("deviceSkills.addSkillLoading"),
    empty: given?.empty ?? t("deviceSkills.addSkillEmpty"),
    add: given?.add ?? t("deviceSkills.addToSkill"),
    added: given?.added ?? t("deviceSkills.addedToSkill"),
    versionUnavailable: given?.versionUnavailable ?? t("deviceSkills.addSkillVersionUnavailable"),
  };
  const cardLabels = { add: labels.add, added: labels.added, versionUnavailable: labels.versionUnavailable };

  return (
    <Dialog
      open={open}
      title={labels.title}
      onClose={installingSkillId !== null && onCancelInstall ? onCancelInstall : onClose}
      closeOnEscape={closeOnEscape}
      className="add-skill-dialog"
    >
      {tabs.length > 0 && (
        <div className="dialog-pill-tabs" role="group" aria-label={labels.tabs}>
          {tabs.map((tab) => (
            <button
              key={tab.id}
              type="button"
              className={cx("dialog-pill-tab", tab.id === activeTab && "dialog-pill-tab--active")}
              aria-pressed={tab.id === activeTab}
              onClick={() => onTabChange(tab.id)}
            >
              {tab.label}
            </button>
          ))}
        </div>
      )}
      {items.length > 0 && !loading ? (
        <div className="dialog-card-grid">
          {items.map((entry) => (
            <SkillInstallCard
              key={`${entry.workspaceId}:${entry.item.skill.id}`}
              item={entry.item}
              ownerLabel={entry.ownerLabel}
              installed={entry.installed}
              busy={installingSkillId === entry.item.skill.id}
              disabled={installingSkillId !== null && installingSkillId !== entry.item.skill.id}
              labels={cardLabels}
              fileReader={fileReader}
              workspaceId={entry.workspaceId}
              tagLabel={tagLabel}
              onAdd={() => onAdd(entry)}
              onOpen={onOpenDetail ? () => onOpenDetail(entry) : undefined}
            />
          ))}
        </div>
      ) : (
        <p className="add-skill-dialog__status" role="status">
          {loading ? labels.loading : labels.empty}
        </p>
      )}
    </Dialog>
  );
}
