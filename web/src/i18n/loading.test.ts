// The locale tables arrive on demand: before its table is loaded a locale
// shows the default locale's text (or the key), afterwards its own.
import { describe, expect, it, vi } from "vitest";

describe("locale tables", () => {
  it("are loaded on demand, once", async () => {
    vi.resetModules();
    const fresh = await import("./translate");
    expect(fresh.isLocaleLoaded("en-US")).toBe(false);
    expect(fresh.translate("en-US", "common.closeDialog")).toBe("common.closeDialog");

    let told = 0;
    const stop = fresh.onLocaleLoaded(() => told++);
    await Promise.all([fresh.loadLocale("en-US"), fresh.loadLocale("en-US")]);
    stop();
    expect(told).toBe(1);
    expect(fresh.isLocaleLoaded("en-US")).toBe(true);
    expect(fresh.isLocaleLoaded("ja-JP")).toBe(false);
    expect(fresh.translate("en-US", "common.closeDialog")).toBe("Close dialog");
    // A locale still loading falls back to the default locale once that is in.
    expect(fresh.translate("ja-JP", "common.closeDialog")).toBe("common.closeDialog");
    await fresh.loadLocale("zh-CN");
    expect(fresh.translate("ja-JP", "errors.network")).toBe("无法连接云端服务，请检查网络后重试。");
  });
});
