// @vitest-environment jsdom
import { describe, expect, it } from "vitest";
import { markerLabel, averageRank, rankCap } from "../heatmap/markers";
import { RANK_BANDS } from "../heatmap/rankBands";
import type { ScanResult } from "../bridge";
import { mapsLink, matchCompetitor, topResultEntries } from "./pointDetailModel";
import { timeLeftText } from "../scanView/scanViewModel";

const res = (rank: number | null, top: unknown = [], lat = 1): ScanResult =>
  ({ id: String(Math.random()), scan_id: "s", latitude: lat, longitude: 1, rank, found: rank != null, top_results: top, error: null, scanned_at: "", is_center: false });

describe("point detail", () => {
  it("reads bare-name entries", () => {
    expect(topResultEntries(["Shop &amp; Co", { name: "B", rating: 4.5 }])).toEqual([{ name: "Shop &amp; Co" }, { name: "B", rating: 4.5 }]);
  });
  it.each([["https://maps.google.com/x", true], ["http://a.b/", true], ["javascript:alert(1)", false], ["file:///etc/passwd", false], ["not a url", false], [null, false]])(
    "opens %s: %s", (url, ok) => expect(mapsLink(url) !== null).toBe(ok));
  it("matches by place URL first, then by decoded name", () => {
    const recs = [{ key: "a", name: "Shop & Co", is_target: false, point_ranks: [] }, { key: "b", name: "Other", is_target: false, point_ranks: [], place_url: "u" }];
    expect(matchCompetitor({ name: "Shop &amp; Co", place_url: "u" }, recs)?.key).toBe("b");
    expect(matchCompetitor({ name: "Shop &amp; Co" }, recs)?.key).toBe("a");
    expect(matchCompetitor({ name: "None" }, recs)).toBeNull();
  });
});

describe("heatmap figures", () => {
  it("labels a not-found point as the legend does, whatever the result pages held, and a rank past the cap with the cap", () => {
    const legend = RANK_BANDS.find((b) => b.band === 4)!.label;
    expect(markerLabel(null, 20)).toBe(legend);
    expect(markerLabel(null, 5)).toBe(legend);
    expect(markerLabel(12, 10)).toBe("10+");
    expect(markerLabel(3, 20)).toBe("3");
  });
  it("averages not-found points as 20 and skips invalid coordinates", () => {
    expect(averageRank([res(1), res(null), res(5, [], 200)])).toBe(10.5);
    expect(averageRank([])).toBeNull();
  });
  it("caps ranks by the longest result list", () => {
    expect(rankCap([res(1, ["a", "b"]), res(2, [])])).toBe(2);
    expect(rankCap([res(1)])).toBe(20);
  });
  it.each([[2, 10, 1000, null], [3, 0, 1000, null], [3, 10, 3000, "under a minute left"], [3, 60, 3000, "about 1 min left"], [3, 300, 3000, "about 5 min left"]])(
    "time left after %i done, %i remaining, %i ms", (done, rem, ms, text) => expect(timeLeftText(done, rem, ms)).toBe(text));
});
