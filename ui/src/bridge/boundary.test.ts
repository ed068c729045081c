import { ESLint } from "eslint";
import { describe, expect, it } from "vitest";

// Screens must reach the back end through the bridge module alone.
const eslint = new ESLint({ cwd: new URL("../..", import.meta.url).pathname });

async function ruleIds(code: string, file = "src/screens/Example.tsx"): Promise<string[]> {
  const [r] = await eslint.lintText(code, { filePath: file });
  return r!.messages.map((m) => m.ruleId ?? "fatal");
}

describe("host access outside the bridge", () => {
  it.each([
    ["window.__KORVESSA__.invoke('get_projects', {});", "no-restricted-properties"],
    ["window.webkit.messageHandlers.korvessa.postMessage({});", "no-restricted-properties"],
    ["__KORVESSA__.invoke('x', {});", "no-restricted-globals"],
    ["import { createBrowserHost } from '../bridge/hosts/browser'; createBrowserHost;", "no-restricted-imports"],
  ])("%s is refused", async (code, rule) => {
    expect(await ruleIds(code)).toContain(rule);
  });

  it.each([
    ["export const A = ({ name }: { name: string }) => <b dangerouslySetInnerHTML={{ __html: name }} />;"],
    ["export function show(el: HTMLElement, t: string) { el.innerHTML = t; }"],
    ["export function show(el: HTMLElement, t: string) { el.insertAdjacentHTML('beforeend', t); }"],
  ])("markup from data is refused: %s", async (code) => {
    expect(await ruleIds(code)).toContain("no-restricted-syntax");
  });

  it("the bridge module itself may use them", async () => {
    expect(await ruleIds("export const b = window.__KORVESSA__;", "src/bridge/hosts/browser.ts")).toEqual([]);
  });

  it("screens may use invoke", async () => {
    expect(await ruleIds("import { invoke } from '../bridge'; void invoke('get_projects');")).toEqual([]);
  });
});
