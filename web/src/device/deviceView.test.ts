import { describe, expect, it } from "vitest";

import type { AgentDetection } from "../bridge/map/scan";
import { translate } from "../i18n";
import { deployment, deviceSkill, libraryRecord, observation, scannedRecord } from "../test/deviceRecords";
import {
  actionButton,
  addSkillItems,
  addSkillTabs,
  categoryOptions,
  cloudSkillKey,
  deviceViewOf,
  directoryToOpen,
  footerBadges,
  markCloudMissing,
  menuEntries,
  projectFilterOptions,
  recordsOfCategory,
  recordsOfView,
  selectionFixes,
  sortByFirstSeen,
  titleExtras,
  type BadgeContext,
  type CardContext,
  type WorkspaceSummary,
} from "./deviceView";
import { representativePath } from "../shared/representativePath";
import type { CloudSkill, CloudSkillVersion, DeviceSkillRecord } from "../model/deviceSkills";

const names = (records: readonly DeviceSkillRecord[]) => records.map((record) => record.skill.name);

const libraryView = deviceViewOf(null, null);
const codexView = deviceViewOf("codex", null);
const projectView = deviceViewOf(null, "/work/app");

const workspaces: WorkspaceSummary[] = [
  { id: "ws-personal", name: "Me", workspaceType: "personal", role: "owner" },
  { id: "ws-red", name: "Red", workspaceType: "team", role: "member" },
  { id: "ws-blue", name: "Blue", workspaceType: "team", role: "viewer" },
  { id: "ws-creator", name: "Studio", workspaceType: "creator", role: "viewer" },
];

describe("records of a view", () => {
  const spaceEntity = libraryRecord("space-skill", [deployment({ tool: "codex" }, "space-skill")], {
    relPath: ".spaces/ws-red/space-skill",
  });
  const bare = libraryRecord("bare");
  const projectOnly = libraryRecord("in-project", [deployment({ project: "/work/app" }, "in-project")]);
  const scannedTool = scannedRecord("scanned-tool", { tools: ["codex"] });
  const scannedProject = scannedRecord("scanned-project", { project: "/work/app" });
  const all = [spaceEntity, bare, projectOnly, scannedTool, scannedProject];

  it.each([
    ["library view", libraryView, ["bare", "in-project"]],
    ["tool view", codexView, ["space-skill", "scanned-tool"]],
    ["other tool", deviceViewOf("cursor", null), []],
    ["project view", projectView, ["in-project", "scanned-project"]],
    ["other project", deviceViewOf(null, "/work/other"), []],
  ])("%s", (_, view, expected) => {
    expect(names(recordsOfView(all, view))).toEqual(expected);
  });

  it("matches project folders by their key, keeping the case", () => {
    const record = scannedRecord("x", { project: "/work/App" });
    expect(recordsOfView([record], deviceViewOf(null, "/work/App/"))).toHaveLength(1);
    expect(recordsOfView([record], deviceViewOf(null, "\\work\\App"))).toHaveLength(1);
    expect(recordsOfView([record], deviceViewOf(null, "/work/app"))).toHaveLength(0);
  });
});

describe("representative path", () => {
  it.each([
    [
      "the observation with the skill's own content",
      deviceSkill("s", {
        contentHash: "own",
        observations: [observation("/a", { contentHash: "other" }), observation("/b", { contentHash: "own" })],
      }),
      "/b",
    ],
    [
      "else the first hashed observation",
      deviceSkill("s", {
        contentHash: "own",
        observations: [observation("/a"), observation("/b", { contentHash: "x" }), observation("/c", { contentHash: "y" })],
      }),
      "/b",
    ],
    ["else the first observation", deviceSkill("s", { observations: [observation("/a"), observation("/b")], paths: ["/p"] }), "/a"],
    ["else the first path", deviceSkill("s", { paths: ["/p", "/q"] }), "/p"],
    ["an empty observation path is none", deviceSkill("s", { observations: [observation("")], paths: ["/p"] }), "/p"],
    ["else none", deviceSkill("s"), null],
  ])("%s", (_, skill, expected) => {
    expect(representativePath(skill)).toBe(expected);
  });
});

