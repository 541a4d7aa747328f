// The two sides of a conflict as the dialog shows them, so that the choice
// is not blind: each side's version number, when it was made and by which
// device (this one, another by its registered name, else the person), with
// the head of its content hash. The cloud's side is read from the skill's
// versions; what the service does not tell is left out.

import { useEffect, useState } from "react";

import { cloudDeviceId } from "../../cloud/context";
import type { Conflict } from "../../cloud/operations/installations";
import { listVersions } from "../../cloud/operations/skills";
import type { CloudSkillVersion } from "../../cloud/records";
import { useTranslation } from "../../i18n";
import { formatVersionDate } from "../../skills/detail/detailModel";

interface SideFacts {
  versionNo: string | null;
  createdAt: string | null;
  deviceId: string | null;
  deviceName: string | null;
  author: string | null;
  hash: string | null;
}

export interface ConflictSidesProps {
  conflict: Conflict | null;
  workspaceId: string | null;
  cloudSkillId: string | null;
}

export function ConflictSides({ conflict, workspaceId, cloudSkillId }: ConflictSidesProps) {
  const { t } = useTranslation();
  const [remote, setRemote] = useState<{ key: string; version: CloudSkillVersion | null } | null>(null);
  const remoteVersionId = conflict?.remoteVersionId ?? null;
  const lookupKey = remoteVersionId && workspaceId && cloudSkillId ? `${workspaceId}/${cloudSkillId}/${remoteVersionId}` : null;

  useEffect(() => {
    if (!lookupKey || !workspaceId || !cloudSkillId) return;
    let current = true;
    listVersions(workspaceId, cloudSkillId).then(
      (versions) => current && setRemote({ key: lookupKey, version: versions.find((v) => v.id === remoteVersionId) ?? null }),
      () => current && setRemote({ key: lookupKey, version: null }),
    );
    return () => {
      current = false;
    };
  }, [lookupKey, workspaceId, cloudSkillId, remoteVersionId]);

  if (!conflict) return null;
  const thisDevice = cloudDeviceId();
  const remoteVersion = remote?.key === lookupKey ? remote?.version ?? null : null;
  const sides: ["deviceSkills.cloudConflictLocalSide" | "deviceSkills.cloudConflictRemoteSide", SideFacts][] = [];
  if (conflict.localHash) {
    sides.push([
      "deviceSkills.cloudConflictLocalSide",
      {
        versionNo: conflict.localVersionNo ?? null,
        createdAt: conflict.createdAt ?? null,
        deviceId: conflict.deviceId ?? null,
        deviceName: conflict.deviceName ?? null,
        author: null,
        hash: conflict.localHash,
      },
    ]);
  }
  if (conflict.remoteHash) {
    sides.push([
      "deviceSkills.cloudConflictRemoteSide",
      {
        versionNo: remoteVersion?.versionNo ?? null,
        createdAt: remoteVersion?.createdAt ?? null,
        deviceId: remoteVersion?.deviceId ?? null,
        deviceName: remoteVersion?.deviceName ?? null,
        author: remoteVersion?.createdByDisplayName ?? null,
        hash: conflict.remoteHash,
      },
    ]);
  }
  if (sides.length === 0) return null;

  const describe = (facts: SideFacts): string => {
    const parts: string[] = [];
    if (facts.versionNo) parts.push(`v${facts.versionNo}`);
    const time = facts.createdAt ? formatVersionDate(facts.createdAt) : "";
    if (time) parts.push(time);
    if (facts.deviceId && facts.deviceId === thisDevice) parts.push(t("deviceSkills.cloudConflictThisDevice"));
    else if (facts.deviceName) parts.push(t("deviceSkills.cloudConflictDevice", { device: facts.deviceName }));
    else if (facts.author) parts.push(t("deviceSkills.cloudConflictAuthor", { name: facts.author }));
    else if (facts.deviceId) parts.push(t("deviceSkills.cloudConflictOtherDevice"));
    if (facts.hash) parts.push(t("deviceSkills.cloudConflictContent", { hash: facts.hash.slice(0, 8) }));
    return parts.join(" · ");
  };

  return (
    <ul className="cloud-conflict-dialog__sides">
      {sides.map(([key, facts]) => (
        <li key={key} className="cloud-conflict-dialog__side">
          {t(key, { facts: describe(facts) })}
        </li>
      ))}
    </ul>
  );
}
