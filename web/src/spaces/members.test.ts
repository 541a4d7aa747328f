import { describe, expect, it } from "vitest";

import type { WorkspaceMember, WorkspaceRole } from "../cloud/records";
import { defaultInviteRole, formatExpiry, inviteRoles, invitationLink, memberDisplayName, memberRowControl } from "./members";
import { roleMenuPosition, visibleRows } from "./TeamManageDialog";

const member = (userId: string, role: WorkspaceRole, extra: Partial<WorkspaceMember> = {}): WorkspaceMember => ({
  userId,
  username: null,
  email: null,
  githubLogin: null,
  avatarUrl: null,
  role,
  joinedAt: null,
  ...extra,
});

describe("the role matrix", () => {
  // account role, default space?, member role, the member is the account -> control
  const cases: [WorkspaceRole, boolean, WorkspaceRole, boolean, string][] = [
    ["owner", false, "owner", true, "text"],
    ["owner", false, "admin", false, "manage admin,member,viewer transfer remove"],
    ["owner", false, "viewer", false, "manage admin,member,viewer transfer remove"],
    ["owner", true, "member", false, "manage admin,member,viewer remove"],
    ["admin", false, "owner", false, "text"],
    ["admin", false, "admin", false, "text"],
    ["admin", false, "member", false, "manage member,viewer remove"],
    ["admin", false, "viewer", false, "manage member,viewer remove"],
    ["admin", false, "admin", true, "self"],
    ["member", false, "viewer", false, "text"],
    ["member", false, "member", true, "self"],
    ["viewer", false, "member", false, "text"],
    ["viewer", false, "viewer", true, "self"],
  ];
  it.each(cases)("%s (default %s) sees a %s row (self %s) as %s", (role, isDefault, memberRole, self, expected) => {
    const control = memberRowControl({ role, isDefault }, member("u1", memberRole), self ? "u1" : "u2");
    const shown =
      control.kind === "manage"
        ? ["manage", control.roles.join(","), control.transfer ? "transfer" : "", "remove"].filter(Boolean).join(" ")
        : control.kind;
    expect(shown).toBe(expected);
  });

  it("offers the admin role in invitations to the owner only", () => {
    expect(inviteRoles({ role: "owner" })).toEqual(["admin", "member", "viewer"]);
    expect(inviteRoles({ role: "admin" })).toEqual(["member", "viewer"]);
    expect(defaultInviteRole({ workspaceType: "creator" })).toBe("viewer");
    expect(defaultInviteRole({ workspaceType: "team" })).toBe("member");
  });
});

describe("invitations", () => {
  it.each([
    ["AB12CD", "https://brevandor.app/j/AB12CD"],
    ["ab-12_cd ", "https://brevandor.app/j/ab12cd"],
    ['<img src=x onerror="alert(1)">', "https://brevandor.app/j/imgsrcxonerroralert1"],
    ["../../evil", "https://brevandor.app/j/evil"],
    [null, ""],
    ["--", ""],
  ])("the link of code %j keeps its letters and digits: %s", (code, link) => {
    expect(invitationLink(code, "https://brevandor.app/join")).toBe(link);
  });

  it.each([
    ["https://join.example/join", "https://join.example/j/AB12CD"],
    ["https://join.example/join/", "https://join.example/j/AB12CD"],
    ["https://join.example/", "https://join.example/j/AB12CD"],
    ["https://join.example/teams/join?code=AB12CD#top", "https://join.example/teams/j/AB12CD"],
    ["https://join.example/teams/", "https://join.example/teams/j/AB12CD"],
    ["https://join.example/joined", "https://join.example/joined/j/AB12CD"],
    ["https://ann:pw@join.example:8443/x/join", "https://join.example:8443/x/j/AB12CD"],
    ["http://127.0.0.1:4000/join?code=AB12CD", "http://127.0.0.1:4000/j/AB12CD"],
    // Without an http(s) address, the product's own site.
    ["javascript:alert(1)//join", "https://brevandor.app/j/AB12CD"],
    ["not a url", "https://brevandor.app/j/AB12CD"],
    [null, "https://brevandor.app/j/AB12CD"],
  ])("the link of an invitation with the address %j is %s", (url, link) => {
    expect(invitationLink("AB12CD", url)).toBe(link);
  });

  it("shows the expiry as a local date", () => {
    expect(formatExpiry(new Date(2026, 0, 5, 12).toISOString())).toBe("2026-01-05");
    expect(formatExpiry("not a date")).toBe("");
    expect(formatExpiry(null)).toBe("");
  });

  it("names a member by user name, GitHub login or e-mail, else the fallback", () => {
    expect(memberDisplayName(member("u", "member", { username: "  Ann  " }), "?")).toBe("Ann");
    expect(memberDisplayName(member("u", "member", { email: "bob@example.com" }), "?")).toBe("bob");
    expect(memberDisplayName(member("u", "member"), "未绑定邮箱的成员")).toBe("未绑定邮箱的成员");
  });
});

describe("the role menu's place", () => {
  const button = { left: 300, right: 380, top: 100, bottom: 124 };
  it.each([
    ["below, right-aligned", button, 600, { left: 260, top: 128 }],
    ["above near the bottom", { ...button, top: 540, bottom: 564 }, 600, { left: 260, top: 436 }],
    ["left-aligned near the left edge", { left: 10, right: 60, top: 100, bottom: 124 }, 600, { left: 10, top: 128 }],
  ])("%s", (_, at, height, expected) => {
    expect(roleMenuPosition(at, { width: 120, height: 100 }, height)).toEqual(expected);
  });
});

describe("the member list's rows in view", () => {
  it.each([
    [5, 0, { start: 0, end: 5 }],
    [500, 0, { start: 0, end: 14 }],
    [500, 4000, { start: 94, end: 114 }],
    [500, 19_680, { start: 486, end: 500 }],
  ])("%i rows scrolled to %i px", (count, scrollTop, expected) => {
    expect(visibleRows(count, scrollTop)).toEqual(expected);
  });
});
