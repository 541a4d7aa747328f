// Removing a cloud skill's directories from this device and telling the
// cloud service which installations went; and the install links a cloud
// skill is shared by.

import { copyTextToClipboard } from "../shared/clipboard";
import { currentDeviceName, registerDevice } from "../state/cloudDevice";
import { getDeviceId } from "../state/deviceId";
import type { DeploymentRecord } from "../bridge/map";
import { createInstallPrompt as requestInstallPrompt } from "../cloud/operations/installations";
import { translate } from "../i18n";
import { useSettingsStore } from "../state/settingsStore";
import { uninstallSkills } from "../bridge/commands";
import { enqueueUninstallReport, removeUninstallReport, sendUninstallReport, type UninstallReport } from "./cleanupQueue";
import { cleanSkillNameForShare } from "../skills/trials/availability";

export interface RemovedInstallation {
  instanceId: string;
  localPath: string;
}

export interface UninstallRequest {
  paths: string[];
  customRoots?: string[];
  workspaceId?: string | null;
  cloudSkillId?: string | null;
  installations?: readonly RemovedInstallation[];
}

// The installations of a cloud skill that removing these deployments takes
// off this device: its agent deployments, each as its install reported it
// (the agent instance and the target path). Project copies were never
// reported, so they have nothing to take back.
export function installationsOfDeployments(
  deployments: readonly Pick<DeploymentRecord, "scope" | "agentInstanceId" | "targetPath">[],
): RemovedInstallation[] {
  return deployments.flatMap((deployment) =>
    deployment.scope === "agent_global" && deployment.agentInstanceId
      ? [{ instanceId: deployment.agentInstanceId, localPath: deployment.targetPath }]
      : [],
  );
}

// Queues every report before sending it, so that a failure (or the window
// closing) leaves it for the retries of the sync passes. A registration the
// service does not answer queues them under the id this device was
// registered with before, for the retries to send. Never fails.
async function reportUninstalled(
  workspaceId: string,
  skillId: string,
  installations: readonly RemovedInstallation[],
): Promise<void> {
  try {
    const deviceId = await registerDevice(currentDeviceName()).catch(() => getDeviceId());
    const reports: UninstallReport[] = installations.map(({ instanceId, localPath }) => ({
      workspaceId,
      skillId,
      deviceId,
      instanceId,
      localPath,
    }));
    for (const report of reports) enqueueUninstallReport(report);
    await Promise.all(
      reports.map((report) =>
        sendUninstallReport(report).then(
          () => removeUninstallReport(report),
          () => undefined,
        ),
      ),
    );
  } catch {
    // left to the retries
  }
}

const reporting = new Set<Promise<void>>();

// Settles once every report started so far was sent or queued.
export async function uninstallReportsSettled(): Promise<void> {
  await Promise.all([...reporting]);
}

// Tells the cloud service, in the background, that these installations of
// the cloud skill left this device; the removal that took them does not
// wait for it. Nothing is told without a space and a cloud skill.
export function reportRemovedInstallations(
  workspaceId: string | null | undefined,
  cloudSkillId: string | null | undefined,
  installations: readonly RemovedInstallation[],
): void {
  if (!workspaceId || !cloudSkillId || installations.length === 0) return;
  const reported = reportUninstalled(workspaceId, cloudSkillId, installations);
  reporting.add(reported);
  void reported.finally(() => reporting.delete(reported));
}

// The removed paths; the reports of a cloud skill's installations follow in
// the background.
export async function uninstallAndReport(request: UninstallRequest): Promise<string[]> {
  const removed = await uninstallSkills(request.paths, request.customRoots ?? []);
  reportRemovedInstallations(request.workspaceId, request.cloudSkillId, request.installations ?? []);
  return removed;
}

// ---------------------------------------------------------------------------
// Install links

export type InstallPromptResult = { ok: true } | { ok: false; stage: "create" | "copy"; error?: unknown };

export function installShareText(name: string, url: string): string {
  return `${translate(useSettingsStore.getState().locale, "deviceSkills.installShareText", { name: cleanSkillNameForShare(name) })}\n${url}`;
}

// Asks the cloud service for an install link of the version and copies the
// share text; the result names the stage that failed.
export async function createInstallPrompt(request: {
  workspaceId: string;
  cloudSkillId: string;
  versionId: string;
  name: string;
}): Promise<InstallPromptResult> {
  let url: string;
  try {
    url = await requestInstallPrompt(request.workspaceId, request.cloudSkillId, request.versionId);
  } catch (error) {
    return { ok: false, stage: "create", error };
  }
  try {
    await copyTextToClipboard(installShareText(request.name, url));
  } catch (error) {
    return { ok: false, stage: "copy", error };
  }
  return { ok: true };
}
