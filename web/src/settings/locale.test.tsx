import { act, cleanup, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";

import { DEFAULT_SETTINGS, useSettingsStore } from "../state/settingsStore";
import { LocaleProvider, useTranslation } from "../i18n";

function Probe() {
  const { locale, t } = useTranslation();
  return (
    <p>
      {locale}: {t("common.closeDialog")}
    </p>
  );
}

afterEach(() => {
  cleanup();
  useSettingsStore.setState({ ...DEFAULT_SETTINGS });
});

describe("useTranslation", () => {
  it("takes the locale of the nearest provider and follows it", () => {
    const view = render(
      <LocaleProvider locale="en-US">
        <Probe />
      </LocaleProvider>,
    );
    expect(screen.getByText("en-US: Close dialog")).toBeTruthy();
    view.rerender(
      <LocaleProvider locale="zh-CN">
        <Probe />
      </LocaleProvider>,
    );
    expect(screen.getByText(/^zh-CN: /)).toBeTruthy();
  });

  it("shows the default locale without a provider, whatever the settings hold", () => {
    act(() => useSettingsStore.getState().setLocale("en-US"));
    render(<Probe />);
    expect(screen.getByText(/^zh-CN: /).textContent).not.toContain("Close dialog");
  });
});
