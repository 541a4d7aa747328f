import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { useState } from "react";

import { Dialog } from "./Dialog";
import { PromptDialog } from "./PromptDialog";

afterEach(cleanup);

function Harness({ closeDisabled = false, withButtons = true, onClose = () => undefined }) {
  const [open, setOpen] = useState(false);
  return (
    <>
      <button onClick={() => setOpen(true)}>opener</button>
      <Dialog
        open={open}
        title="Title"
        closeDisabled={closeDisabled}
        onClose={() => {
          onClose();
          setOpen(false);
        }}
        bare={!withButtons}
        actions={withButtons ? <button>last</button> : undefined}
      >
        {withButtons ? <input aria-label="field" /> : <p>no controls here</p>}
      </Dialog>
    </>
  );
}

const key = (k: string, shiftKey = false) => fireEvent.keyDown(document, { key: k, shiftKey });

describe("Dialog", () => {
  it("answers Escape only for the dialog on top", () => {
    const closed: string[] = [];
    const { rerender } = render(
      <>
        <Dialog open title="Under" onClose={() => closed.push("under")} />
        <Dialog open title="Over" onClose={() => closed.push("over")} />
      </>,
    );
    key("Escape");
    expect(closed).toEqual(["over"]);
    rerender(<Dialog open title="Under" onClose={() => closed.push("under")} />);
    key("Escape");
    expect(closed).toEqual(["over", "under"]);
  });

  it("focuses the first control, keeps Tab inside and gives focus back on Escape", () => {
    render(<Harness />);
    const opener = screen.getByText("opener");
    opener.focus();
    fireEvent.click(opener);
    const close = screen.getByLabelText("关闭对话框");
    expect(document.activeElement).toBe(close);
    const last = screen.getByText("last");
    last.focus();
    key("Tab");
    expect(document.activeElement).toBe(close);
    key("Tab", true);
    expect(document.activeElement).toBe(last);
    key("Escape");
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(document.activeElement).toBe(opener);
  });

  it("keeps focus on the panel when it has nothing focusable", () => {
    render(<Harness withButtons={false} />);
    fireEvent.click(screen.getByText("opener"));
    const panel = screen.getByRole("dialog");
    expect(document.activeElement).toBe(panel);
    key("Tab");
    expect(document.activeElement).toBe(panel);
  });

  it("ignores Escape while closing is disabled, and keys another handler already took", () => {
    const onClose = vi.fn();
    render(<Harness closeDisabled onClose={onClose} />);
    fireEvent.click(screen.getByText("opener"));
    key("Escape");
    expect(onClose).not.toHaveBeenCalled();
    cleanup();
    render(<Harness onClose={onClose} />);
    fireEvent.click(screen.getByText("opener"));
    const handled = new KeyboardEvent("keydown", { key: "Escape", bubbles: true, cancelable: true });
    handled.preventDefault();
    act(() => {
      document.dispatchEvent(handled);
    });
    expect(onClose).not.toHaveBeenCalled();
  });

  it("is named by its title and described by its description", () => {
    render(<Dialog open title="Name" description="Says more" onClose={() => undefined} />);
    const dialog = screen.getByRole("dialog", { name: "Name" });
    expect(dialog.getAttribute("aria-modal")).toBe("true");
    expect(screen.getByText("Says more").id).toBe(dialog.getAttribute("aria-describedby"));
  });
});

describe("PromptDialog", () => {
  it("cannot be closed or confirmed twice while busy", () => {
    const onClose = vi.fn();
    render(
      <PromptDialog open title="Delete?" cancelLabel="Cancel" confirmLabel="Delete" busy onClose={onClose} onConfirm={() => undefined} />,
    );
    key("Escape");
    fireEvent.click(screen.getByLabelText("关闭对话框"));
    expect(onClose).not.toHaveBeenCalled();
    expect((screen.getByText("Cancel").closest("button") as HTMLButtonElement).disabled).toBe(true);
    expect(screen.getByText("Delete").closest("button")!.getAttribute("aria-busy")).toBe("true");
  });
});
