// The skill form's rows: how they are built, how versions are read, what a
// confirmed row changes, what each row is told, and "apply to all".

import { describe, expect, it } from "vitest";

import { libraryRecord, deviceSkill, observation } from "../../test/deviceRecords";
import { skillIconTone } from "../../shared/iconTone";
import {
  applyFirstRowToAll,
  displayOverrides,
  isIngestVersion,
  normalizeIngestVersion,
  rowFromDeviceSkill,
  rowFromLibrarySkill,
  rowMessages,
  type IngestDialogRow,
  type IngestRowValues,
} from "./rows";

const library = libraryRecord("notes").library!;

function edited(values: Partial<IngestRowValues>, fields: Partial<IngestDialogRow> = {}, base = library): IngestDialogRow {
  const row = rowFromLibrarySkill(base);
  return { ...row, ...fields, values: { ...row.values, ...values } };
}

describe("versions", () => {
  it.each([
    [" v2.3.0 ", true, "2.3.0"],
    ["V10.0.1", true, "10.0.1"],
    ["2.3.0", true, "2.3.0"],
    ["2.3", false, "1.0.0"],
    ["", false, "1.0.0"],
    ["vv1.0.0", false, "1.0.0"],
    ["1.2.3-beta", false, "1.0.0"],
    ["1.2.3.4", false, "1.0.0"],
  ])("%j is valid: %s, stored as %s", (text, valid, stored) => {
    expect(isIngestVersion(text)).toBe(valid);
    expect(normalizeIngestVersion(text)).toBe(stored);
  });
});

describe("building rows", () => {
  it("takes a device skill's values, its representative path and the tone of its hash, slug or id", () => {
    const skill = deviceSkill("scribe", {
      id: "global::scribe",
      contentHash: "own",
      description: "",
      version: "v0.2.0",
      icon: "assets/icon.png",
      paths: ["/a/scribe", "/b/scribe"],
      observations: [observation("/a/scribe", { contentHash: "other" }), observation("/b/scribe", { contentHash: "own" })],
    });
    const row = rowFromDeviceSkill(skill);
    expect(row).toMatchObject({
      key: "global::scribe",
      projectionName: "scribe",
      projectionTags: [],
      authorIcon: "assets/icon.png",
      iconContext: { rootPath: "/b/scribe", workspaceId: null, skillId: null },
      iconTone: skillIconTone("own"),
      iconTouched: false,
      coverTouched: false,
      coverPrefill: null,
      values: { displayName: "scribe", displayDescription: "", icon: null, coverBlobRef: null, coverStyle: "icon", tags: [], version: "0.2.0" },
    });
    expect(rowFromDeviceSkill({ ...skill, contentHash: null }).iconTone).toBe(skillIconTone("scribe"));
    expect(rowFromDeviceSkill({ ...skill, contentHash: null, slug: null }).iconTone).toBe(skillIconTone("global::scribe"));
  });

  it.each([
    ["a custom icon and a cover", { displayIcon: "local:ab", displayIconSource: "custom" as const, coverBlobRef: "blob:cc" }, { icon: "local:ab", coverStyle: "cover" }, null, true],
    ["an author's icon", { displayIcon: "icon.png", displayIconSource: "author" as const }, { icon: null, coverStyle: "icon" }, "icon.png", false],
    ["a stored style", { coverBlobRef: "blob:cc", displayStyle: "icon" as const }, { coverStyle: "icon" }, null, false],
  ])("takes a library skill with %s", (_name, fields, values, authorIcon, iconTouched) => {
    const row = rowFromLibrarySkill({ ...library, ...fields, tags: ["education"], displayVersion: "v3.1.4" });
    expect(row).toMatchObject({ authorIcon, iconTouched, coverPrefill: ("coverBlobRef" in fields ? fields.coverBlobRef : null) ?? null, values: { ...values, tags: ["education"], version: "3.1.4" } });
    expect(row.projectionTags).not.toBe(row.values.tags);
  });

  it("reads the icon from the given directory and falls back to the cloud version's declared icon", () => {
    const linked = { ...library, workspaceId: "ws", cloudSkillId: "sk" };
    const manifest = { rootPath: "x", contentHash: "h", totalSize: 1, files: [], declaredIcon: "cloud.png" };
    expect(rowFromLibrarySkill(linked, { rootPath: "/space/entity", latestManifest: manifest }).iconContext).toEqual({
      rootPath: "/space/entity",
      workspaceId: "ws",
      skillId: "sk",
      declaredIcon: "cloud.png",
      manifest,
    });
    expect(rowFromLibrarySkill({ ...linked, declaredIcon: "own.png" }).iconContext).toMatchObject({ rootPath: library.libraryPath, declaredIcon: "own.png" });
  });
});

