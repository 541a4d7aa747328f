// Sharing a space skill: an install link of its latest version, copied with
// the share text. The page turns the outcome into its message.

import { useCallback, useRef, useState } from "react";

import type { SkillCatalogItem } from "../cloud/records";
import { createInstallPrompt, type InstallPromptResult } from "../sync/uninstallReports";

export type SpaceShareOutcome =
  | { kind: "unavailable"; record: SkillCatalogItem; reason: "reference_missing" }
  | { kind: "result"; record: SkillCatalogItem; result: InstallPromptResult };

export interface SpaceSkillShare {
  share(record: SkillCatalogItem): Promise<void>;
  // The skill whose link is being made.
  sharingId: string | null;
}

export function useSpaceSkillShare(
  workspaceId: string | null,
  onOutcome: (outcome: SpaceShareOutcome) => void,
): SpaceSkillShare {
  const [sharingId, setSharingId] = useState<string | null>(null);
  const latest = useRef({ workspaceId, onOutcome });
  latest.current = { workspaceId, onOutcome };

  const share = useCallback(async (record: SkillCatalogItem) => {
    const { workspaceId: space } = latest.current;
    const version = record.latestVersion;
    if (!space || !version) {
      latest.current.onOutcome({ kind: "unavailable", record, reason: "reference_missing" });
      return;
    }
    setSharingId(record.skill.id);
    try {
      const result = await createInstallPrompt({
        workspaceId: space,
        cloudSkillId: record.skill.id,
        versionId: version.id,
        name: record.skill.name,
      });
      latest.current.onOutcome({ kind: "result", record, result });
    } finally {
      setSharingId((current) => (current === record.skill.id ? null : current));
    }
  }, []);

  return { share, sharingId };
}
