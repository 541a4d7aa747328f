// The dialog over a real import flow: the backend's folder fetch answered at
// the bridge, the import callback recording what it is asked to upload.
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { useStore } from "zustand";
import { afterEach, beforeEach, expect, it, vi } from "vitest";

import { LocaleProvider } from "../../i18n";
import { backendFailure, installFakeBridge, type FakeBridge } from "../../test/fakeBridge";
import { createImportFlow, type ImportCallback, type ImportFlow, type ImportItem } from "../flow";
import { SkillImportDialog } from "./SkillImportDialog";
import { flowHandlers } from "./useSkillImportDialog";
import { keyedMessage } from "../sources";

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
      {...flowHandlers(flow)}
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

// The failures and warnings of a task read in the reader's language by
// their codes; a failure without a code reads as it came.
it("shows the coded warnings, failures, reasons and results of a task in the reader's language", async () => {
  const gh = (repo: string) => ({ kind: "github" as const, owner: "acme", repo });
  const plugin = { kind: "refused", code: "skillhubPlugin", message: "暂不支持 SkillHub 插件链接，请使用技能页（/skills/...）", details: {} };
  const elsewhere = { kind: "refused", code: "linkUnsupported", message: "链接导入目前只支持 GitHub / SkillHub；其他平台请使用图片导入", details: {} };
  bridge.on("resolve_import_sources", (args) =>
    (args as { input: { text: string } }).input.text === "pasted"
      ? { sources: [gh("gone"), gh("tools")], warnings: [plugin, { kind: "other", code: null, message: "某个未编码的提醒", details: {} }] }
      : { sources: [], warnings: [elsewhere] },
  );
  bridge.on("fetch_import_source", (args) => {
    const source = (args as { source: ReturnType<typeof gh> }).source;
    if (source.repo === "gone") throw backendFailure("repoSkillMissing", "仓库中未找到指定技能：pdf", { skill: "pdf" }, "not_found");
    return { stagingId: "s-1", source, sourceKey: "github:acme/tools", skills: [entry("kept")] };
  });
  const importSkills = vi.fn<ImportCallback>(async (skills) => ({
    items: skills.map((skill) => ({
      key: skill.key,
      status: "failed" as const,
      message: backendFailure("network", "网络请求失败，请检查网络后重试", {}, "io"),
    })),
    successCount: 0,
    failedCount: skills.length,
    pendingCount: 0,
    successKeys: [],
    failedKeys: skills.map((skill) => skill.key),
  }));
  const flow = createImportFlow({
    defaultSpaceKey: "personal",
    missingSourceMessage: "No GitHub / SkillHub link found",
    noImportableSkillMessage: "-",
    spaceUnavailableMessage: "-",
    ocrUsedNotice: "-",
    ocrFallbackNotice: "-",
    folderWord: "Folder",
    cloudEnabled: false,
    resolveTarget: () => ({ workspaceId: "w-personal", workspaceType: "personal" }),
    importSkills,
  });
  render(
    <LocaleProvider locale="en-US">
      <Dialog flow={flow} />
    </LocaleProvider>,
  );
  act(() => flow.openDialog());
  await act(() => flow.resolveText("pasted"));

  expect(screen.getByText("SkillHub plugin links are not supported yet; use the skill page (/skills/...)")).toBeTruthy();
  expect(screen.getByText("某个未编码的提醒")).toBeTruthy();
  expect(screen.getByText("Could not fetch the source · GitHub · acme/gone: The skill was not found in the repository: pdf")).toBeTruthy();

  // A candidate whose corrected link names no source gives that link's warning as its reason.
  act(() => flow.store.setState({ unresolved: [{ name: "ghost", reason: "No GitHub / SkillHub link found" }] }));
  await act(() => flow.retryCandidate(0, "https://zhuanlan.zhihu.com/p/1"));
  expect(screen.getByText("Link import supports GitHub and SkillHub only; for other sites, import a screenshot")).toBeTruthy();

  fireEvent.click(screen.getByRole("button", { name: /Import 1/ }));
  expect(await screen.findByText("The network request failed. Check your network and try again.")).toBeTruthy();
  expect(document.body.textContent).not.toMatch(/[仓网暂链]/);
});

