/// <reference types="vitest/config" />
import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";
import { fileURLToPath } from "node:url";
import { readDeploymentSettings } from "./deploymentSettings";

const deployment = readDeploymentSettings(new URL("../lib/config/build_settings.h", import.meta.url));

// The built `dist` folder is what the desktop host embeds; the development server keeps port 1420.
export default defineConfig({
  base: "/",
  plugins: [react(), tailwindcss()],
  define: { __LUMORA_DEPLOYMENT__: JSON.stringify(deployment) },
  resolve: { alias: { "@": fileURLToPath(new URL("./src", import.meta.url)) } },
  server: { port: 1420, strictPort: true },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    target: "es2022",
    sourcemap: false,
    // Escaped non-ASCII characters keep each script's source text one byte per character in the web process
    // (a single "…" otherwise stores the whole file as UTF-16 for as long as the page lives).
    rolldownOptions: { output: { charset: "ascii" } },
  },
  test: {
    include: ["tests/unit/**/*.test.{ts,tsx}"],
    environment: "happy-dom",
    // CI runs the suite on two busy cores, where a test that takes a fraction of a second alone can take tens of
    // seconds; the limits only guard against a hang.
    testTimeout: 60_000,
    hookTimeout: 60_000,
  },
});
