// The dialog over a real import flow: the backend's folder fetch answered at
// the bridge, the import callback recording what it is asked to upload.
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { useStore } from "zustand";
import { afterEach, beforeEach, expect, it, vi } from "vitest";

import { installFakeBridge, type FakeBridge } from "../../test/fakeBridge";
import { createImportFlow, type ImportCallback, type ImportFlow, type ImportItem } from "../flow";
import { SkillImportDialog } from "./SkillImportDialog";

const FOLDER = "/home/u/skills";
const entry = (name: string) => ({
  name,
  description: `${name} does things`,
  absPath: `${FOLDER}/${name}`,
  contentHash: `hash-${name}`,
  sourceKey: `folder:${FOLDER}#${name}`,
});

let bridge: FakeBridge;
beforeEach(() => {
  bridge = installFakeBridge({
    fetch_import_source: () => ({
      stagingId: "",
      source: { kind: "folder", path: FOLDER },
      sourceKey: `folder:${FOLDER}`,
      skills: ["kept", "broken", "refused"].map(entry),
    }),
    discard_import_staging: () => null,
  });
});
afterEach(() => {
  cleanup();
  bridge.remove();
});

function Dialog({ flow }: { flow: ImportFlow }) {
  const state = useStore(flow.store);
  return (
    <SkillImportDialog
      state={state}
      rows={flow.rows()}
      spaceOptions={[{ key: "personal", label: "个人空间" }]}
      onTab={flow.setTab}
      onRecognizeImages={(files) => void flow.recognizeImages(files)}
      onImportFolders={(paths) => void flow.importFolders(paths)}
      onToggleRow={flow.toggleRow}
      onSelectAll={flow.selectAll}
      onSpaceChange={flow.setSpaceKey}
      onRetrySource={(source) => void flow.retrySource(source)}
      onRetryCandidate={(index, text) => void flow.retryCandidate(index, text)}
      onReset={flow.reset}
      onBack={flow.back}
      onClose={flow.close}
      onViewSpace={flow.close}
      onConfirm={() => void flow.confirm({ workspaceId: "w-personal", workspaceType: "personal" })}
      pickFolders={async () => [FOLDER]}
    />
  );
}

it("retries only the failed item after a result with a failed and a rejected one", async () => {
  const asked: string[][] = [];
  const importSkills = vi.fn<ImportCallback>(async (skills: ImportItem[], _target, onItemResult) => {
    asked.push(skills.map((skill) => skill.name));
    if (asked.length === 1) {
      // Uploaded, then refused by the space's review.
      onItemResult({ key: entry("refused").sourceKey, status: "rejected", message: "审核未通过" });
      return {
        items: [
          { key: entry("kept").sourceKey, status: "imported" },
          { key: entry("broken").sourceKey, status: "failed", message: "上传失败" },
        ],
        successCount: 1,
        failedCount: 1,
        pendingCount: 0,
        successKeys: [entry("kept").sourceKey, entry("refused").sourceKey],
        failedKeys: [entry("broken").sourceKey],
      };
    }
    return {
      items: skills.map((skill) => ({ key: skill.key, status: "imported" as const })),
      successCount: skills.length,
      failedCount: 0,
      pendingCount: 0,
      successKeys: skills.map((skill) => skill.key),
      failedKeys: [],
    };
  });
  const flow = createImportFlow({
    defaultSpaceKey: "personal",
    missingSourceMessage: "未识别到 GitHub / SkillHub 链接或安装命令",
    noImportableSkillMessage: "未识别到可导入的技能",
    spaceUnavailableMessage: "个人空间尚未准备好，请稍后重试。",
    ocrUsedNotice: "已使用本地识别，截图未上传。",
    ocrFallbackNotice: "本地识别未找到候选，已改用云端识别。",
    folderWord: "本机文件夹",
    cloudEnabled: false,
    resolveTarget: () => ({ workspaceId: "w-personal", workspaceType: "personal" }),
    importSkills,
  });
  render(<Dialog flow={flow} />);
  act(() => flow.openDialog());

  fireEvent.click(screen.getByRole("tab", { name: "文件夹导入" }));
  fireEvent.click(screen.getByRole("button", { name: "选择文件夹" }));
  await screen.findByText("已选择 1 个文件夹");
  fireEvent.click(screen.getByRole("button", { name: "扫描文件夹" }));
  fireEvent.click(await screen.findByRole("button", { name: "导入 3 项" }));

  await screen.findByText("部分技能未能导入");
  expect(screen.getByText("1 项已完成 · 2 项失败")).toBeTruthy();
  fireEvent.click(screen.getByRole("button", { name: "重试失败项" }));
  // The refused one still counts as failed, but is not offered for a retry.
  await screen.findByText("2 项已完成 · 1 项失败");
  expect(asked).toEqual([["kept", "broken", "refused"], ["broken"]]);
  expect(screen.queryByRole("button", { name: "重试失败项" })).toBeNull();

  // "继续导入": back to the first step with no folder listed.
  fireEvent.click(screen.getByRole("button", { name: "继续导入" }));
  await waitFor(() => expect(screen.getByText("已选择 0 个文件夹")).toBeTruthy());
  expect(flow.store.getState().phase).toBe("input");
  expect(document.querySelector(".skill-import__step.is-current")?.textContent).toContain("添加来源");
});
