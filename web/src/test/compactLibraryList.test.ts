// @vitest-environment node
// The compact library list's one fixture, tests/unit/library/view/
// compact_lists.json, whose "compact" values the backend's own test holds to
// its writer value for value (compact_list_test.cpp): the page's decoder
// reads each of them back into the fixture's views, and the encoder the fake
// bridge answers with writes the same fields and places, read as the same
// views. A change of the format on one side fails here or there.

import { readFileSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";

import { decodeLibraryList } from "../bridge/libraryList";
import type { CompactLibraryList, LibrarySkillView } from "../bridge/map";
import { compactLibraryList } from "./compactLibraryList";

const here = path.dirname(fileURLToPath(import.meta.url));
const FIXTURE = path.resolve(here, "../../../tests/unit/library/view/compact_lists.json");

interface FixtureList {
  name: string;
  libraryRoot: string;
  ownerUserId: string | null;
  views: LibrarySkillView[];
  compact: CompactLibraryList;
}

const { lists } = JSON.parse(readFileSync(FIXTURE, "utf8")) as { lists: FixtureList[] };

// What an encoding fixes besides its rows of skills: the names of the rows'
// positions and the places, numbered as first met.
function layout(list: CompactLibraryList) {
  const { skillFields, attributionFields, deploymentFields, placeFields, places } = list;
  return { skillFields, attributionFields, deploymentFields, placeFields, places };
}

describe("the compact library list's fixture", () => {
  it("holds lists with skills, deployments and attributions", () => {
    const views = lists.flatMap((list) => list.views);
    expect(views.some((view) => view.deployments.length > 1)).toBe(true);
    expect(views.some((view) => view.attribution !== null)).toBe(true);
    expect(lists.some((list) => list.ownerUserId === null)).toBe(true);
  });

  it.each(lists)("$name: the page reads the backend's encoding as the views", (list) => {
    expect(list.compact.libraryRoot).toBe(list.libraryRoot);
    expect(list.compact.ownerUserId).toBe(list.ownerUserId);
    expect(decodeLibraryList(list.compact)).toEqual(list.views);
  });

  it.each(lists)("$name: the test encoder writes the same fields, read as the same views", (list) => {
    const encoded = compactLibraryList(list.views);
    expect(layout(encoded)).toEqual(layout(list.compact));
    expect(encoded.skills).toHaveLength(list.compact.skills.length);
    expect(decodeLibraryList(encoded)).toEqual(list.views);
  });
});