describe("displayOverrides", () => {
  const start = { ...library, displayTitle: "Notes", displayDescription: "old text", displayVersion: "1.2.0", tags: ["education"], iconTone: 4 };
  it.each<[string, Partial<IngestRowValues>, Partial<IngestDialogRow>, object, object | null]>([
    ["nothing changed", {}, {}, {}, { tags: ["education"] }],
    ["nothing changed, tags as display values", {}, {}, { prefillIsDisplayValue: true }, { displayVersion: "1.2.0" }],
    ["an emptied description", { displayDescription: "   " }, {}, { prefillIsDisplayValue: true }, { displayVersion: "1.2.0" }],
    ["a trimmed new name and description", { displayName: " Jotter ", displayDescription: " new " }, {}, {}, { displayName: "Jotter", displayDescription: "new", tags: ["education"] }],
    ["a name of spaces", { displayName: "  " }, {}, {}, { tags: ["education"] }],
    ["a new version", { version: "v1.3.0" }, {}, {}, { displayVersion: "1.3.0", tags: ["education"] }],
    ["the same tags reordered", { tags: ["education", "exam-prep"] }, {}, { prefillIsDisplayValue: true }, { displayVersion: "1.2.0", tags: ["education", "exam-prep"] }],
    ["cleared tags", { tags: [] }, {}, {}, null],
    ["cleared tags as display values", { tags: [] }, {}, { prefillIsDisplayValue: true }, { displayVersion: "1.2.0", tags: [] }],
    ["an icon without the touch mark", { icon: "local:ab" }, {}, {}, { tags: ["education"] }],
    ["a picked icon", { icon: "local:ab" }, { iconTouched: true, coverTouched: true }, {}, { icon: "local:ab", displayStyle: "icon", tags: ["education"] }],
    ["a picked cover", { coverBlobRef: "local:cd", coverStyle: "cover" }, { coverTouched: true }, {}, { coverBlobRef: "local:cd", displayStyle: "cover", tags: ["education"] }],
    ["the tone", {}, {}, { includeIconTone: true }, { tags: ["education"], iconTone: 4 }],
  ])("%s", (_name, values, fields, options, expected) => {
    expect(displayOverrides(edited(values, fields, start), options)).toEqual(expected);
  });

  it("answers none for a row with no tags and nothing changed", () => {
    expect(displayOverrides(rowFromLibrarySkill(library))).toBeNull();
  });
});

describe("row messages", () => {
  it.each<[string, Partial<IngestRowValues>, object]>([
    ["a valid row", {}, {}],
    ["a name of spaces", { displayName: "   " }, { name: "deviceSkills.ingestNameRequired" }],
    ["a name of 120 characters", { displayName: "名".repeat(120) }, {}],
    ["a name of 121 characters", { displayName: "n".repeat(121) }, { name: "deviceSkills.ingestNameTooLong" }],
    ["a description of 2,001 characters", { displayDescription: "d".repeat(2001) }, { description: "deviceSkills.ingestDescriptionTooLong" }],
    ["a two-part version", { version: "2.3" }, { version: "deviceSkills.versionFormatError" }],
    ["an empty version", { version: " " }, { version: "deviceSkills.versionFormatError" }],
    ["a secondary tag without its primary", { tags: ["code-review"] }, { tags: "deviceSkills.ingestTagsInvalid" }],
    ["the cover style without a cover", { coverStyle: "cover" }, { cover: "deviceSkills.ingestCoverRequired" }],
  ])("%s", (_name, values, expected) => {
    expect(rowMessages(edited(values))).toEqual(expected);
  });
});

describe("apply to all", () => {
  it("gives every row the first row's picture, style, tags and version and keeps each row's name and description", () => {
    const rows = ["one", "two", "three"].map((name, index) =>
      edited(
        { displayName: `Name ${name}`, displayDescription: `About ${name}` },
        { key: name, iconTouched: false, coverTouched: index === 2 },
        libraryRecord(name).library!,
      ),
    );
    rows[0] = {
      ...rows[0],
      iconTouched: true,
      values: { ...rows[0].values, icon: "local:ic", coverBlobRef: "local:cv", coverStyle: "cover", tags: ["development", "bug-fix"], version: "4.0.0" },
    };
    const applied = applyFirstRowToAll(rows);
    expect(applied[0]).toBe(rows[0]);
    expect(applied.map((row) => [row.key, row.values.displayName, row.values.displayDescription])).toEqual([
      ["one", "Name one", "About one"],
      ["two", "Name two", "About two"],
      ["three", "Name three", "About three"],
    ]);
    for (const row of applied.slice(1)) {
      expect(row.values).toMatchObject({ icon: "local:ic", coverBlobRef: "local:cv", coverStyle: "cover", tags: ["development", "bug-fix"], version: "4.0.0" });
      expect(row.values.tags).not.toBe(rows[0].values.tags);
      expect(row.iconTouched).toBe(true);
    }
    expect(applied.map((row) => row.coverTouched)).toEqual([false, false, true]);
  });
});
