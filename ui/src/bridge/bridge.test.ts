import { afterEach, describe, expect, it } from "vitest";
import { APP_COMMANDS } from "./commands";
import { EVENTS } from "./events";
import { createFakeHost } from "./fake";
import { createWebkitHost } from "./hosts/webkit";
import { createSchedule, getLogs, invoke, listen, resolveReportAsset, saveScanImage, setHost } from "./index";

afterEach(() => setHost(null));

describe("command and event tables", () => {
  it("name 63 distinct commands and eight events", () => {
    expect(new Set(APP_COMMANDS).size).toBe(63);
    expect(new Set(EVENTS).size).toBe(8);
  });
});

describe("filled-in arguments", () => {
  it.each([
    [() => getLogs(), { cmd: "get_logs", args: {} }],
    [() => getLogs({ category: "scan", severity: "", search: undefined, limit: 50, offset: 0 }),
      { cmd: "get_logs", args: { category: "scan", limit: 50, offset: 0 } }],
    [() => saveScanImage("s1", "AAA"), { cmd: "save_scan_image", args: { scanId: "s1", pngBase64: "AAA", variant: null } }],
    [() => resolveReportAsset({ requestId: "r", pngBase64: "B" }),
      { cmd: "resolve_report_asset", args: { requestId: "r", pngBase64: "B", tiles: "unknown", theme: "", zoom: "" } }],
  ])("call %#", async (call, want) => {
    const fake = createFakeHost();
    fake.on(want.cmd as "get_logs", () => null);
    setHost(fake);
    await call();
    expect(fake.calls).toEqual([want]);
  });

  it("create_schedule leaves id and creation time to the back end", async () => {
    const fake = createFakeHost();
    fake.on("create_schedule", () => null);
    setHost(fake);
    await createSchedule({ project_id: "p", frequency: "daily", day_of_week: null, day_of_month: null, time_of_day: "09:00",
      enabled: true, scan_all_keywords: true, selected_keywords: [], scan_type: "local", api_mode: null });
    expect(fake.calls[0]!.args.schedule).toMatchObject({ project_id: "p", id: "", created_at: "" });
  });

  it("passes the back end's error text through as a plain string", async () => {
    const fake = createFakeHost();
    fake.on("start_scan", () => {
      throw new Error("Scan queue is full");
    });
    setHost(fake);
    await expect(invoke("start_scan", { projectId: "p", keyword: "k" })).rejects.toBe("Scan queue is full");
  });
});

describe("desktop host", () => {
  function handler(reply: (m: Record<string, unknown>) => unknown) {
    const sent: Record<string, unknown>[] = [];
    return { sent, postMessage: async (m: Record<string, unknown>) => { sent.push(m); return reply(m); } };
  }

  (globalThis as { window?: unknown }).window ??= globalThis;

  it("answers values and rejects with the error text", async () => {
    const h = handler((m) => (m.cmd === "get_project"
      ? JSON.stringify({ ok: true, value: null })
      : JSON.stringify({ ok: false, error: "Scan not found" })));
    setHost(createWebkitHost(h));
    await expect(invoke("get_project", { id: "x" })).resolves.toBeNull();
    await expect(invoke("cancel_scan", { scanId: "x" })).rejects.toBe("Scan not found");
    expect(h.sent[0]).toEqual({ kind: "invoke", cmd: "get_project", args: { id: "x" } });
  });

  it("rejects a garbled reply with a text", async () => {
    setHost(createWebkitHost(handler(() => "{not json")));
    await expect(invoke("get_settings")).rejects.toBe("invalid reply from the host");
  });

  it("asks the host for an event once and lets it go with the last listener", async () => {
    const h = handler(() => JSON.stringify({ ok: true, value: null }));
    setHost(createWebkitHost(h));
    const seen: unknown[] = [];
    const off1 = await listen("scan-queued", (e) => seen.push(["a", e.payload.scan_id, e.event]));
    const off2 = await listen("scan-queued", (e) => seen.push(["b", e.payload.scan_id]));
    window.__korvessaEvent!("scan-queued", { scan_id: "s1" });
    window.__korvessaEvent!("scan-dequeued", { scan_id: "s1" });
    off1();
    window.__korvessaEvent!("scan-queued", { scan_id: "s2" });
    off2();
    off2();
    await Promise.resolve();
    expect(seen).toEqual([["a", "s1", "scan-queued"], ["b", "s1"], ["b", "s2"]]);
    expect(h.sent).toEqual([{ kind: "listen", event: "scan-queued" }, { kind: "unlisten", event: "scan-queued" }]);
  });

  it("drops the handler when the host refuses the subscription", async () => {
    const h = handler(() => JSON.stringify({ ok: false, error: "not allowed" }));
    setHost(createWebkitHost(h));
    const seen: unknown[] = [];
    await expect(listen("close-requested", () => seen.push(1))).rejects.toBe("not allowed");
    window.__korvessaEvent!("close-requested", null);
    expect(seen).toEqual([]);
  });
});
