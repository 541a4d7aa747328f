// Skill trials: which versions can be tried without installing, the name in
// the instruction, and a trial against the real dev cloud copied through
// the shell's clipboard, with its busy mark gone whatever the outcome.

import { act, cleanup, configure, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";

import { installCloud } from "../../cloud/index";
import type { CloudSkillVersion, ManifestFile } from "../../cloud/records";
import { openWindow, type TestWindow } from "../../test/cloudWindow";
import { startDevCloud, TokenFile, type DevCloud } from "../../test/devCloud";
import { installFakeBridge, type FakeBridge } from "../../test/fakeBridge";
import { ToastProvider } from "../../ui/Toast";
import { cleanSkillNameForShare, trialAvailability } from "./availability";
import { SkillTrialButton } from "./SkillTrialButton";
import { useSkillTrials } from "./useSkillTrials";

vi.setConfig({ testTimeout: 30_000, hookTimeout: 30_000 });
// The service's answers take a while on a loaded machine.
configure({ asyncUtilTimeout: 15_000 });

const file = (path: string, size = 10, executable = false): ManifestFile => ({ path, blobHash: "0".repeat(64), size, mime: null, executable });
const version = (files: ManifestFile[], more: Partial<CloudSkillVersion> = {}) =>
  ({
    moderationStatus: "approved",
    remoteMode: null,
    manifest: { rootPath: null, contentHash: "h", totalSize: files.reduce((n, f) => n + f.size, 0), files, declaredIcon: null },
    ...more,
  }) as CloudSkillVersion;
const MiB = 1024 * 1024;
const many = (n: number) => [file("SKILL.md"), ...Array.from({ length: n - 1 }, (_, i) => file(`refs/${i}.md`))];

describe("trial availability", () => {
  it.each<[string, string | null, CloudSkillVersion | null, string]>([
    ["a plain SKILL.md", "active", version([file("SKILL.md"), file("refs/a.md")]), "available"],
    ["no latest version", "active", null, "unavailable"],
    ["an archived skill", "archived", version([file("SKILL.md")]), "unavailable"],
    ["a version pending review", null, version([file("SKILL.md")], { moderationStatus: "pending" }), "unavailable"],
    ["a rejected version", null, version([file("SKILL.md")], { moderationStatus: "rejected" }), "unavailable"],
    ["prompt_only with scripts", "active", version([file("run.sh", 10, true)], { remoteMode: "prompt_only" }), "available"],
    ["another remote mode", "active", version([file("SKILL.md")], { remoteMode: "hosted" }), "requires-install"],
    ["a file in a folder named Scripts", "active", version([file("SKILL.md"), file("Scripts/tool.txt")]), "requires-install"],
    ["a nested scripts folder", "active", version([file("SKILL.md"), file("a\\Scripts\\x.md")]), "requires-install"],
    ["a Python file", "active", version([file("SKILL.md"), file("helper.PY")]), "requires-install"],
    ["an executable file", "active", version([file("SKILL.md"), file("tool", 10, true)]), "requires-install"],
    ["no SKILL.md", "active", version([file("README.md")]), "requires-install"],
    ["512 files", "active", version(many(512)), "available"],
    ["513 files", "active", version(many(513)), "requires-install"],
    ["exactly 16 MiB", "active", version([file("SKILL.md", 8 * MiB), file("big.bin", 8 * MiB)]), "available"],
    ["files adding past 16 MiB", "active", version([file("SKILL.md", 8 * MiB), file("big.bin", 8 * MiB + 1)]), "requires-install"],
    [
      "a small stated total but large files",
      "active",
      { ...version([file("SKILL.md", 9 * MiB), file("big.bin", 9 * MiB)]), manifest: { ...version([]).manifest, totalSize: 10, files: [file("SKILL.md", 9 * MiB), file("big.bin", 9 * MiB)] } },
      "requires-install",
    ],
  ])("%s", (_name, lifecycle, latest, expected) => {
    expect(trialAvailability(lifecycle, latest)).toBe(expected);
  });

  it.each([
    ["Tab\there 😀 name", "Tab here name"],
    ["「测试」【技能】 (v1.0), a·b", "「测试」【技能】 (v1.0), a·b"],
    ["<script>alert`x`</script>\u0085end", "scriptalertxscript end"],
    ["x".repeat(60), "x".repeat(40)],
  ])("cleans %j for the instruction", (name, cleaned) => {
    expect(cleanSkillNameForShare(name)).toBe(cleaned);
  });
});

let cloud: DevCloud;
let win: TestWindow;
let bridge: FakeBridge;
let copied: string[];

beforeAll(async () => {
  cloud = await startDevCloud();
  await cloud.admin("POST", "/seed", {
    users: [{ email: "tia@example.com" }],
    workspaces: [{ id: "trial-team", name: "Trials", workspaceType: "team", owner: "tia@example.com" }],
    skills: [
      { id: "sk-try", workspace: "trial-team", name: "Try me", versions: [{ versionNo: "1.0.0", files: [{ path: "SKILL.md", text: "---\nname: try\n---\n" }] }] },
      { id: "sk-other", workspace: "trial-team", name: "Other", versions: [{ versionNo: "1.0.0", files: [{ path: "SKILL.md", text: "---\nname: other\n---\n" }] }] },
    ],
  });
  win = openWindow(cloud, new TokenFile());
  installCloud({ transport: win.transport });
  await win.signIn("tia@example.com");
});
afterAll(async () => {
  installCloud({ transport: null });
  await cloud?.stop();
});
beforeEach(() => {
  copied = [];
  bridge = installFakeBridge({ "plugin:clipboard-manager|write_text": (args) => void copied.push((args as { text: string }).text) });
});
afterEach(async () => {
  cleanup();
  bridge.remove();
  await cloud.clearFaults();
});

const trialRequests = async (since: number) => (await cloud.requests(since)).filter((r) => r.method === "POST" && r.path === "/v1/skill-trials");

// A card holding the trial button of each skill; a click on the card itself
// counts as opening the detail view.
function Cards({ opened }: { opened: string[] }) {
  const trials = useSkillTrials("trial-team");
  return (
    <>
      {[
        ["sk-try", "Try\tme 😀"],
        ["sk-other", "Other"],
      ].map(([id, name]) => (
        <div key={id} data-testid={`card-${id}`} onClick={() => opened.push(id)} onKeyDown={() => opened.push(id)}>
          <span data-testid={`busy-${id}`}>{String(trials.busy.has(id))}</span>
          <SkillTrialButton busy={trials.busy.has(id)} disabledReason={null} onTry={() => void trials.runTrial(id, name)} />
        </div>
      ))}
    </>
  );
}

function renderCards() {
  const opened: string[] = [];
  render(
    <ToastProvider>
      <Cards opened={opened} />
    </ToastProvider>,
  );
  const button = (id: string) => screen.getByTestId(`card-${id}`).querySelector<HTMLButtonElement>("[data-testid='skill-trial-card-button']")!;
  return { opened, button };
}

describe("a trial", () => {
  it("copies the instruction with the service's link, once for a double press, without opening the card", async () => {
    const since = await cloud.lastSeq();
    const { opened, button } = renderCards();
    act(() => {
      fireEvent.click(button("sk-try"));
      fireEvent.click(button("sk-try"));
    });
    fireEvent.keyDown(button("sk-try"), { key: "Enter" });
    await screen.findByText("试用指令已复制，粘贴到智能体对话框即可试用。");
    const sent = await trialRequests(since);
    expect(sent.map((r) => r.body)).toEqual([{ workspaceId: "trial-team", skillIds: ["sk-try"] }]);
    expect(copied).toHaveLength(1);
    expect(copied[0]).toMatch(/^使用下方链接技能\[Try me\]\nhttp:\/\/127\.0\.0\.1:\d+\/v1\/use\/\S+$/);
    expect(opened).toEqual([]);
    expect(screen.getByTestId("busy-sk-try").textContent).toBe("false");
  });

  it.each([
    [
      "the service refuses the trial",
      "create",
      () => cloud.fault({ path: "/v1/skill-trials", method: "POST", status: 403, code: "FORBIDDEN", message: "无权试用该技能" }),
      "无权试用该技能",
    ],
    [
      // As the service answers an account no longer in the space.
      "the account was removed from the space",
      "create",
      () => cloud.fault({ path: "/v1/skill-trials", method: "POST", status: 404, code: "NOT_FOUND", message: "空间不存在或你已无权访问" }),
      "该空间你已没有权限，或已被删除",
    ],
    [
      "the clipboard cannot be written",
      "copy",
      () => bridge.on("plugin:clipboard-manager|write_text", () => Promise.reject("clipboard unavailable")),
      "试用指令复制失败，请重试。",
    ],
  ])("when %s, reports the %s stage and lets the skill be tried again", async (_name, _stage, arrange, message) => {
    await arrange();
    const since = await cloud.lastSeq();
    const { button } = renderCards();
    fireEvent.click(button("sk-try"));
    await screen.findByText(message);
    await waitFor(() => expect(screen.getByTestId("busy-sk-try").textContent).toBe("false"));
    expect(button("sk-try").disabled).toBe(false);

    bridge.on("plugin:clipboard-manager|write_text", (args) => void copied.push((args as { text: string }).text));
    fireEvent.click(button("sk-try"));
    await screen.findByText("试用指令已复制，粘贴到智能体对话框即可试用。");
    expect(await trialRequests(since)).toHaveLength(2);
    expect(copied).toHaveLength(1);
  });

  it("runs trials of two skills together, each with its own mark", async () => {
    await cloud.fault({ path: "/v1/skill-trials", method: "POST", delayMs: 300, times: 2 });
    const { button } = renderCards();
    fireEvent.click(button("sk-try"));
    fireEvent.click(button("sk-other"));
    await waitFor(() => expect(screen.getByTestId("busy-sk-other").textContent).toBe("true"));
    expect(screen.getByTestId("busy-sk-try").textContent).toBe("true");
    await waitFor(() => expect(copied).toHaveLength(2));
    await waitFor(() => expect(screen.getByTestId("busy-sk-try").textContent + screen.getByTestId("busy-sk-other").textContent).toBe("falsefalse"));
  });

  it("does nothing for a skill with a disabled reason", async () => {
    const since = await cloud.lastSeq();
    const onTry = vi.fn();
    render(
      <ToastProvider>
        <SkillTrialButton busy={false} disabledReason="该技能包含脚本或大资源，需安装后使用。" onTry={onTry} />
      </ToastProvider>,
    );
    const button = screen.getByTestId("skill-trial-card-button");
    expect(button.getAttribute("aria-disabled")).toBe("true");
    fireEvent.click(button);
    expect(onTry).not.toHaveBeenCalled();
    expect(await trialRequests(since)).toEqual([]);
  });
});
