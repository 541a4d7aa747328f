import type { DeviceSkillRecord } from "../model/deviceSkills";
import { useTranslation } from "../i18n";
import { PromptDialog } from "../ui/PromptDialog";
import "./skills.css";

export type UpdateRiskKind = "executable" | "overwrite";

export interface UpdateRiskDialogProps {
  // Open while a record is given.
  record: DeviceSkillRecord | null;
  kind?: UpdateRiskKind;
  onClose: () => void;
  onConfirm: (record: DeviceSkillRecord) => void;
}

// The paths of the executable files of the record's latest cloud version.
export function executablePaths(record: DeviceSkillRecord): string[] {
  return (record.latestVersion?.manifest?.files ?? []).filter((file) => file.executable).map((file) => file.path);
}

// Asks before an update that runs new executable files or overwrites local changes.
export function UpdateRiskDialog({ record, kind = "executable", onClose, onConfirm }: UpdateRiskDialogProps) {
  const { t } = useTranslation();
  const executable = kind !== "overwrite";
  return (
    <PromptDialog
      open={record !== null}
      title={t(executable ? "deviceSkills.riskTitle" : "deviceSkills.riskOverwriteTitle")}
      description={t(executable ? "deviceSkills.riskDescription" : "deviceSkills.riskOverwriteDescription")}
      cancelLabel={t("deviceSkills.cancel")}
      confirmLabel={t("deviceSkills.continueUpdate")}
      onClose={onClose}
      onConfirm={() => {
        if (record) onConfirm(record);
      }}
    >
      {executable && record ? <p className="update-risk-dialog__files">{executablePaths(record).join("、")}</p> : null}
    </PromptDialog>
  );
}
