import { defineConfig, type Plugin } from "vitest/config";
import react from "@vitejs/plugin-react";

import { buildFonts, FONTS_DIR } from "./tools/fonts.mjs";
import { buildToolLogos, LOGOS_DIR } from "./tools/toolLogos.mjs";

// Generates the icon font and the text font's stylesheet before any module
// is transformed; the stylesheets import them as "@fonts/...".
function fonts(): Plugin {
  return {
    name: "tarnix-fonts",
    async buildStart() {
      await buildFonts();
    },
  };
}

// Scales the agent tool logos to their 100 x 100 pictures; the catalogue
// imports them as "@logos/...".
function toolLogos(): Plugin {
  return {
    name: "tarnix-tool-logos",
    buildStart() {
      buildToolLogos();
    },
  };
}

// The hooks the end-to-end suite drives (config/buildFlags.ts): built into
// the interface's own tests and into an app built with the commands only the
// tests call (cmake/web.cmake sets TARNIX_TEST_HOOKS=1 for it); left out of
// a release.
const TEST_HOOKS = process.env.TARNIX_TEST_HOOKS === "1" || process.env.VITEST !== undefined;

// Built files are embedded into the executable and served from tarnix://localhost/.
// Every emitted name is name-hash8.ext under assets/, and the only inline scripts
// in the page are the boot page's own (their hashes go into the security policy),
// so the module-preload polyfill stays off. Nothing is inlined as a data URL.
export default defineConfig({
  base: "/",
  define: { __TARNIX_TEST_HOOKS__: JSON.stringify(TEST_HOOKS) },
  plugins: [fonts(), toolLogos(), react()],
  resolve: { alias: { "@fonts": FONTS_DIR, "@logos": LOGOS_DIR } },
  // The dictionaries become JSON.parse calls, which start faster than the
  // same data as object literals.
  json: { stringify: true },
  server: { port: 1423, strictPort: true },
  build: {
    outDir: "dist",
    assetsDir: "assets",
    target: "safari16",
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    rollupOptions: {
      output: {
        entryFileNames: "assets/[name]-[hash:8].js",
        chunkFileNames: "assets/[name]-[hash:8].js",
        assetFileNames: "assets/[name]-[hash:8][extname]",
      },
    },
  },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.{ts,tsx}"],
    // The two-device model needs a built backend: scripts/sync-model.sh runs it.
    exclude: ["**/node_modules/**", "src/**/*.model.test.ts"],
    // Files run in VM contexts of shared workers: a file does not pay for a
    // process and a fresh module cache of the test tools of its own.
    pool: "vmThreads",
    setupFiles: ["src/test/webCrypto.ts", "src/test/locales.ts", "src/test/asyncWaits.ts"],
    // A time-out only stops a test that hangs: importing the whole shell into
    // a fresh module graph alone takes seconds on a busy two-core machine.
    testTimeout: 20_000,
    // Type tests (*.test-d.ts): what the compiler must accept and refuse.
    typecheck: { enabled: true, include: ["src/**/*.test-d.ts"], tsconfig: "./tsconfig.json" },
  },
});
