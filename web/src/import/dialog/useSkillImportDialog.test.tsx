// The page's import dialog as a page mounts it: the folder picker and the
// folder fetch answered at the bridge.
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, expect, it } from "vitest";

import { useAuthStore } from "../../state/authStore";
import { installFakeBridge, type FakeBridge } from "../../test/fakeBridge";
import { ToastProvider } from "../../ui/Toast";
import { useSkillImportDialog } from "./useSkillImportDialog";

const FOLDER = "/home/u/skills";
let bridge: FakeBridge;

beforeEach(() => {
  useAuthStore.setState({ session: null });
  bridge = installFakeBridge({
    "plugin:dialog|open": () => [FOLDER],
    fetch_import_source: () => ({
      stagingId: "stage-1",
      source: { kind: "folder", path: FOLDER },
      sourceKey: `folder:${FOLDER}`,
      skills: [{ name: "one", absPath: `${FOLDER}/one`, contentHash: "h1", sourceKey: `folder:${FOLDER}#one` }],
    }),
    discard_import_staging: () => null,
  });
});
afterEach(() => {
  cleanup();
  bridge.remove();
});

function Page() {
  const importer = useSkillImportDialog({ defaultSpaceKey: "personal", refresh: () => undefined, failureFlow: "personal-import-target" });
  return (
    <>
      <button type="button" onClick={importer.open}>
        导入技能
      </button>
      {importer.dialog}
    </>
  );
}

it("gives back what the task staged when the page goes away with the dialog open", async () => {
  const view = render(
    <ToastProvider>
      <Page />
    </ToastProvider>,
  );
  fireEvent.click(screen.getByRole("button", { name: "导入技能" }));
  fireEvent.click(await screen.findByRole("tab", { name: "文件夹导入" }));
  fireEvent.click(screen.getByRole("button", { name: "选择文件夹" }));
  await screen.findByText("已选择 1 个文件夹");
  fireEvent.click(screen.getByRole("button", { name: "扫描文件夹" }));
  await screen.findByText("one");
  expect(bridge.callsOf("discard_import_staging")).toEqual([]);

  act(() => view.unmount());
  await waitFor(() => expect(bridge.callsOf("discard_import_staging")).toEqual([{ stagingId: "stage-1" }]));
});
