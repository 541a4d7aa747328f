// @vitest-environment node
// The page's typed command map against the backend's command table
// (tests/unit/app/ipc_commands.json, which the backend's own test holds to
// the dispatcher's registrations): the same names, and for each command the
// same argument keys, optional where the backend reads them as optional.

import { readFileSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import ts from "typescript";
import { describe, expect, it } from "vitest";

const here = path.dirname(fileURLToPath(import.meta.url));
const TABLE = path.resolve(here, "../../../../tests/unit/app/ipc_commands.json");

interface Shape {
  // key -> optional
  [key: string]: boolean;
}

// The backend's table: name -> argument keys.
function backendTable(): Map<string, Shape> {
  const doc = JSON.parse(readFileSync(TABLE, "utf8")) as { commands: { name: string; args: string[] }[] };
  const table = new Map<string, Shape>();
  for (const command of doc.commands) {
    const shape: Shape = {};
    for (const arg of command.args) {
      const optional = arg.endsWith("?");
      shape[optional ? arg.slice(0, -1) : arg] = optional;
    }
    table.set(command.name, shape);
  }
  return table;
}

const NULLISH = ts.TypeFlags.Null | ts.TypeFlags.Undefined | ts.TypeFlags.Void;

// The map of every `*.ts` command family: name -> argument keys, as the
// compiler sees CommandMap in index.ts. A key is optional when it may be
// left out or be null (the backend reads both as absent); arguments that
// are a byte body rather than an object have no keys.
function pageTable(): Map<string, Shape> {
  const index = path.join(here, "index.ts");
  const program = ts.createProgram([index], { strict: true, noEmit: true, skipLibCheck: true, types: [] });
  const checker = program.getTypeChecker();
  const source = program.getSourceFile(index)!;
  const alias = source.statements.find(
    (s): s is ts.TypeAliasDeclaration => ts.isTypeAliasDeclaration(s) && s.name.text === "CommandMap",
  )!;
  const map = checker.getTypeAtLocation(alias.name);
  const table = new Map<string, Shape>();
  for (const command of checker.getPropertiesOfType(map)) {
    const spec = checker.getTypeOfSymbolAtLocation(command, alias);
    const args = checker.getTypeOfSymbolAtLocation(spec.getProperty("args")!, alias);
    const members = args.isUnion() ? args.types : [args];
    const objects = members.filter((m) => !(m.flags & NULLISH));
    const shape: Shape = {};
    const bytes = objects.some((m) => ["Uint8Array", "ArrayBuffer"].includes(m.getSymbol()?.getName() ?? ""));
    if (!bytes) {
      for (const object of objects) {
        for (const key of checker.getPropertiesOfType(object)) {
          const type = checker.getTypeOfSymbolAtLocation(key, alias);
          const nullable = (type.isUnion() ? type.types : [type]).some((t) => t.flags & NULLISH);
          const optional = (key.flags & ts.SymbolFlags.Optional) !== 0 || nullable;
          shape[key.getName()] = (shape[key.getName()] ?? false) || optional;
        }
      }
      // A key missing from one of the shapes the arguments may take, or
      // arguments that may be left out whole, is optional too.
      for (const key of Object.keys(shape)) {
        if (objects.length !== members.length || objects.some((o) => !o.getProperty(key))) shape[key] = true;
      }
    }
    table.set(command.getName(), shape);
  }
  return table;
}

// The desktop shell's own operations ("plugin:<area>|<operation>") are not
// in the dispatcher's table.
const isShellOperation = (name: string) => name.startsWith("plugin:");

// The commands the cloud client and the cloud pages call.
const CLOUD_COMMANDS = [
  "apply_cloud_skill_cover_to_library",
  "apply_cloud_skill_icon_to_library",
  "canonicalize_scan_source_path",
  "complete_library_skill_claim",
  "confirm_library_cloud_claims",
  "credential_file_paths",
  "delete_refresh_token",
  "forget_queued_revoke",
  "load_queued_revokes",
  "queue_token_revoke",
  "detach_space_skill_locally",
  "ingest_skill_into_library",
  "inspect_skill_manifest",
  "install_cloud_skill_to_library",
  "list_library_spaces",
  "list_library_skills",
  "load_refresh_token",
  "mark_library_skill_listing_synced",
  "migrate_library_entities_to_spaces",
  "observe_library_cloud_versions",
  "prepare_skill_upload",
  "read_cloud_media_cache",
  "read_skill_file",
  "read_staged_skill_icon",
  "reconcile_deployment_intents",
  "reconcile_library_cloud_claims",
  "record_client_event",
  "record_http_event",
  "refresh_library_identity_index",
  "rehome_library_skill_deployments",
  "remove_deployment",
  "resolve_space_upload_target",
  "save_exported_file",
  "save_staged_skill_cover",
  "save_staged_skill_icon",
  "set_library_skill_cover_record",
  "set_library_skill_display_metadata",
  "set_library_skill_display_style_record",
  "set_library_skill_icon_record",
  "store_refresh_token",
  "take_feature_usage_trigger",
  "uninstall_skills",
  "update_managed_cloud_skill",
  "write_cloud_media_cache",
  "plugin:shell|open",
];

// Commands the backend registers that no page calls yet; each gets its type
// in the map with the page that first calls it.
const NOT_YET_CALLED = [
  "capture_shortcut_status",
  "check_signed_app_update",
  "fork_library_skill_to_space",
  "link_input_open",
  "link_shortcut_status",
  "relocate_library_skill_to_space",
  "repair_library_skill_deployment",
  "restart_app",
  "switch_deployment_mode",
];

describe("the command map", () => {
  const backend = backendTable();
  const page = pageTable();

  it("names only commands the backend registers, and every one of them but those no page calls yet", () => {
    const typed = [...page.keys()].filter((name) => !isShellOperation(name));
    expect(typed.filter((name) => !backend.has(name))).toEqual([]);
    const untyped = [...backend.keys()].filter((name) => !page.has(name)).sort();
    expect(untyped).toEqual([...NOT_YET_CALLED].sort());
  });

  it("gives each command the backend's argument keys and leaves out none the backend requires", () => {
    const differing: Record<string, { page: Shape; backend: Shape }> = {};
    for (const [name, shape] of backend) {
      const typed = page.get(name);
      if (!typed) continue;
      const sameKeys = JSON.stringify(Object.keys(typed).sort()) === JSON.stringify(Object.keys(shape).sort());
      const omitsRequired = Object.keys(shape).some((key) => !shape[key] && typed[key]);
      if (!sameKeys || omitsRequired) differing[name] = { page: typed, backend: shape };
    }
    expect(differing).toEqual({});
  });

  it("types every command the cloud client and its pages call", () => {
    expect(CLOUD_COMMANDS.filter((name) => !page.has(name))).toEqual([]);
  });
});
