// Lint rules for the interface, its build tools and the injected bridge.
import js from "@eslint/js";
import { defineConfig, globalIgnores } from "eslint/config";
import reactHooks from "eslint-plugin-react-hooks";
import globals from "globals";
import tseslint from "typescript-eslint";

// The raw bridge is the bridge's own.
const rawBridge = {
  selector: "MemberExpression[property.name='__TARNIX__']",
  message: "the raw bridge is the bridge's own (src/bridge)",
};

// The backend commands that change what the library holds: the records of
// skills and their ties to cloud skills, deployments and snapshots. A write
// that follows from the state of the cloud service or another device is
// decided by a flow module (a plain module that reads what it depends on
// right before acting and answers a typed outcome); hooks and components
// call those modules and map their outcomes. A command of this list in a
// hook or a component fails the lint.
const libraryWrites = [
  "add_library_skill_deployment",
  "apply_cloud_skill_cover_to_library",
  "apply_cloud_skill_icon_to_library",
  "clear_library_skill_attribution",
  "complete_library_skill_claim",
  "copy_skill_to_agents",
  "confirm_library_cloud_claims",
  "detach_space_skill_locally",
  "ingest_skill_into_library",
  "install_cloud_skill_to_library",
  "mark_library_skill_listing_synced",
  "migrate_library_entities_to_spaces",
  "reconcile_deployment_intents",
  "reconcile_library_cloud_claims",
  "refresh_library_identity_index",
  "rehome_library_skill_deployments",
  "remove_deployment",
  "remove_from_library",
  "resolve_space_upload_target",
  "restore_update_snapshot",
  "set_library_skill_cover_record",
  "set_library_skill_display_metadata",
  "set_library_skill_display_style_record",
  "set_library_skill_icon_record",
  "uninstall_skills",
  "update_managed_cloud_skill",
];
const libraryWriteCall = {
  selector: `CallExpression[callee.name=/^invoke(WithBody)?$/][arguments.0.value=/^(${libraryWrites.join("|")})$/]`,
  message: "a hook or component calls a flow module for this write and maps its outcome",
};

export default defineConfig(
  globalIgnores(["dist/", "node_modules/", "coverage/"]),
  js.configs.recommended,
  tseslint.configs.recommended,
  {
    files: ["src/**/*.{ts,tsx}"],
    languageOptions: { globals: globals.browser },
    plugins: { "react-hooks": reactHooks },
    rules: {
      "react-hooks/rules-of-hooks": "error",
      "react-hooks/exhaustive-deps": "error",
    },
  },
  {
    // Type-aware rules for promises: none left floating, none handed where
    // a plain value or a void callback is expected.
    files: ["src/**/*.{ts,tsx}"],
    languageOptions: { parserOptions: { projectService: true, tsconfigRootDir: import.meta.dirname } },
    rules: {
      "@typescript-eslint/no-floating-promises": "error",
      "@typescript-eslint/no-misused-promises": "error",
    },
  },
  {
    // Only the cloud client talks HTTP.
    files: ["src/**/*.{ts,tsx}"],
    ignores: ["src/cloud/**", "src/test/**", "**/*.test.{ts,tsx}"],
    rules: {
      "no-restricted-globals": ["error", { name: "fetch", message: "HTTP goes through the cloud client (src/cloud)" }],
      "no-restricted-properties": [
        "error",
        ...["window", "globalThis", "self"].map((object) => ({
          object,
          property: "fetch",
          message: "HTTP goes through the cloud client (src/cloud)",
        })),
      ],
    },
  },
  {
    // Only the bridge reaches the object the shell injects; the rest of the
    // interface calls its typed commands.
    files: ["src/**/*.{ts,tsx}"],
    ignores: ["src/bridge/**", "src/test/**", "**/*.test.{ts,tsx}"],
    rules: {
      "no-restricted-syntax": ["error", rawBridge],
      "no-restricted-imports": [
        "error",
        {
          paths: [],
          patterns: [
            {
              group: ["**/bridge/core"],
              importNames: ["getBridge"],
              message: "the raw bridge is the bridge's own; call its typed commands",
            },
          ],
        },
      ],
    },
  },
  {
    // Hooks and components map the outcomes of flow modules; the library's
    // writes are the flow modules' own.
    files: ["src/**/use*.{ts,tsx}", "src/**/*.tsx"],
    ignores: ["src/bridge/**", "src/test/**", "**/*.test.{ts,tsx}"],
    rules: { "no-restricted-syntax": ["error", rawBridge, libraryWriteCall] },
  },
  {
    // Injected as a classic script before any page script runs.
    files: ["src/bridge/injected.js"],
    languageOptions: { sourceType: "script", globals: globals.browser },
  },
  {
    files: ["tools/**/*.mjs", "*.config.{js,ts}"],
    languageOptions: { globals: globals.node },
  },
  {
    // The owner of the settings hands the locale in; the bridge and the
    // translations stay free of the settings store.
    files: ["src/bridge/**/*.{ts,tsx}", "src/i18n/**/*.{ts,tsx}"],
    ignores: ["**/*.test.{ts,tsx}"],
    rules: {
      "no-restricted-imports": [
        "error",
        { patterns: [{ group: ["**/settings/*"], message: "pass the locale in from the settings' owner" }] },
      ],
    },
  },
);
