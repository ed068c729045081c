import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { AppSettings, Project, Scan, ScanResult } from "../bridge";
import { CaptureQueue, type CaptureAnswer, type CaptureQueueDeps } from "./captureQueue";
import {
  OVERRIDE_KEY, answerTheme, answerZoom, loadCaptureData, overrideRecord, parseCaptureRequest, pointRanksOf, type CaptureBackend,
} from "./captureRequest";

const result = (places: string[], o: Partial<ScanResult> = {}) =>
  ({ latitude: 1, longitude: 2, rank: 1, found: true, top_results: places.map((p) => ({ place_id: p, name: p })), ...o }) as unknown as ScanResult;

describe("capture requests", () => {
  it.each([
    [{ request_id: "r", scan_id: "s" }, { requestId: "r", scanId: "s", zoomOffset: 0 }],
    [{ request_id: 5, scan_id: "s" }, null],
    [{ request_id: "r" }, null],
    [null, null],
    [{ request_id: "r", scan_id: "s", place_id: "", business_name: "", zoom_offset: "x" }, { requestId: "r", scanId: "s", zoomOffset: 0 }],
    [
      { request_id: "r", scan_id: "s", place_id: "P", business_name: "Bo", zoom_offset: -1, report_id: "x",
        point_ranks: [{ point_index: 0, rank: 2 }, { point_index: -1, rank: 1 }, { point_index: 1, rank: 0 }, { point_index: 2.5, rank: 3 }] },
      { requestId: "r", scanId: "s", placeId: "P", businessName: "Bo", zoomOffset: -1, pointRanks: [{ point_index: 0, rank: 2 }] },
    ],
    [{ request_id: "r", scan_id: "s", point_ranks: [{ point_index: -1, rank: 1 }] }, { requestId: "r", scanId: "s", zoomOffset: 0 }],
  ])("payload %j", (payload, expected) => expect(parseCaptureRequest(payload)).toEqual(expected));

  it("finds a business's rank at each point where it is listed", () => {
    expect(pointRanksOf([result(["A", "P"]), result(["A"]), result(["P", "P"])], "P")).toEqual([
      { point_index: 0, rank: 2 }, { point_index: 2, rank: 1 },
    ]);
  });

  it("moves another business's ranks from point indexes to result positions", () => {
    const results = [result([], { point_index: 2 }), result([], { point_index: 0 }), result([], { point_index: 1 })];
    expect(overrideRecord({ placeId: "P", displayName: "Bo", pointRanks: [{ point_index: 0, rank: 4 }, { point_index: 2, rank: 1 }] }, results))
      .toEqual({ key: OVERRIDE_KEY, name: "Bo", is_target: false, point_ranks: [{ point_index: 0, rank: 1 }, { point_index: 1, rank: 4 }] });
  });

  it.each([[" light ", "light"], ["", "dark"], [undefined, "dark"]])("theme %j answers %j", (t, a) => {
    expect(answerTheme(t === undefined ? null : ({ map_theme: t } as AppSettings))).toBe(a);
  });
  it.each([[-1, "wide"], [0, "close"], [0.5, "close"]])("zoom offset %d is %s", (z, a) => expect(answerZoom(z)).toBe(a));
});

