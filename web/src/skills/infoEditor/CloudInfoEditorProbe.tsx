// The edit-info dialog and skill trials reachable by the end-to-end suite
// before a page offers them: window.__tarnixHooks.cloudInfoEditor opens the
// dialog for a skill of a space, window.__tarnixHooks.cloudTrials runs a
// trial. Renders nothing unless the suite turned the hooks on.

import { useEffect, useState } from "react";

import { useCurrentUser } from "../../state/authStore";
import { exposeToTests, testHooksEnabled } from "../../chrome/testHooks";
import { getCatalog } from "../../cloud/operations/skills";
import { readCloudVersionFile } from "../detail/useCloudSkillDetail";
import { useSkillTrials } from "../trials/useSkillTrials";
import { CloudInfoEditDialog, cloudListingOf } from "./CloudInfoEditDialog";
import { useCloudInfoEditor } from "./useCloudInfoEditor";

function Probe() {
  const user = useCurrentUser();
  const [workspaceId, setWorkspaceId] = useState<string | null>(null);
  const editor = useCloudInfoEditor(workspaceId, user?.id ?? null);
  const [trialSpace, setTrialSpace] = useState<string | null>(null);
  const trials = useSkillTrials(trialSpace);
  useEffect(() =>
    exposeToTests("cloudTrials", () => ({
      space: trialSpace,
      setSpace: setTrialSpace,
      run: trials.runTrial,
      busy: [...trials.busy],
    })),
  );
  useEffect(() =>
    exposeToTests("cloudInfoEditor", () => ({
      open: async (space: string, skillId: string) => {
        const item = (await getCatalog(space)).find((entry) => entry.skill.id === skillId);
        if (!item) throw new Error(`no skill ${skillId} in ${space}`);
        setWorkspaceId(space);
        editor.open(item);
        return true;
      },
      close: editor.close,
      target: editor.target?.skill.id ?? null,
      saving: editor.saving,
    })),
  );
  const target = editor.target;
  return (
    <CloudInfoEditDialog
      open={target !== null}
      listing={target && cloudListingOf(target.skill)}
      cloudSource={target && workspaceId ? { workspaceId, skillId: target.skill.id } : null}
      manifest={target?.latestVersion?.manifest}
      fileReader={readCloudVersionFile}
      busy={editor.saving}
      onSubmit={(submission) => void editor.submit(submission)}
      onClose={editor.close}
    />
  );
}

export function CloudInfoEditorProbe() {
  return testHooksEnabled() ? <Probe /> : null;
}
