// Lint rules for the interface, its build tools and the injected bridge.
import js from "@eslint/js";
import { defineConfig, globalIgnores } from "eslint/config";
import reactHooks from "eslint-plugin-react-hooks";
import globals from "globals";
import tseslint from "typescript-eslint";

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
      "no-restricted-syntax": [
        "error",
        {
          selector: "MemberExpression[property.name='__TARNIX__']",
          message: "the raw bridge is the bridge's own (src/bridge)",
        },
      ],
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