describe("sorting by first-seen time", () => {
  it("puts the newest first and breaks ties by name in Chinese collation", () => {
    const records = ["张", "阿", "北", "new"].map((name) => scannedRecord(name, { tools: ["codex"] }));
    const seen = { [records[3].skill.paths[0]]: 5 };
    // Pinyin order: a (阿), b (北), z (张).
    expect(names(sortByFirstSeen(records, seen))).toEqual(["new", "阿", "北", "张"]);
  });

  it("with no first-seen times at all is in name order", () => {
    const records = ["张", "阿", "北"].map((name) => scannedRecord(name, { tools: ["codex"] }));
    expect(names(sortByFirstSeen(records, {}))).toEqual(["阿", "北", "张"]);
  });
});

describe("categories", () => {
  const local = scannedRecord("local", { tools: ["codex"] });
  const personal = libraryRecord("personal", [], { source: "personal", workspaceId: "ws-personal", cloudSkillId: "c1" });
  const blue = libraryRecord("blue", [], { source: "team", workspaceId: "ws-blue", cloudSkillId: "c2" });
  const red = libraryRecord("red", [], { source: "team", workspaceId: "ws-red", cloudSkillId: "c3" });
  const creator = libraryRecord("creator", [], { source: "team", workspaceId: "ws-creator", cloudSkillId: "c4" });
  const unknown = libraryRecord("unknown", [], { source: "team", workspaceId: "ws-gone", cloudSkillId: "c5" });

  it("offers all, local, personal, each team in list order, then other team spaces", () => {
    const options = categoryOptions([unknown, blue, local, creator, red, personal], workspaces);
    expect(options.map((option) => option.value)).toEqual(["all", "local", "personal", "team:ws-red", "team:ws-blue", "team:"]);
    expect(options.find((option) => option.value === "team:ws-blue")?.label).toBe("Blue");
    expect(recordsOfCategory([unknown, blue, creator, red], "team:", workspaces).map((r) => r.skill.name)).toEqual([
      "unknown",
      "creator",
    ]);
  });

  it("has no tab for a team without records, and a stale choice of it returns to all", () => {
    const options = categoryOptions([local, red], workspaces);
    expect(options.map((option) => option.value)).toEqual(["all", "local", "team:ws-red"]);
    const fixes = selectionFixes({
      selectedAgent: null,
      selectedProject: null,
      category: "team:ws-blue",
      records: [local, red],
      detectedAgents: [],
      projectOptions: [],
      categoryOptions: options,
    });
    expect(fixes.resetCategory).toBe(true);
  });
});

describe("keeping the selection valid", () => {
  const agent = (toolType: string) => ({ toolType, instanceId: `${toolType}:default` }) as AgentDetection;
  const base = {
    selectedAgent: null,
    selectedProject: null,
    category: "all",
    records: [] as DeviceSkillRecord[],
    detectedAgents: [] as AgentDetection[],
    projectOptions: [],
    categoryOptions: [{ value: "all" }],
  };

  it.each([
    ["a tool neither detected nor holding a skill", { selectedAgent: "codex" }, true],
    ["a detected tool without skills", { selectedAgent: "codex", detectedAgents: [agent("codex")] }, false],
    [
      "an undetected tool that still holds a skill",
      { selectedAgent: "codex", records: [scannedRecord("s", { tools: ["codex"] })] },
      false,
    ],
    [
      "a tool whose only skill sits in a project",
      { selectedAgent: "codex", records: [scannedRecord("s", { project: "/p" }, { agentToolTypes: ["codex"] })] },
      true,
    ],
  ])("clears the tool for %s: %s", (_, input, cleared) => {
    expect(selectionFixes({ ...base, ...input }).clearTool).toBe(cleared);
  });

  it("clears a project that is no longer an option", () => {
    const options = [{ path: "/work/app", label: "app", count: 1 }];
    expect(selectionFixes({ ...base, selectedProject: "/work/app/", projectOptions: options }).clearProject).toBe(false);
    expect(selectionFixes({ ...base, selectedProject: "/work/gone", projectOptions: options }).clearProject).toBe(true);
  });
});