describe("loading a capture", () => {
  const scan = { id: "s", project_id: "p", keyword: "plumber", grid_spacing_meters: null } as Scan;
  const project = { id: "p", latitude: 5, longitude: 6, business_name: "Acme", grid_spacing_meters: 800 } as Project;
  const api = (o: Partial<CaptureBackend> = {}): CaptureBackend => ({
    getScan: async () => scan, getResults: async () => [result(["A", "P"])], getSettings: async () => { throw "no settings"; },
    getProject: async () => project, ...o,
  });

  it.each([
    [{ getScan: async () => null }, {}, "scan s not found"],
    [{ getResults: async () => [] }, {}, "scan s has no results"],
    [{ getProject: async () => null }, {}, "project p not found"],
    [{}, { placeId: "Z" }, "the business was not observed in the scan's results — no grid to render"],
  ])("refuses %#", async (o, req, message) => {
    await expect(loadCaptureData({ requestId: "r", scanId: "s", zoomOffset: 0, ...req }, api(o as Partial<CaptureBackend>))).rejects.toThrow(message);
  });

  it("draws a listed business with its found ranks and a fallback name", async () => {
    const d = await loadCaptureData({ requestId: "r", scanId: "s", zoomOffset: 0, placeId: "P" }, api());
    expect(d).toMatchObject({ theme: "dark", gridSpacingMeters: 800, businessName: "Acme", keyword: "plumber",
      override: { placeId: "P", displayName: "Business", pointRanks: [{ point_index: 0, rank: 2 }] } });
  });
});

describe("capture queue", () => {
  let answers: CaptureAnswer[];
  let order: string[];
  beforeEach(() => {
    vi.useFakeTimers();
    vi.spyOn(console, "warn").mockImplementation(() => {});
    vi.spyOn(console, "error").mockImplementation(() => {});
    vi.spyOn(console, "info").mockImplementation(() => {});
    answers = [];
    order = [];
  });
  afterEach(() => {
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

  const deps = (o: Partial<CaptureQueueDeps> = {}): CaptureQueueDeps => ({
    load: async (req) => ({ requestId: req.requestId, theme: "dark", zoomOffset: req.zoomOffset }) as never,
    show: async (_seq, data) => {
      order.push(data.requestId);
      return {} as HTMLElement;
    },
    hide: () => {},
    capture: async () => ({ pngBase64: "iVBORw==", tiles: "ok" }),
    cleanup: () => {},
    answer: async (a) => answers.push(a),
    wait: (ms) => new Promise((r) => setTimeout(r, ms)),
    timer: (fn, ms) => {
      const t = setTimeout(fn, ms);
      return () => clearTimeout(t);
    },
    ...o,
  });
  const req = (id: string, zoomOffset = 0) => ({ requestId: id, scanId: "s", zoomOffset });

  it("answers requests one at a time in arrival order", async () => {
    const q = new CaptureQueue(deps());
    q.push(req("a"));
    q.push(req("b", -1));
    q.push(req("c"));
    await vi.advanceTimersByTimeAsync(2600);
    expect(order).toEqual(["a", "b"]);
    await vi.advanceTimersByTimeAsync(6000);
    expect(answers.map((a) => [a.requestId, a.zoom, a.tiles, a.pngBase64])).toEqual([
      ["a", "close", "ok", "iVBORw=="], ["b", "wide", "ok", "iVBORw=="], ["c", "close", "ok", "iVBORw=="],
    ]);
  });

  it("sends no answer for a failed load or an empty image and goes on", async () => {
    let n = 0;
    const q = new CaptureQueue(deps({
      load: async (r) => {
        if (r.requestId === "bad") throw new Error("scan s not found");
        return { requestId: r.requestId, theme: "dark", zoomOffset: 0 } as never;
      },
      capture: async () => ({ pngBase64: n++ === 0 ? null : "eA==", tiles: "missing" }),
    }));
    q.push(req("bad"));
    q.push(req("empty"));
    q.push(req("ok"));
    await vi.advanceTimersByTimeAsync(10000);
    expect(answers.map((a) => [a.requestId, a.tiles])).toEqual([["ok", "missing"]]);
  });

  it("abandons a job that takes longer than 25 seconds", async () => {
    const q = new CaptureQueue(deps({ capture: (() => new Promise(() => {})) as CaptureQueueDeps["capture"] }));
    q.push(req("stuck"));
    q.push(req("next"));
    await vi.advanceTimersByTimeAsync(25000);
    expect(order).toEqual(["stuck", "next"]);
    expect(console.warn).toHaveBeenCalledWith(expect.stringContaining("Timed out waiting for the capture"));
  });
});
