// @vitest-environment node
import { describe, expect, it } from "vitest";

import { decodeLibraryList } from "./libraryList";
import type { CompactLibraryList } from "./map";

// Written as the backend writes it: defaults left out, each place once.
const LIST: CompactLibraryList = {
  libraryRoot: "/h/.agents/skills",
  ownerUserId: "me",
  skillFields: [
    "id", "slug", "title", "description", "version", "contentHash", "iconTone", "createdAt", "createdAtMs",
    "modifiedAtMs", "deployments", "updatedAt", "relPath", "libraryPath", "icon", "iconSource", "coverBlobRef",
    "displayStyle", "displayName", "displayDescription", "displayVersion", "tags", "declaredIcon", "attribution",
    "attributionWorkspaceIds", "actionState", "listingSyncState", "source",
  ],
  attributionFields: [
    "cloudSkillId", "workspaceId", "workspaceType", "baseVersion", "baseHash", "latestCloudVersion", "latestCloudHash",
    "ownerUserId",
  ],
  deploymentFields: ["id", "place", "name", "healthStatus", "deployedHash", "replacedBy"],
  placeFields: ["scope", "agentInstanceId", "toolType", "projectRoot", "directory", "mode"],
  skills: [
    ["s1", "tidy", "Tidy", "Tidies.", null, "h1", 2, "2026-01-01T00:00:00Z", 10, 11, [
      ["d1", 0],
      ["d2", 1, "tidy-2", "behind", "h0"],
      ["d3", 0, "tidy-3", "link_replaced", null, "/h/.otherstore/tidy"],
    ]],
    [
      "s2", "pdf", "PDF", null, "1.0", "h2", 0, "2026-01-01T00:00:00Z", null, null, null, "2026-02-01T00:00:00Z",
      ".spaces/w1/pdf", null, "blob:i", "custom", null, "cover", "Shown", null, null, ["a", "b"], "icon.png",
      ["cs", "w1", "team", "v1", "b1", "v2", "b2"], ["w1", "w2"], "conflict", "stale", "team",
    ],
  ],
  places: [
    ["agent_global", "claude-code:/h/.claude", "claude-code", null, "/h/.claude/skills", "symlink"],
    ["project", null, null, "/p", "/p/.agents/skills", "copy"],
  ],
};

describe("the library list", () => {
  it("expands every row with the defaults the backend left out", () => {
    const [tidy, pdf] = decodeLibraryList(LIST);
    expect(tidy).toEqual({
      id: "s1",
      slug: "tidy",
      relPath: "tidy",
      title: "Tidy",
      description: "Tidies.",
      version: null,
      icon: null,
      iconSource: null,
      iconTone: 2,
      coverBlobRef: null,
      displayStyle: "icon",
      contentHash: "h1",
      displayName: null,
      displayDescription: null,
      displayVersion: null,
      tags: [],
      createdAt: "2026-01-01T00:00:00Z",
      updatedAt: "2026-01-01T00:00:00Z",
      attribution: null,
      attributionWorkspaceIds: [],
      actionState: "can_upload",
      listingSyncState: "not_uploaded",
      source: "local",
      libraryPath: "/h/.agents/skills/tidy",
      createdAtMs: 10,
      modifiedAtMs: 11,
      deployments: [
        {
          id: "d1",
          librarySkillId: "s1",
          targetPath: "/h/.claude/skills/tidy",
          scope: "agent_global",
          agentInstanceId: "claude-code:/h/.claude",
          toolType: "claude-code",
          projectRoot: null,
          mode: "symlink",
          deployedHash: "h1",
          healthStatus: "ok",
          replacedBy: null,
        },
        {
          id: "d2",
          librarySkillId: "s1",
          targetPath: "/p/.agents/skills/tidy-2",
          scope: "project",
          agentInstanceId: null,
          toolType: null,
          projectRoot: "/p",
          mode: "copy",
          deployedHash: "h0",
          healthStatus: "behind",
          replacedBy: null,
        },
        {
          id: "d3",
          librarySkillId: "s1",
          targetPath: "/h/.claude/skills/tidy-3",
          scope: "agent_global",
          agentInstanceId: "claude-code:/h/.claude",
          toolType: "claude-code",
          projectRoot: null,
          mode: "symlink",
          deployedHash: "h1",
          healthStatus: "link_replaced",
          replacedBy: "/h/.otherstore/tidy",
        },
      ],
      declaredIcon: null,
    });
    expect(pdf).toMatchObject({
      relPath: ".spaces/w1/pdf",
      libraryPath: "/h/.agents/skills/.spaces/w1/pdf",
      updatedAt: "2026-02-01T00:00:00Z",
      icon: "blob:i",
      iconSource: "custom",
      displayStyle: "cover",
      displayName: "Shown",
      tags: ["a", "b"],
      declaredIcon: "icon.png",
      attributionWorkspaceIds: ["w1", "w2"],
      actionState: "conflict",
      listingSyncState: "stale",
      source: "team",
      deployments: [],
      attribution: {
        librarySkillId: "s2",
        ownerUserId: "me",
        cloudSkillId: "cs",
        workspaceId: "w1",
        workspaceType: "team",
        baseVersion: "v1",
        baseHash: "b1",
        latestCloudVersion: "v2",
        latestCloudHash: "b2",
      },
    });
  });

  it("refuses an answer that is not a compact list", () => {
    expect(() => decodeLibraryList([] as unknown as CompactLibraryList)).toThrow(TypeError);
  });
});
