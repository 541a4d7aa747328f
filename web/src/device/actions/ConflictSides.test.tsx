// The conflict's sides as the dialog words them, in the reader's language:
// "this device" only for this device's own side and versions, another
// device by the name it registered under.

import { cleanup, render } from "@testing-library/react";
import { afterEach, expect, it } from "vitest";

import { configureCloudContext } from "../../cloud/context";
import { LocaleProvider, type Locale } from "../../i18n";
import type { CloudSide, ConflictSidesReading } from "../../sync/copy/conflictSides";
import { ConflictSides } from "./ConflictSides";

afterEach(() => {
  cleanup();
  configureCloudContext({ deviceId: () => "" });
});

const cloud = (side: Partial<CloudSide>): ConflictSidesReading => ({
  kind: "read",
  local: { baseVersionNo: "1.0.0", changed: true, hash: "1111111122222222" },
  cloud: { versionNo: "1.0.2", createdAt: null, deviceId: null, deviceName: null, author: null, hash: "aaaaaaaabbbbbbbb", ...side },
});

it.each<[string, Locale, ConflictSidesReading, string[]]>([
  [
    "another device by its name",
    "en-US",
    cloud({ deviceId: "other", deviceName: "studio-pc" }),
    ["This device’s version: changed from v1.0.0 · this device · content 11111111…", "Cloud version: v1.0.2 · device “studio-pc” · content aaaaaaaa…"],
  ],
  ["a version this device made", "en-US", cloud({ deviceId: "mine", deviceName: "laptop" }), ["This device’s version: changed from v1.0.0 · this device · content 11111111…", "Cloud version: v1.0.2 · this device · content aaaaaaaa…"]],
  ["another device by its name", "zh-CN", cloud({ deviceId: "other", deviceName: "书房电脑" }), ["本机版本：基于 v1.0.0 修改 · 本设备 · 内容 11111111…", "云端版本：v1.0.2 · 设备「书房电脑」 · 内容 aaaaaaaa…"]],
  ["an unnamed device", "zh-CN", cloud({ deviceId: "other" }), ["本机版本：基于 v1.0.0 修改 · 本设备 · 内容 11111111…", "云端版本：v1.0.2 · 另一台设备 · 内容 aaaaaaaa…"]],
  [
    "a base the service no longer lists and no cloud version",
    "zh-CN",
    { kind: "read", local: { baseVersionNo: null, changed: true, hash: "1111111122222222" }, cloud: null },
    ["本机版本：已修改 · 本设备 · 内容 11111111…", "云端版本：暂无版本"],
  ],
])("names %s (%s)", (_name, locale, reading, lines) => {
  configureCloudContext({ deviceId: () => "mine" });
  render(
    <LocaleProvider locale={locale}>
      <ConflictSides reading={reading} />
    </LocaleProvider>,
  );
  expect([...document.querySelectorAll(".cloud-conflict-dialog__side")].map((line) => line.textContent)).toEqual(lines);
});
