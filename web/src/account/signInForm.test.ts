import { describe, expect, it, vi } from "vitest";

import { pollDeviceFlow } from "./AuthDialog";
import { countryOfDial, defaultDialCode, emailSuggestions, isValidTarget, normalizeTarget, verificationUriAllowed } from "./signInForm";

describe("sign-in targets", () => {
  it.each([
    ["phone", " +44 (20) 7946-0958 ", "+86", "+442079460958", true],
    ["phone", "138 0013 8000", "+86", "+8613800138000", true],
    ["phone", "4165550123", "+1", "+14165550123", true],
    ["phone", "12", "+86", "+8612", false],
    ["email", "  Ann@Example.COM ", "+86", "ann@example.com", true],
    ["email", "ann@example", "+86", "ann@example", false],
  ] as const)("%s %j with %s is %j (valid: %s)", (channel, input, dial, target, valid) => {
    expect(normalizeTarget(channel, input, dial)).toBe(target);
    expect(isValidTarget(channel, target)).toBe(valid);
  });

  it("shows the first country of a dial code, and picks the default from the language, then the time zone", () => {
    expect(countryOfDial("+1")?.code).toBe("US");
    expect(defaultDialCode("en-CA", "Asia/Tokyo")).toBe("+1");
    expect(defaultDialCode("en", "Asia/Tokyo")).toBe("+81");
    expect(defaultDialCode("fr-XX", "Africa/Lagos")).toBe("+86");
  });

  it.each([
    ["ann@", ["ann@gmail.com", "ann@outlook.com", "ann@qq.com", "ann@163.com", "ann@icloud.com"]],
    ["ann", ["ann@gmail.com", "ann@outlook.com", "ann@qq.com", "ann@163.com", "ann@icloud.com"]],
    ["ann@G", ["ann@gmail.com"]],
    ["ann@zzz", []],
    ["ann@qq.com", []],
    ["@qq", []],
    ["a@b@c", []],
    ["a b", []],
  ])("suggests for %j", (input, expected) => {
    expect(emailSuggestions(input)).toEqual(expected);
  });
});

describe("verification address", () => {
  it.each([
    ["https://github.com/login/device", false, true],
    ["http://github.com/login/device", true, false],
    ["http://127.0.0.1:8787/__dev/device", false, false],
    ["http://127.0.0.1:8787/__dev/device", true, true],
    ["http://localhost:9/device", true, true],
    ["javascript:alert(1)", true, false],
    ["file:///etc/passwd", true, false],
    ["https://user:pw@github.com/", false, false],
    ["not a url", true, false],
  ])("%s with a loopback service %s: %s", (uri, loopback, allowed) => {
    expect(verificationUriAllowed(uri, loopback)).toBe(allowed);
  });
});

describe("device flow polling", () => {
  function world(answers: { status: string; session?: unknown; retryAfterSeconds?: number }[]) {
    let now = 0;
    const waits: number[] = [];
    const poll = vi.fn(() => Promise.resolve(answers.shift() ?? { status: "pending" }));
    return {
      waits,
      poll,
      deps: {
        now: () => now,
        wait: (ms: number) => {
          waits.push(ms);
          now += ms;
          return Promise.resolve();
        },
        poll: poll as never,
      },
    };
  }
  const flow = (interval: number, expiresIn = 60) => ({ deviceCode: "d", userCode: "U", verificationUri: "https://x", interval, expiresIn });

  it("polls every second for an interval of 0, follows retryAfterSeconds, and ends with the session", async () => {
    const w = world([{ status: "pending" }, { status: "pending", retryAfterSeconds: 3 }, { status: "complete", session: { id: 1 } }]);
    expect(await pollDeviceFlow(flow(0), () => false, w.deps)).toEqual({ id: 1 });
    expect(w.waits).toEqual([1000, 1000, 3000]);
  });

  it("expires past the deadline without another poll, and a cancel stops it", async () => {
    const w = world([]);
    expect(await pollDeviceFlow(flow(5, 12), () => false, w.deps)).toBe("expired");
    expect(w.poll).toHaveBeenCalledTimes(2);
    const c = world([]);
    expect(await pollDeviceFlow(flow(5), () => true, c.deps)).toBeNull();
    expect(c.poll).not.toHaveBeenCalled();
  });
});
