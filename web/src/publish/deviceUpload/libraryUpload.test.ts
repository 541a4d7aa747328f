// The library upload's steps failing one at a time, against the device's
// real backend (build/ipc-call serving, on a home of its own) and the
// loopback cloud service: each failure names its step and leaves the
// library and the service as the steps before it left them (no cloud skill
// without a version, no tie the service did not confirm), and the form it
// answers, confirmed again once the fault is gone, publishes the skill once.

import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";

import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";

import type { TarnixBridge } from "../../bridge/core";
import type { LibrarySkillView } from "../../bridge/map";
import { installCloud } from "../../cloud/index";
import { listSkills, listVersions } from "../../cloud/operations/skills";
import { setSignedInUserSource } from "../../cloud/signedInUser";
import { BackendProcess, homeEnv } from "../../test/backendProcess";
import { openWindow } from "../../test/cloudWindow";
import { startDevCloud, TokenFile, type DevCloud } from "../../test/devCloud";
import { libraryRecord } from "../../test/deviceRecords";
import { submitVersion } from "../../sync/copy/submitVersion";
import { openUploadForm, placeInSpace, runLibraryUpload, type LibraryUploadOutcome, type UploadStep } from "./libraryUpload";
import type { UploadTarget } from "./publication";

const EMAIL = "library-upload@example.com";
const MESSAGES = { prepareFailed: "生成上传清单失败。", workspaceUnavailable: "空间不可用" };
let cloud: DevCloud;
let userId: string;
let personalId: string;
let root: string;
let backend: BackendProcess;
// The command the bridge refuses next (once), as a failing backend would.
let refuse: { command: string; when?: (args: Record<string, unknown>) => boolean } | null = null;

function failingBridge(real: TarnixBridge): TarnixBridge {
  return {
    ...real,
    invoke: (name, args, body) => {
      const armed = refuse;
      if (armed && armed.command === name && (!armed.when || armed.when((args ?? {}) as Record<string, unknown>))) {
        refuse = null;
        return Promise.reject(new Error(`${name} failed`));
      }
      return real.invoke(name, args, body);
    },
  };
}

beforeAll(async () => {
  cloud = await startDevCloud();
  const seeded = await cloud.admin<{ users: { id: string; personalWorkspaceId: string }[] }>("POST", "/seed", { users: [{ email: EMAIL }] });
  userId = seeded.users[0].id;
  personalId = seeded.users[0].personalWorkspaceId;
  const win = openWindow(cloud, new TokenFile());
  installCloud({ transport: win.transport });
  setSignedInUserSource(() => userId);
  await win.signIn(EMAIL);
}, 60_000);

afterAll(async () => {
  await backend?.stop();
  installCloud({ transport: null, runtimeConfig: null });
  await cloud?.stop();
  if (root) rmSync(root, { recursive: true, force: true });
});

let counter = 0;
let slug = "";

beforeEach(async () => {
  await cloud.clearFaults();
  refuse = null;
  await backend?.stop();
  if (root) rmSync(root, { recursive: true, force: true });
  root = mkdtempSync(path.join(os.tmpdir(), "library-upload-"));
  backend = new BackendProcess(root, homeEnv(root, { TARNIX_CLOUD_BASE_URLS: cloud.base }));
  window.__TARNIX__ = failingBridge(backend.bridge());
  localStorage.clear();
  // A skill of this device's library, with a credential file that stays here.
  slug = `upload-step-${++counter}`;
  const dir = path.join(root, ".agents/skills", slug);
  mkdirSync(dir, { recursive: true });
  writeFileSync(path.join(dir, "SKILL.md"), `---\nname: ${slug}\ndescription: a skill of the library\n---\n\n# ${slug}\n`);
  writeFileSync(path.join(dir, ".env"), "TOKEN=kept-here\n");
  await backend.call("scan_agents", {});
});

async function libraryEntry(): Promise<LibrarySkillView> {
  const list = (await backend.call("list_library_skills", { refreshStatus: true, ownerUserId: userId, visibleWorkspaceIds: [personalId] })) as LibrarySkillView[];
  const entry = list.find((candidate) => path.basename(candidate.relPath) === slug);
  if (!entry) throw new Error(`the library lists no ${slug}: ${JSON.stringify(list.map((view) => view.relPath))}`);
  return entry;
}

async function serviceSkills() {
  const skills = (await listSkills(personalId)).filter((skill) => skill.slug.startsWith(slug));
  return Promise.all(skills.map(async (skill) => ({ skill, versions: await listVersions(personalId, skill.id) })));
}

