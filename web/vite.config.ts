/// <reference types="vitest/config" />
import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";
import { readFileSync } from "node:fs";
import { xtermPatches } from "./xtermPatches.ts";

// The version has one source, the project line of the C++ build.
const cmakeLists = readFileSync(new URL("../CMakeLists.txt", import.meta.url), "utf8");
const version = /project\(\s*kavio\s+VERSION\s+([0-9.]+)/.exec(cmakeLists)?.[1];
if (!version) throw new Error("no `project(kavio VERSION …)` line in ../CMakeLists.txt");

// The page is served from the executable's embedded asset table under
// kavio-app://localhost/, so every address in the build is relative to "/".
export default defineConfig({
  plugins: [react(), xtermPatches()],
  // The dev server runs the same patched emulator as the build.
  optimizeDeps: { exclude: ["@xterm/xterm"] },
  define: { __APP_VERSION__: JSON.stringify(version) },
  base: "/",
  build: {
    outDir: "dist",
    emptyOutDir: true,
    target: "es2022",
    // The executable embeds every file; inlined assets would only grow the JS.
    assetsInlineLimit: 0,
    chunkSizeWarningLimit: 600,
  },
  server: { port: 1430, strictPort: true },
  test: {
    environment: "jsdom",
    include: ["tests/unit/**/*.test.{ts,tsx}"],
    setupFiles: ["tests/unit/setup.ts"],
    testTimeout: 30_000,
  },
});
