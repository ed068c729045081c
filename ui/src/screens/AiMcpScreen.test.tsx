// @vitest-environment jsdom
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setHost } from "../bridge";
import { createFakeHost, type FakeHost } from "../bridge/fake";
import { registerConfirmHost } from "../dialogs/confirm";
import AiMcpScreen from "./AiMcpScreen";
import { MASKED_TOKEN } from "./aimcp/mcpModel";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let host: FakeHost;
let root: Root;
let el: HTMLDivElement;
let info: { token: string | null; endpoint: string; port: number; running: boolean; last_error: string | null };
const count = (cmd: string) => host.calls.filter((c) => c.cmd === cmd).length;
const button = (text: string) => [...el.querySelectorAll("button")].find((b) => b.textContent === text);
const tokenField = () => el.querySelector<HTMLInputElement>("input[aria-label='Auth token']");

async function mount() {
  el = document.createElement("div");
  document.body.appendChild(el);
  root = createRoot(el);
  await act(async () => root.render(<AiMcpScreen />));
  await act(async () => {});
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, "error").mockImplementation(() => {});
  host = createFakeHost();
  info = { token: "old-token", endpoint: "http://127.0.0.1:1423/mcp", port: 1423, running: true, last_error: null };
  host.on("get_mcp_info", () => ({ ...info }));
  host.on("get_mcp_client_configs", () => [{ id: "x", name: "X", config_path: null, snippet: `{"t":"${info.token}"}`, format: "json", merge_note: null }]);
  host.on("get_setup_prompt", () => ({ prompt: `token ${info.token}` }));
  host.on("list_mcp_skills", () => []);
  host.on("rotate_mcp_token", () => {
    info.token = info.token ? "new-token" : "first-token";
    return null;
  });
  setHost(host);
});

afterEach(async () => {
  await act(async () => root.unmount());
  el.remove();
  registerConfirmHost(null);
  setHost(null);
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("AI & MCP screen", () => {
  it("asks before rotating and shows the new token, which Hide masks again", async () => {
    const ask = vi.fn(async () => true);
    registerConfirmHost(ask);
    await mount();
    expect(tokenField()!.value).toBe(MASKED_TOKEN);
    await act(async () => button("Rotate")!.click());
    await act(async () => {});
    expect(ask).toHaveBeenCalledOnce();
    expect(tokenField()!.value).toBe("new-token");
    expect(el.querySelector(".prompt-box")!.textContent).toBe("token new-token");
    // The prompt and the snippets carry the token: masked with it.
    await act(async () => button("Hide")!.click());
    expect(tokenField()!.value).toBe(MASKED_TOKEN);
    expect(el.querySelector(".prompt-box")!.textContent).toBe(`token ${MASKED_TOKEN}`);
    expect(el.querySelector(".code-pre")!.textContent).toBe(`{"t":"${MASKED_TOKEN}"}`);
  });

  it("generates a first token without asking", async () => {
    info.token = null;
    const ask = vi.fn(async () => true);
    registerConfirmHost(ask);
    await mount();
    expect(el.querySelector("[data-testid=mcp-status]")!.textContent).toContain("No token set");
    expect(button("Copy prompt")!.disabled).toBe(true);
    await act(async () => button("Generate token")!.click());
    await act(async () => {});
    expect(ask).not.toHaveBeenCalled();
    expect(count("rotate_mcp_token")).toBe(1);
    expect(tokenField()!.value).not.toBe(MASKED_TOKEN);
  });

  it("polls a server that never starts 15 times, then only every 10 seconds", async () => {
    info.running = false;
    info.last_error = "port in use";
    await mount();
    const first = count("get_mcp_info");
    for (let i = 0; i < 20; i++) await act(async () => vi.advanceTimersByTime(2000));
    // 40 s: 15 wait attempts plus four 10 s refreshes.
    expect(count("get_mcp_info") - first).toBe(15 + 4);
    expect(el.textContent).toContain("port in use");
  });

  it("fetches configs and prompt again when the server comes up", async () => {
    info.running = false;
    await mount();
    const prompts = count("get_setup_prompt");
    info.running = true;
    info.port = 1424;
    await act(async () => vi.advanceTimersByTime(2000));
    await act(async () => {});
    expect(count("get_setup_prompt")).toBe(prompts + 1);
    expect(el.querySelector("[data-testid=mcp-status]")!.textContent).toContain("Running on port 1424");
  });
});