describe("project filter options", () => {
  it("counts project records per root, adds uncounted scan sources, sorts by the last segment", () => {
    const records = [
      scannedRecord("a", { project: "/w/zeta" }),
      scannedRecord("b", { project: "/w/zeta" }),
      libraryRecord("c", [deployment({ project: "/w/alpha" }, "c"), deployment({ tool: "codex" }, "c")]),
      scannedRecord("d", { tools: ["codex"] }),
    ];
    expect(projectFilterOptions(records, ["/w/zeta/", "/other/Beta", "/other/beta"])).toEqual([
      { path: "/w/alpha", label: "alpha", count: 1 },
      { path: "/other/beta", label: "beta", count: 0 },
      { path: "/other/Beta", label: "Beta", count: 0 },
      { path: "/w/zeta", label: "zeta", count: 2 },
    ]);
  });
});

describe("card contents", () => {
  const context = (view = libraryView, signedIn = true): CardContext => ({ view, signedIn, workspaces });
  const badgeContext = (extra: Partial<BadgeContext> = {}): BadgeContext => ({
    ...context(),
    t: (key, values) => translate("zh-CN", key, values),
    locale: "zh-CN",
    now: Date.parse("2026-01-01T03:00:00Z"),
    firstSeen: {},
    primaryTag: (tags) => tags[0] ?? "",
    ...extra,
  });

  it.each([
    ["a scanned skill with a modification time", scannedRecord("s", { tools: ["codex"] }, { modifiedAt: Date.parse("2026-01-01T02:59:30Z") }), {}, ["刚刚修改"]],
    [
      "a scanned skill known only by its first-seen time",
      scannedRecord("s", { tools: ["codex"] }),
      { firstSeen: { "/home/u/.codex/skills/s": Date.parse("2026-01-01T01:00:00Z") } },
      ["2小时前创建"],
    ],
    ["a scanned skill with no time", scannedRecord("s", { tools: ["codex"] }), {}, []],
    [
      "a cloud record",
      libraryRecord("s", [], { source: "personal", workspaceId: "ws-personal", cloudSkillId: "c", tags: ["写作"] }),
      {},
      ["个人空间", "写作", "3小时前修改"],
    ],
    [
      "a cloud record gone from the cloud",
      libraryRecord("s", [], { source: "team", workspaceId: "ws-red", cloudSkillId: "c", cloudMissing: true }),
      {},
      ["云端丢失", "3小时前修改"],
    ],
    ["a team record of a personal workspace", libraryRecord("s", [], { source: "team", workspaceId: "ws-personal", cloudSkillId: "c" }), {}, ["个人空间", "3小时前修改"]],
    ["a team record of a listed team", libraryRecord("s", [], { source: "team", workspaceId: "ws-red", cloudSkillId: "c" }), {}, ["Red", "3小时前修改"]],
    ["a team record of an unknown workspace", libraryRecord("s", [], { source: "team", workspaceId: "ws-gone", cloudSkillId: "c" }), {}, ["团队技能", "3小时前修改"]],
  ])("footer badges of %s", (_, record, extra, expected) => {
    expect(footerBadges(record, badgeContext(extra))).toEqual(expected);
  });

  it.each([
    ["behind", "deviceSkills.projectBehindBadge", "update"],
    ["locally_modified", "deviceSkills.projectLocalBadge", "update"],
    ["diverged", "deviceSkills.projectDivergedBadge", "deprecated"],
    ["target_missing", "deviceSkills.projectMissingBadge", "deprecated"],
  ] as const)("shows the %s project copy in project view only", (health, labelKey, modifier) => {
    const record = libraryRecord("s", [deployment({ project: "/work/app" }, "s", health)], { actionState: "idle" });
    expect(titleExtras(record, context(projectView))).toEqual([{ kind: "status", labelKey, modifier }]);
    expect(titleExtras(record, context(libraryView))).toEqual([]);
    expect(titleExtras(record, context(deviceViewOf(null, "/work/other")))).toEqual([]);
  });

  it("names the credential files a project copy goes without, in that project's view only", () => {
    const files = [
      { path: ".env", kind: "secretConfig" as const },
      { path: "keys/id_ed25519", kind: "privateKey" as const },
    ];
    const held = { ...deployment({ project: "/work/app" }, "s"), heldBack: files };
    const twice = { ...deployment({ project: "/work/app" }, "s"), id: "d-2", heldBack: [files[0]] };
    const record = libraryRecord("s", [held, twice], { actionState: "idle" });
    expect(titleExtras(record, context(projectView))).toEqual([{ kind: "heldBack", labelKey: "deviceSkills.heldBackBadge", files }]);
    expect(menuEntries(record, context(projectView)).map((entry) => entry.action)).toContain("addHeldBackFiles");
    for (const view of [libraryView, deviceViewOf(null, "/work/other")]) {
      expect(titleExtras(record, context(view))).toEqual([]);
      expect(menuEntries(record, context(view)).map((entry) => entry.action)).not.toContain("addHeldBackFiles");
    }
  });

  it("says in every view when another skills tool's link replaced an installation, and where it leads", () => {
    const theirs = { ...deployment({ tool: "codex" }, "s", "link_replaced"), replacedBy: "/home/u/.otherstore/s" };
    const record = libraryRecord("s", [deployment({ tool: "claude" }, "s"), theirs], { actionState: "idle" });
    const badge = { kind: "replacedByLink", labelKey: "deviceSkills.replacedByLinkBadge", folder: "/home/u/.otherstore/s" };
    for (const view of [libraryView, projectView, deviceViewOf("codex", null)]) {
      expect(titleExtras(record, context(view))).toEqual([badge]);
    }
    // Real content in the slot, or a link that leads nowhere, is no other tool's link.
    const own = libraryRecord("s", [deployment({ tool: "codex" }, "s", "link_replaced")], { actionState: "idle" });
    const broken = libraryRecord("s", [{ ...deployment({ tool: "codex" }, "s", "link_broken"), replacedBy: null }], {
      actionState: "idle",
    });
    expect(titleExtras(own, context(libraryView))).toEqual([]);
    expect(titleExtras(broken, context(libraryView))).toEqual([]);
  });

  it.each([
    ["changes of a member", { source: "team", workspaceId: "ws-red", actionState: "can_upload" }, "changes"],
    ["off baseline of a viewer", { source: "team", workspaceId: "ws-blue", actionState: "conflict" }, "offBaseline"],
    ["off baseline of a creator viewer", { source: "team", workspaceId: "ws-creator", actionState: "can_upload" }, "offBaseline"],
    ["nothing for a member's conflict", { source: "team", workspaceId: "ws-red", actionState: "conflict" }, undefined],
    ["nothing for a local record", { source: "local", actionState: "can_upload" }, undefined],
    ["nothing when missing in the cloud", { source: "personal", actionState: "can_upload", cloudMissing: true }, undefined],
  ] as const)("change label: %s", (_, fields, kind) => {
    expect(titleExtras(libraryRecord("s", [], fields), context())[0]?.kind).toBe(kind);
  });

  describe("action button", () => {
    const member = { source: "team", workspaceId: "ws-red" } as const;
    const viewer = { source: "team", workspaceId: "ws-blue" } as const;
    it.each([
      ["upload of a local record, signed out", libraryRecord("s"), undefined, context(libraryView, false), "upload:primary"],
      ["submit of a cloud record", libraryRecord("s", [], { ...member, actionState: "can_upload" }), undefined, context(), "reupload:submit"],
      ["no submit while signed out", libraryRecord("s", [], { ...member, actionState: "can_upload" }), undefined, context(libraryView, false), null],
      ["no submit for a viewer", libraryRecord("s", [], { ...viewer, actionState: "can_upload" }), undefined, context(), null],
      ["update", libraryRecord("s", [], { ...member, actionState: "can_update" }), undefined, context(), "update:success"],
      ["conflict", libraryRecord("s", [], { ...member, actionState: "conflict" }), undefined, context(), "cloudConflict:warning"],
      ["conflict of a viewer updates", libraryRecord("s", [], { ...viewer, actionState: "conflict" }), undefined, context(), "update:warning"],
      ["idle", libraryRecord("s", [], { ...member, actionState: "idle" }), undefined, context(), null],
      [
        "stale listing in the library view",
        libraryRecord("s", [deployment({ tool: "codex" }, "s")], { ...member, actionState: "idle", listingSyncState: "stale" }),
        undefined,
        context(),
        "reupload:submit",
      ],
      [
        "stale listing in a tool view",
        libraryRecord("s", [deployment({ tool: "codex" }, "s")], { ...member, actionState: "idle", listingSyncState: "stale" }),
        undefined,
        context(codexView),
        null,
      ],
      [
        "modified project copy",
        libraryRecord("s", [deployment({ project: "/work/app" }, "s", "locally_modified")], { ...member, actionState: "can_update" }),
        undefined,
        context(projectView),
        "submitProject:submit",
      ],
      [
        "modified project copy of a viewer",
        libraryRecord("s", [deployment({ project: "/work/app" }, "s", "locally_modified")], { ...viewer, actionState: "idle" }),
        undefined,
        context(projectView),
        null,
      ],
      ["a failed update offers a retry", libraryRecord("s", [], { ...member, actionState: "can_update" }), "retryable_error", context(), "retry:danger"],
      ["no submit to a cloud skill that is gone", { ...libraryRecord("s", [], { ...member, actionState: "can_upload" }), cloudMissing: true }, undefined, context(), null],
      ["no update from a cloud skill that is gone", { ...libraryRecord("s", [], { ...member, actionState: "can_update" }), cloudMissing: true }, undefined, context(), null],
    ] as const)("%s", (_, record, operation, cardContext, expected) => {
      const result = actionButton(record, operation, cardContext);
      expect(result && `${result.action}:${result.tone}`).toBe(expected);
    });

    it.each([
      ["uploading", "deviceSkills.uploading", "primary"],
      ["updating", "deviceSkills.updating", "success"],
    ] as const)("a running %s is a busy button", (operation, labelKey, tone) => {
      expect(actionButton(libraryRecord("s"), operation, context())).toEqual({ action: null, labelKey, tone, busy: true });
    });
  });

  describe("menu", () => {
    const actions = (record: DeviceSkillRecord, cardContext: CardContext) =>
      menuEntries(record, cardContext).map((entry) => entry.action + (entry.separatorBefore ? "|" : ""));

    it.each([
      [
        "library record in the library view",
        libraryRecord("s", [deployment({ tool: "codex" }, "s", "link_replaced")]),
        context(),
        ["openDirectory", "resolveLinkReplaced", "viewDetails", "share", "editDisplayInfo", "deployToAgents", "addToProject", "uninstall|"],
      ],
      [
        "scanned record in a tool view",
        scannedRecord("s", { tools: ["claude-code", "codex"] }),
        context(codexView),
        ["openDirectory", "viewDetails", "deployToAgents", "addToProject", "uninstall|"],
      ],
      [
        "diverged library record in project view",
        libraryRecord("s", [deployment({ project: "/work/app" }, "s", "diverged"), deployment({ tool: "codex" }, "s")]),
        context(projectView),
        ["resolveProjectConflict", "viewDetails", "deployToAgents", "addToProject", "removeProjectDeployment|"],
      ],
      [
        "missing library copy in project view",
        libraryRecord("s", [deployment({ project: "/work/app" }, "s", "target_missing")]),
        context(projectView),
        ["openDirectory", "redeployProject", "viewDetails", "deployToAgents", "addToProject", "removeProjectDeployment|"],
      ],
      [
        "library record whose cloud skill is gone",
        { ...libraryRecord("s", [deployment({ tool: "codex" }, "s")], { source: "personal", workspaceId: "ws-personal", cloudSkillId: "c" }), cloudMissing: true },
        context(),
        ["openDirectory", "viewDetails", "editDisplayInfo", "deployToAgents", "addToProject", "uninstall|"],
      ],
      [
        "scanned record in project view",
        scannedRecord("s", { project: "/work/app" }),
        context(projectView),
        ["openDirectory", "viewDetails", "deployToAgents", "addToProject", "uninstall|"],
      ],
    ])("%s", (_, record, cardContext, expected) => {
      expect(actions(record, cardContext)).toEqual(expected);
    });

    it.each([
      ["library view: the library path", libraryRecord("s", [deployment({ tool: "codex" }, "s")]), libraryView, "/home/u/.local/share/library/s"],
      ["tool view: that tool's observation", scannedRecord("s", { tools: ["claude-code", "codex"] }), codexView, "/home/u/.codex/skills/s"],
      ["project view: the one path", scannedRecord("s", { project: "/work/app" }), projectView, "/work/app/.agents/skills/s"],
    ])("opens the directory of %s", (_, record, view, path) => {
      expect(directoryToOpen(record, view)).toBe(path);
      expect(menuEntries(record, context(view))[0]).toMatchObject({ action: "openDirectory", path });
    });
  });
});

