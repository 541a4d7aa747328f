import { describe, expect, it } from "vitest";

import type { AuthUser, WorkspaceMember } from "../cloud/records";
import { translate } from "../i18n";
import { canvasRecorder } from "../test/canvasRecorder";
import {
  inviteCodeShareText,
  inviteLinkShareText,
  invitePosterInviter,
  inviterDisplayName,
  paintPoster,
  posterFileName,
  posterTexts,
  qrModules,
  shownInviteCode,
} from "./invitePoster";
import { textColor } from "../state/workspaces";

const t = (key: Parameters<typeof translate>[1], values?: Record<string, string>) => translate("zh-CN", key, values);

const member = (userId: string, username: string | null): WorkspaceMember => ({
  userId,
  username,
  email: null,
  githubLogin: null,
  avatarUrl: null,
  role: "admin",
  joinedAt: null,
});
const self: AuthUser = { id: "me", username: "Me", email: null, phone: null, githubLogin: null, avatarUrl: null };

describe("invitation poster texts", () => {
  it.each([
    ["ABC123", "ABC-123"],
    ["ab-c_1 23", "abc-123"],
    ["ABCDE", "ABCDE"],
    ["ABCDEFG", "ABCDEFG"],
    ["", ""],
  ])("shows the code %j as %j", (code, shown) => {
    expect(shownInviteCode(code)).toBe(shown);
  });

  it.each([
    ["https://invite.example/team/join/?code=AB12CD#x", "AB12CD", "invite.example/team/j/AB12CD"],
    ["https://invite.example/join", "AB-12_CD", "invite.example/j/AB12CD"],
    ["http://127.0.0.1:4000/join?code=AB12CD", "AB12CD", "127.0.0.1:4000/j/AB12CD"],
    ["not a url", "AB 12 CD", "brevandor.app/j/AB12CD"],
    [null, "AB12CD", "brevandor.app/j/AB12CD"],
  ])("links the invitation with url %j on the service's address", (url, code, shown) => {
    const invite = { code, createdBy: "u1", url };
    const texts = posterTexts(t, invite, { id: "s1", name: "Crew" }, "Ann");
    expect(texts.link).toBe(shown);
  });

  it("writes the poster's lines in the locale's words", () => {
    const texts = posterTexts(t, { code: "AB12CD", createdBy: null, url: null }, { id: "s1", name: "Crew" }, "Ann");
    expect(texts).toMatchObject({
      inviteLine: "Ann 邀请你加入",
      spaceName: "Crew",
      code: "AB1-2CD",
      website: "产品官网：https://brevandor.app",
      inviterInitial: "A",
      spaceInitial: "C",
      // Without a maker the badge takes the space's colour.
      badgeColor: textColor("s1"),
      spaceColor: textColor("s1"),
    });
  });

  it("names the member who made the invitation, else the signed-in user, else the fallback", () => {
    const members = [member("u1", "Olga"), member("u2", null)];
    const name = (createdBy: string | null, who: AuthUser | null) =>
      inviterDisplayName(invitePosterInviter({ createdBy }, members, who), "未绑定邮箱的成员");
    expect(name("u1", self)).toBe("Olga");
    expect(name("gone", self)).toBe("Me");
    expect(name(null, self)).toBe("Me");
    expect(name("u2", self)).toBe("未绑定邮箱的成员");
    expect(name("gone", null)).toBe("未绑定邮箱的成员");
  });

  it("copies the code and the link as share texts", () => {
    expect(inviteCodeShareText(t, "Ann", "Crew", "AB1-2CD")).toBe(
      "Ann 邀请您加入 Crew，邀请码为 AB1-2CD，电脑端下载Brevandor客户端后在我的菜单加入团队中填写邀请码，官网地址https://brevandor.app",
    );
    expect(inviteLinkShareText(t, "https://brevandor.app/j/AB12CD", "Crew")).toBe("https://brevandor.app/j/AB12CD#邀请你加入「Crew」团队");
  });

  it("names the saved file after the space", () => {
    expect(posterFileName("Crew")).toBe("Crew-invitation.png");
    expect(posterFileName("a/b")).toBe("a_b-invitation.png");
  });
});

describe("invitation poster drawing", () => {
  it("encodes the link at error correction level H", () => {
    // 30 bytes need version 4 (33 modules) at level H; lower levels fit in fewer.
    const modules = qrModules("https://brevandor.app/j/AB12CD");
    expect(modules.length).toBe(33);
    // Finder pattern in the top-left corner, right at the edge (no quiet zone).
    expect(modules[0].slice(0, 7)).toEqual([true, true, true, true, true, true, true]);
    expect(modules[1].slice(0, 7)).toEqual([true, false, false, false, false, false, true]);
  });

  const texts = posterTexts(t, { code: "AB12CD", createdBy: "u1", url: null }, { id: "s1", name: "crew" }, "ann");
  const qr = {} as CanvasImageSource;

  it("puts the space's first letter on its colour in the QR Code's centre when it has no picture", () => {
    const { ctx, calls } = canvasRecorder();
    paintPoster(ctx, texts, { qr, decoration: null, spaceAvatar: null, inviterAvatar: null });
    const square = calls.find((c) => c.op === "fillRect" && c.args.join() === "177,240,26,26");
    expect(square?.fillStyle).toBe(textColor("s1"));
    const letter = calls.find((c) => c.op === "fillText" && c.args[0] === "C");
    expect(letter).toMatchObject({ args: ["C", 190, 253, 26], fillStyle: "#ffffff", font: "600 14px MiSans, sans-serif", textAlign: "center", textBaseline: "middle" });
    // The inviter's badge shows the first letter of the name on the maker's colour.
    expect(calls.find((c) => c.op === "fillRect" && c.args.join() === "162,40,56,56")?.fillStyle).toBe(textColor("u1"));
    expect(calls.find((c) => c.op === "fillText" && c.args[0] === "a")).toMatchObject({ args: ["a", 190, 68, 56], font: "600 24px MiSans, sans-serif" });
    expect(calls.find((c) => c.op === "drawImage")?.args).toEqual([qr, 120, 183, 140, 140]);
  });

  it("draws the pictures in place of the letters when they loaded", () => {
    const { ctx, calls } = canvasRecorder();
    const space = {} as CanvasImageSource;
    const inviter = {} as CanvasImageSource;
    paintPoster(ctx, texts, { qr, decoration: null, spaceAvatar: space, inviterAvatar: inviter });
    const images = calls.filter((c) => c.op === "drawImage").map((c) => c.args);
    expect(images).toContainEqual([space, 177, 240, 26, 26]);
    expect(images).toContainEqual([inviter, 162, 40, 56, 56]);
    expect(calls.some((c) => c.op === "fillText" && (c.args[0] === "C" || c.args[0] === "a"))).toBe(false);
  });

  it("writes the code and the link where the poster keeps them", () => {
    const { ctx, calls } = canvasRecorder();
    paintPoster(ctx, texts, { qr, decoration: null, spaceAvatar: null, inviterAvatar: null });
    const written = calls.filter((c) => c.op === "fillText").map((c) => [c.args[0], c.args[1], c.args[2], c.font, c.fillStyle]);
    expect(written).toContainEqual(["AB1-2CD", 142, 415, "600 20px MiSans, sans-serif", "#2e3034"]);
    expect(written).toContainEqual(["brevandor.app/j/AB12CD", 40, 478, "600 14px MiSans, sans-serif", "#2e3034"]);
    expect(written).toContainEqual(["邀请码", 40, 415, "600 16px MiSans, sans-serif", "#7a8399"]);
  });
});
