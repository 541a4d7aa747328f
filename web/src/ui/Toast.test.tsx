import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { setErrorPromptReporter, ToastProvider, useToast, type ToastApi } from "./Toast";

let api: ToastApi;
function Grab() {
  api = useToast();
  return null;
}

function renderProvider() {
  render(
    <ToastProvider>
      <Grab />
    </ToastProvider>,
  );
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  setErrorPromptReporter(null);
});

const advance = (ms: number) =>
  act(() => {
    vi.advanceTimersByTime(ms);
  });

describe("toasts", () => {
  it("disappear after 4.2 s by default, newest last", () => {
    renderProvider();
    act(() => {
      api.showToast("first");
      api.showToast("second", "success");
    });
    expect(screen.getAllByRole("status").map((t) => t.textContent)).toEqual(["first", "second"]);
    advance(4199);
    expect(screen.queryByText("first")).not.toBeNull();
    advance(1);
    expect(screen.queryByText("first")).toBeNull();
  });

  it("with a duration of 0 stay until dismissed", () => {
    renderProvider();
    let id = -1;
    act(() => {
      id = api.showToast("stays", "info", { durationMs: 0 });
    });
    advance(60_000);
    expect(screen.queryByText("stays")).not.toBeNull();
    act(() => api.dismissToast(id));
    expect(screen.queryByText("stays")).toBeNull();
    act(() => api.dismissToast(12345));
  });

  it("pause while hovered when they have an action: 3 s in, 10 s hovered, gone 1.2 s after leaving", () => {
    renderProvider();
    const onClick = vi.fn();
    act(() => {
      api.showToast("with action", "warning", { action: { label: "Undo", onClick } });
    });
    const toast = screen.getByText("with action").parentElement!;
    expect(screen.getByLabelText("关闭对话框")).not.toBeNull();
    advance(3000);
    fireEvent.pointerEnter(toast);
    advance(10_000);
    expect(screen.queryByText("with action")).not.toBeNull();
    fireEvent.pointerLeave(toast);
    advance(1199);
    expect(screen.queryByText("with action")).not.toBeNull();
    advance(1);
    expect(screen.queryByText("with action")).toBeNull();
  });

  it("without pause-on-hover keep counting while hovered", () => {
    renderProvider();
    act(() => {
      api.showToast("plain");
    });
    fireEvent.pointerEnter(screen.getByText("plain").parentElement!);
    advance(4200);
    expect(screen.queryByText("plain")).toBeNull();
  });

  it("run the action and go away, also when the action fails", () => {
    renderProvider();
    act(() => {
      api.showToast("act", "info", {
        action: {
          label: "Retry",
          onClick: () => {
            throw new Error("nope");
          },
        },
      });
    });
    const logged = vi.spyOn(console, "error").mockImplementation(() => undefined);
    fireEvent.click(screen.getByText("Retry"));
    expect(logged).toHaveBeenCalled();
    expect(screen.queryByText("act")).toBeNull();
  });

  it("report every error toast as an error prompt and announce it as an alert", () => {
    const reporter = vi.fn();
    setErrorPromptReporter(reporter);
    renderProvider();
    act(() => {
      api.showToast("broken", "error", { telemetry: { flow: "settings-feedback" } });
      api.showToast("fine", "success");
    });
    expect(reporter).toHaveBeenCalledTimes(1);
    expect(reporter).toHaveBeenCalledWith("broken", { flow: "settings-feedback" });
    expect(screen.getByRole("alert").textContent).toBe("broken");
  });

  it("need the provider", () => {
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    expect(() => render(<Grab />)).toThrow("useToast must be used inside ToastProvider");
  });
});
