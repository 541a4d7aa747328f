import { expect, it } from "vitest";

import { compareVersions, normalizeVersion } from "./versions";

it.each([
  ["0.7.4", "0.7.4", 0],
  ["0.7.4", "0.7.2", 1],
  ["0.7.1", "0.7.2", -1],
  ["0.10.0", "0.9.9", 1],
  ["1.0.0", "1.0.0-rc.1", 1],
  ["1.0.0-alpha", "1.0.0-alpha.1", -1],
  ["1.0.0-alpha.1", "1.0.0-alpha.beta", -1],
  ["1.0.0-beta.2", "1.0.0-beta.11", -1],
  ["1.0.0-rc.1", "1.0.0-beta", 1],
  ["v1.2.3+build.7", "1.2.3", 0],
  ["01.002.3", "1.2.3", 0],
  ["not a version", "0.0.0", 0],
  ["garbage", "0.0.1", -1],
])("%s against %s is %i", (a, b, expected) => {
  expect(compareVersions(a, b)).toBe(expected);
  expect(compareVersions(b, a)).toBe(-expected || 0);
});

it.each([
  [" v01.2.3-rc.1+sha.5 ", "1.2.3-rc.1"],
  ["1.2", null],
  ["1.2.3-", null],
  ["1.2.3-a..b", null],
])("normalises %j to %j", (text, expected) => {
  expect(normalizeVersion(text)).toBe(expected);
});
