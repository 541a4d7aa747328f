// The two sides of a conflict as the dialog shows them, so that the choice
// is not blind: this device's copy (the version it was made from, whether
// it changed since) and the cloud's latest version (its number, when it was
// made and by which device: this one, another by its registered name, else
// the person), each with the head of its content hash. The sides come from
// sync/copy/conflictSides, read right before the dialog shows them.

import { cloudDeviceId } from "../../cloud/context";
import { useTranslation } from "../../i18n";
import { formatVersionDate } from "../../skills/detail/detailModel";
import type { CloudSide, ConflictSidesReading, LocalSide } from "../../sync/copy/conflictSides";

export interface ConflictSidesProps {
  // Null while the sides are being read.
  reading: ConflictSidesReading | null;
}

export function ConflictSides({ reading }: ConflictSidesProps) {
  const { t } = useTranslation();
  if (!reading) return null;
  if (reading.kind !== "read") {
    return (
      <p className="cloud-conflict-dialog__note" role="status">
        {t(reading.kind === "lost" ? "deviceSkills.cloudCopyLost" : "deviceSkills.cloudConflictSidesFailed")}
      </p>
    );
  }

  const content = (hash: string) => t("deviceSkills.cloudConflictContent", { hash: hash.slice(0, 8) });
  const describeLocal = (side: LocalSide): string => {
    const parts: string[] = [];
    if (side.baseVersionNo === null) parts.push(t("deviceSkills.cloudConflictChanged"));
    else if (side.changed) parts.push(t("deviceSkills.cloudConflictChangedFrom", { version: side.baseVersionNo }));
    else parts.push(t("deviceSkills.cloudConflictSameAs", { version: side.baseVersionNo }));
    parts.push(t("deviceSkills.cloudConflictThisDevice"));
    parts.push(content(side.hash));
    return parts.join(" · ");
  };
  const describeCloud = (side: CloudSide): string => {
    const parts: string[] = [];
    if (side.versionNo) parts.push(`v${side.versionNo}`);
    const time = side.createdAt ? formatVersionDate(side.createdAt) : "";
    if (time) parts.push(time);
    if (side.deviceId && side.deviceId === cloudDeviceId()) parts.push(t("deviceSkills.cloudConflictThisDevice"));
    else if (side.deviceName) parts.push(t("deviceSkills.cloudConflictDevice", { device: side.deviceName }));
    else if (side.author) parts.push(t("deviceSkills.cloudConflictAuthor", { name: side.author }));
    else if (side.deviceId) parts.push(t("deviceSkills.cloudConflictOtherDevice"));
    parts.push(content(side.hash));
    return parts.join(" · ");
  };

  return (
    <ul className="cloud-conflict-dialog__sides">
      <li className="cloud-conflict-dialog__side">{t("deviceSkills.cloudConflictLocalSide", { facts: describeLocal(reading.local) })}</li>
      <li className="cloud-conflict-dialog__side">
        {reading.cloud
          ? t("deviceSkills.cloudConflictRemoteSide", { facts: describeCloud(reading.cloud) })
          : t("deviceSkills.cloudConflictRemoteSide", { facts: t("deviceSkills.cloudConflictNoVersion") })}
      </li>
    </ul>
  );
}
