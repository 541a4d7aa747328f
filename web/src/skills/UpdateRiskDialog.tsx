import type { DeviceSkillRecord } from "../model/deviceSkills";
import { useTranslation } from "../i18n";
import { PromptDialog } from "../ui/PromptDialog";
import "./skills.css";

// "executable_overwrite": the new version brings executable files and the
// update replaces local changes; both are said in one question.
export type UpdateRiskKind = "executable" | "overwrite" | "executable_overwrite";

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
  const overwrites = kind !== "executable";
  return (
    <PromptDialog
      open={record !== null}
      title={t(overwrites ? "deviceSkills.riskOverwriteTitle" : "deviceSkills.riskTitle")}
      description={t(overwrites ? "deviceSkills.riskOverwriteDescription" : "deviceSkills.riskDescription")}
      cancelLabel={t("deviceSkills.cancel")}
      confirmLabel={t("deviceSkills.continueUpdate")}
      onClose={onClose}
      onConfirm={() => {
        if (record) onConfirm(record);
      }}
    >
      {executable && overwrites ? <p className="update-risk-dialog__executables">{t("deviceSkills.riskDescription")}</p> : null}
      {executable && record ? <p className="update-risk-dialog__files">{executablePaths(record).join("、")}</p> : null}
    </PromptDialog>
  );
}
