import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";

// Built files are embedded into the executable and served from tarnix://localhost/.
// Every emitted name is name-hash8.ext under assets/, and the only inline scripts
// in the page are the boot page's own (their hashes go into the security policy),
// so the module-preload polyfill stays off.
export default defineConfig({
  base: "/",
  plugins: [react()],
  server: { port: 1423, strictPort: true },
  build: {
    outDir: "dist",
    assetsDir: "assets",
    target: "safari16",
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
  },
});
