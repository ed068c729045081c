import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";

// Date tests read local times one hour ahead of UTC, all year round.
process.env.TZ = "Etc/GMT-1";

export default defineConfig({
  plugins: [react()],
  base: "/",
  build: {
    outDir: "dist",
    emptyOutDir: true,
    // Everything is embedded in the program: no inlined data URLs that the
    // content security policy would have to allow for fonts.
    assetsInlineLimit: 0,
    target: "es2022",
    sourcemap: false,
    rolldownOptions: {
      // askConfirmation as an entry of its own (same module instance as the
      // app's), so that the end-to-end tests can ask the one mounted host.
      input: { index: "index.html", confirm: "src/dialogs/confirm.ts" },
      preserveEntrySignatures: "exports-only",
    },
  },
  test: {
    environment: "node",
    // The lint test starts ESLint, slow on a loaded machine.
    testTimeout: 30000,
    include: ["src/**/*.test.ts", "src/**/*.test.tsx"],
  },
});