describe("cloud-missing mark", () => {
  const attributed = (workspaceId: string, cloudSkillId: string) =>
    libraryRecord(cloudSkillId, [], { source: "team", workspaceId, cloudSkillId });
  const present = new Set([cloudSkillKey("ws-red", "kept")]);

  it("marks a record only when its workspace's catalogue is loaded and lacks it", () => {
    const records = [attributed("ws-red", "kept"), attributed("ws-red", "gone"), attributed("ws-gone", "other"), libraryRecord("local")];
    const marked = markCloudMissing(records, { ready: true, workspaces, skillKeys: present });
    expect(marked.map((record) => Boolean(record.cloudMissing))).toEqual([false, true, false, false]);
    expect(marked[0]).toBe(records[0]);
    const notReady = markCloudMissing(records, { ready: false, workspaces, skillKeys: present });
    expect(notReady.some((record) => record.cloudMissing)).toBe(false);
  });

  it("marks every record of a space the service no longer shows, ready or not: it offers no submission", () => {
    const edited = libraryRecord("edited", [], { source: "team", workspaceId: "ws-red", cloudSkillId: "kept", actionState: "can_upload" });
    const records = [edited, attributed("ws-gone", "other"), libraryRecord("local")];
    const context: CardContext = { view: libraryView, signedIn: true, workspaces };
    expect(actionButton(edited, undefined, context)?.action).toBe("reupload");
    const marked = markCloudMissing(records, { ready: false, workspaces, skillKeys: present, lostWorkspaceIds: new Set(["ws-red"]) });
    expect(marked.map((record) => Boolean(record.cloudMissing))).toEqual([true, false, false]);
    expect(actionButton(marked[0], undefined, context)).toBeNull();
  });
});

