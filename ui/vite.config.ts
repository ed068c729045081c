import { defineConfig, type Plugin } from "vite";
import react from "@vitejs/plugin-react";
import path from "node:path";

// Which sources each built file is made of, for the package's copyright check
// (scripts/check-copyright.py). A dot file, so it is not embedded.
function bundleSources(): Plugin {
  const root = path.resolve(import.meta.dirname);
  const name = (id: string) => {
    const plain = id.replace(/^\0/, "").replace(/\?.*$/, "");
    return path.isAbsolute(plain) ? path.relative(root, plain) : "virtual:" + plain;
  };
  return {
    name: "korvessa-bundle-sources",
    apply: "build",
    // After the page plugin has written index.html into the bundle.
    enforce: "post",
    generateBundle(_options, bundle) {
      const sources: Record<string, string[]> = {};
      for (const [file, item] of Object.entries(bundle)) {
        if (item.type === "chunk") {
          const ids = Object.keys(item.modules);
          sources[file] = ids.filter((id) => !/\.css($|\?)/.test(id)).map(name);
          // A chunk's style sheet is made of the style modules it imports.
          const css = ids.filter((id) => /\.css($|\?)/.test(id)).map(name);
          for (const sheet of item.viteMetadata?.importedCss ?? []) sources[sheet] = [...(sources[sheet] ?? []), ...css];
        } else if (!(file in sources)) {
          sources[file] = (item.originalFileNames ?? []).map((f) => name(path.resolve(root, f)));
        }
      }
      this.emitFile({ type: "asset", fileName: ".bundle-sources.json", source: JSON.stringify(sources, null, 1) + "\n" });
    },
  };
}

// Date tests read local times one hour ahead of UTC, all year round.
process.env.TZ = "Etc/GMT-1";

export default defineConfig({
  plugins: [react(), bundleSources()],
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
