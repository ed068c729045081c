import js from "@eslint/js";
import tseslint from "typescript-eslint";
import reactHooks from "eslint-plugin-react-hooks";
import globals from "globals";

// Screens reach the back end only through the bridge module; the host objects
// are private to it.
const hostGlobals = [
  { name: "__KORVESSA__", message: "Use invoke/listen from src/bridge." },
  { name: "__korvessaEvent", message: "Use listen from src/bridge." },
  { name: "webkit", message: "Use invoke/listen from src/bridge." },
];
const hostProperties = [
  { object: "window", property: "__KORVESSA__", message: "Use invoke/listen from src/bridge." },
  { object: "window", property: "webkit", message: "Use invoke/listen from src/bridge." },
  { object: "window", property: "__korvessaEvent", message: "Use listen from src/bridge." },
];

export default tseslint.config(
  { ignores: ["dist", "node_modules"] },
  js.configs.recommended,
  ...tseslint.configs.recommended,
  {
    files: ["src/**/*.{ts,tsx}"],
    languageOptions: { globals: globals.browser },
    plugins: { "react-hooks": reactHooks },
    rules: {
      "react-hooks/rules-of-hooks": "error",
      "react-hooks/exhaustive-deps": "warn",
      "no-restricted-globals": ["error", ...hostGlobals],
      "no-restricted-properties": ["error", ...hostProperties],
      // Names scraped from Maps and log texts are shown as text, never as markup.
      "no-restricted-syntax": ["error",
        { selector: "JSXAttribute[name.name='dangerouslySetInnerHTML']", message: "Render text, not HTML." },
        { selector: "AssignmentExpression[left.property.name=/^(innerHTML|outerHTML)$/]", message: "Render text, not HTML." },
        { selector: "CallExpression[callee.property.name='insertAdjacentHTML']", message: "Render text, not HTML." },
      ],
      "no-restricted-imports": ["error", {
        patterns: [{
          group: ["**/bridge/hosts/*", "**/bridge/hosts"],
          message: "Import invoke/listen from the bridge module, not a host.",
        }],
      }],
    },
  },
  {
    // The bridge itself talks to the hosts.
    files: ["src/bridge/**"],
    rules: { "no-restricted-globals": "off", "no-restricted-properties": "off", "no-restricted-imports": "off" },
  },
);