// The upload as the page runs it: placed in the personal space, the form
// opened and confirmed with a new name; `beforeConfirm` runs while the form
// is open.
async function upload(beforeConfirm?: () => void): Promise<LibraryUploadOutcome | { kind: "stopped"; step: UploadStep; error: unknown }> {
  const view = await libraryEntry();
  const record = libraryRecord(slug, [], { librarySkillId: view.id, libraryPath: view.libraryPath, relPath: view.relPath, displayTitle: slug });
  const target: UploadTarget = { workspaceId: personalId, workspaceType: "personal" };
  const placed = await placeInSpace(record, target, userId, false);
  if (placed.kind === "failed") return { kind: "stopped", step: placed.step, error: placed.error };
  if (placed.kind !== "placed") throw new Error(`placing answered ${placed.kind}`);
  const opened = await openUploadForm("upload", placed.record, target, placed.landing, placed.start, MESSAGES);
  if (!opened || opened.kind !== "form") throw new Error(`the form did not open: ${JSON.stringify(opened)}`);
  const { form } = opened;
  const row = { ...form.rows[0], values: { ...form.rows[0].values, displayName: `${slug} named` } };
  beforeConfirm?.();
  return runLibraryUpload(form, row, "first", "1.0.0", context(), MESSAGES);
}

const context = () => ({ ownerUserId: userId, personalWorkspaceId: personalId, deviceName: "test device", missingSkillMessage: "missing", submitVersion });

type Fault = { backend: string; when?: (args: Record<string, unknown>) => boolean } | { cloud: Record<string, unknown> };

const landing = (args: Record<string, unknown>) => args.commitLanding === true;

describe("a library upload whose step fails", () => {
  it.each<{ name: string; fault: Fault; step: UploadStep; landed: boolean; onService: "nothing" | "version" }>([
    { name: "placing", fault: { backend: "resolve_space_upload_target", when: (args) => !landing(args) }, step: "place", landed: false, onService: "nothing" },
    { name: "the landing", fault: { backend: "resolve_space_upload_target", when: landing }, step: "land", landed: false, onService: "nothing" },
    { name: "reading the content", fault: { backend: "prepare_skill_upload" }, step: "prepare", landed: true, onService: "nothing" },
    { name: "the display metadata", fault: { backend: "set_library_skill_display_metadata" }, step: "metadata", landed: true, onService: "nothing" },
    { name: "finding the credential files", fault: { backend: "credential_file_paths" }, step: "credentials", landed: true, onService: "nothing" },
    { name: "a blob", fault: { cloud: { method: "PUT", path: "/v1/blobs/*", status: 500, code: "INTERNAL_ERROR", message: "boom", always: true } }, step: "publish", landed: true, onService: "nothing" },
    { name: "the version", fault: { cloud: { method: "POST", path: "/v1/workspaces/*/skills/*/versions", status: 500, code: "INTERNAL_ERROR", message: "boom", always: true } }, step: "publish", landed: true, onService: "nothing" },
    { name: "recording the tie", fault: { backend: "complete_library_skill_claim" }, step: "publish", landed: true, onService: "version" },
  ])("$name: says so, leaves what the steps before it did, and a retry publishes once", async ({ fault, step, landed, onService }) => {
    const before = await libraryEntry();
    // A fault of the backend is armed once the form is open, except where
    // it fails the placing or the landing (the reads of the form would meet
    // it first otherwise).
    let outcome: Awaited<ReturnType<typeof upload>>;
    if ("cloud" in fault) {
      await cloud.fault(fault.cloud);
      outcome = await upload();
    } else if (fault.backend === "resolve_space_upload_target") {
      refuse = { command: fault.backend, when: fault.when };
      outcome = await upload();
    } else {
      outcome = await upload(() => (refuse = { command: fault.backend }));
    }
    await cloud.clearFaults();
    refuse = null;

    const failedAt = outcome.kind === "failed" || outcome.kind === "stopped" ? outcome.step : null;
    expect(failedAt).toBe(step);
    // The library: the entity in its space once landed, never tied to a
    // cloud skill the upload did not finish.
    const after = await libraryEntry();
    expect(after.attribution).toBeNull();
    expect(after.relPath.startsWith(".spaces/")).toBe(landed);
    if (!landed) expect(after.relPath).toBe(before.relPath);
    // The service: no skill without a version; a version only when the
    // failure came after the service confirmed it.
    const held = await serviceSkills();
    if (onService === "nothing") expect(held).toEqual([]);
    else expect(held.map((entry) => entry.versions.length)).toEqual([1]);

    // Confirming the form again (or starting over where no form was left)
    // publishes the skill once, the credential file left out.
    let again: LibraryUploadOutcome | { kind: "stopped" };
    if (outcome.kind === "failed" && outcome.retry) {
      again = await runLibraryUpload(outcome.retry, outcome.retry.rows[0], outcome.retry.note, "1.0.0", context(), MESSAGES);
    } else {
      again = await upload();
    }
    expect(again.kind).toBe("published");
    const published = await serviceSkills();
    expect(published).toHaveLength(1);
    expect(published[0].versions).toHaveLength(1);
    expect(published[0].versions[0].manifest.files.map((file) => file.path)).toEqual(["SKILL.md"]);
    const tied = await libraryEntry();
    expect(tied.attribution?.cloudSkillId).toBe(published[0].skill.id);
    expect(tied.attribution?.baseVersion).toBe(published[0].versions[0].id);
    expect(tied.actionState).toBe("idle");
  }, 60_000);
});