describe("add-skill dialog", () => {
  it("has one tab per workspace, the personal one first", () => {
    const tabs = addSkillTabs([workspaces[1], workspaces[0], workspaces[3]], "个人空间");
    expect(tabs).toEqual([
      { id: "ws-personal", label: "个人空间" },
      { id: "ws-red", label: "Red" },
      { id: "ws-creator", label: "Studio" },
    ]);
  });

  it("lists the workspace's active skills, newest first, marking those already on the device", () => {
    const cloud = (id: string, workspaceId: string, updatedAt: string, lifecycleStatus = "active") =>
      ({ id, workspaceId, updatedAt, lifecycleStatus, name: id }) as CloudSkill;
    const skills = [
      cloud("old", "ws-red", "2026-01-01T00:00:00Z"),
      cloud("new", "ws-red", "2026-03-01T00:00:00Z"),
      cloud("archived", "ws-red", "2026-04-01T00:00:00Z", "archived"),
      cloud("elsewhere", "ws-blue", "2026-05-01T00:00:00Z"),
    ];
    const version = { id: "v1" } as CloudSkillVersion;
    const onDevice = libraryRecord("old", [], { source: "team", workspaceId: "ws-red", cloudSkillId: "old" });
    const items = addSkillItems(skills, new Map([["new", version]]), "ws-red", [onDevice]);
    expect(items.map((entry) => [entry.item.skill.id, entry.installed, entry.item.latestVersion?.id ?? null])).toEqual([
      ["new", false, "v1"],
      ["old", true, null],
    ]);
  });
});
