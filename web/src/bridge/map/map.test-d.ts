// The command map as the compiler holds callers to it.
import { describe, expectTypeOf, it } from "vitest";

import { invoke } from "../core";
import type { ClipboardImage, CompactLibraryList, DeploymentAlignResult } from ".";

describe("invoke over the command map", () => {
  it("refuses arguments of the wrong shape", () => {
    // @ts-expect-error a misspelt key
    void invoke("open_local_path", { paht: "/x" });
    // @ts-expect-error a value of the wrong type
    void invoke("scan_agents", { sources: "/x" });
    // @ts-expect-error a required argument left out
    void invoke("uninstall_skills", { paths: [] });
    // @ts-expect-error required arguments left out altogether
    void invoke("open_local_path");
    // @ts-expect-error arguments for a command that takes none
    void invoke("main_window_ready", { now: true });
    // @ts-expect-error a name outside the map
    void invoke("no_such_command");
    // @ts-expect-error a window operation outside the map
    void invoke("plugin:window|hide");
  });

  it("accepts each command's own arguments and answers its own type", () => {
    expectTypeOf(invoke("main_window_ready")).resolves.toBeNull();
    expectTypeOf(invoke("scan_agents", {})).resolves.toHaveProperty("agents");
    expectTypeOf(invoke("list_library_skills", { refreshStatus: true, compact: true })).resolves.toEqualTypeOf<CompactLibraryList>();
    expectTypeOf(
      invoke("add_library_skill_deployment", { librarySkillId: "s", targetInstanceIds: [], targetProjectRoots: ["/p"] }),
    ).resolves.toEqualTypeOf<DeploymentAlignResult[]>();
    expectTypeOf(invoke("plugin:clipboard-manager|read_image")).resolves.toEqualTypeOf<ClipboardImage>();
    expectTypeOf(invoke("plugin:image|rgba", { rid: 1 })).resolves.toEqualTypeOf<Uint8Array>();
  });
});
