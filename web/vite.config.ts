/// <reference types="vitest/config" />
import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";

// The build output is compiled into the native program, which serves it from its own origin.
export default defineConfig({
  plugins: [react()],
  clearScreen: false,
  server: { port: 1420, strictPort: true },
  build: {
    target: "safari15",
    // The native build embeds the page; no public folder, no copied extras.
    copyPublicDir: false,
    modulePreload: { polyfill: false },
  },
  test: {
    environment: "jsdom",
    setupFiles: ["src/test/setup.ts"],
    // Style sheets read as text (the colour checks) keep their content; imported ones stay empty.
    css: { include: [/\.css\?raw$/] },
  },
});