// The notices of a recognition are the page's own words: they follow a
// language switch made while the dialog shows them.
it("shows the local recognition notice in the language chosen after it came", async () => {
  bridge.on("ocr_extract_text", () => ({ language: "eng", lines: ["see /home/u/skills"] }));
  bridge.on("resolve_import_sources", () => ({ sources: [{ kind: "folder", path: FOLDER }], warnings: [] }));
  const flow = createImportFlow({
    defaultSpaceKey: "personal",
    missingSourceMessage: "-",
    noImportableSkillMessage: "-",
    spaceUnavailableMessage: "-",
    ocrUsedNotice: keyedMessage("skillImport.ocrUsedNotice"),
    ocrFallbackNotice: keyedMessage("skillImport.ocrFallbackNotice"),
    folderWord: "本机文件夹",
    cloudEnabled: false,
    resolveTarget: () => ({ workspaceId: "w-personal", workspaceType: "personal" }),
    importSkills: vi.fn<ImportCallback>(),
  });
  const view = (locale: "zh-CN" | "en-US") => (
    <LocaleProvider locale={locale}>
      <Dialog flow={flow} />
    </LocaleProvider>
  );
  const { rerender } = render(view("zh-CN"));
  act(() => flow.openDialog());
  await act(() => flow.recognizeImages([new File([new Uint8Array([1, 2, 3])], "shot.png", { type: "image/png" })]));
  expect(await screen.findByText("已使用本地识别，截图未上传。")).toBeTruthy();
  rerender(view("en-US"));
  expect(screen.getByText("Recognized on this device; the screenshots were not uploaded.")).toBeTruthy();
  expect(screen.queryByText("已使用本地识别，截图未上传。")).toBeNull();
});

// A found skill's credential files are named in its row and left out of the
// upload unless their box is ticked, as the device upload form asks.
it("names a row's credential files and hands on only those the user keeps in", async () => {
  bridge.on("fetch_import_source", () => ({
    stagingId: "",
    source: { kind: "folder", path: FOLDER },
    sourceKey: `folder:${FOLDER}`,
    skills: [
      {
        ...entry("keyed"),
        credentialFiles: [
          { path: ".env", kind: "secretConfig" },
          { path: "keys/id_rsa", kind: "privateKey" },
        ],
      },
      entry("plain"),
    ],
  }));
  const importSkills = vi.fn<ImportCallback>(async (skills) => ({
    items: skills.map((skill) => ({ key: skill.key, status: "imported" as const })),
    successCount: skills.length,
    failedCount: 0,
    pendingCount: 0,
    successKeys: skills.map((skill) => skill.key),
    failedKeys: [],
  }));
  const flow = createImportFlow({
    defaultSpaceKey: "personal",
    missingSourceMessage: "-",
    noImportableSkillMessage: "-",
    spaceUnavailableMessage: "-",
    ocrUsedNotice: "-",
    ocrFallbackNotice: "-",
    folderWord: "本机文件夹",
    cloudEnabled: false,
    resolveTarget: () => ({ workspaceId: "w-personal", workspaceType: "personal" }),
    importSkills,
  });
  render(<Dialog flow={flow} />);
  act(() => flow.openDialog());
  await act(() => flow.importFolders([FOLDER]));

  const group = await screen.findByRole("group", { name: "可能含凭据的文件" });
  expect(group.closest("[data-key]")?.getAttribute("data-key")).toBe(entry("keyed").sourceKey);
  const boxes = [...group.querySelectorAll<HTMLInputElement>("li[data-path] input[type=checkbox]")];
  expect(boxes.map((box) => [box.closest("li")?.getAttribute("data-path"), box.checked])).toEqual([
    [".env", false],
    ["keys/id_rsa", false],
  ]);
  // Each names why it is held back.
  expect([...group.querySelectorAll(".credential-files__reason")].map((reason) => reason.textContent)).toEqual(["含机密配置", "含私钥"]);
  fireEvent.click(boxes[1]);
  fireEvent.click(await screen.findByRole("button", { name: "导入 2 项" }));
  await waitFor(() => expect(importSkills).toHaveBeenCalledTimes(1));
  expect(importSkills.mock.calls[0][0].map((item) => [item.name, item.keptCredentialFiles])).toEqual([
    ["keyed", ["keys/id_rsa"]],
    ["plain", []],
  ]);
});
