import { describe, expect, it } from "vitest";
import { addKeywords, parseKeywords } from "./keywords";
import { gridExtent } from "./gridExtent";
import { importMessage, matchPreset } from "./presets";

describe("keywords", () => {
  it("parses separators and collapses blanks", () => {
    expect(parseKeywords("a,\nb\r\n B\tc, ,  x   y  ")).toEqual(["a", "b", "B", "c", "x y"]);
  });
  it("adds case-insensitively, also within the batch", () => {
    expect(addKeywords([], ["a", "b", "B", "c"])).toEqual(["a", "b", "c"]);
    expect(addKeywords(["a", "b"], ["A"])).toBeNull();
  });
});

describe("form helpers", () => {
  it.each([[5, 500, "local"], [7, 1000, "standard"], [9, 1600, "wide"], [7, 500, null]] as const)("preset of %i/%i", (s, m, k) => {
    expect(matchPreset(s, m)).toBe(k);
  });
  it("builds the import message", () => {
    expect(importMessage({ business_name: "Shop", address: "1 Road" })).toBe(
      "✓ Imported. Filled in the business name, location and address. The address is the nearest one to the map pin, so check it.");
    expect(importMessage({ business_name: null, address: null })).toBe(
      "✓ Imported. Filled in the location. No street address was found for the pin; add it if you want one. The link had no business name; type it exactly as it appears on Google Maps.");
  });
  it("measures a grid's extent", () => {
    const e = gridExtent([{ latitude: 0, longitude: 0, row: 0, col: 0 }, { latitude: 0.01, longitude: 0.01, row: 1, col: 1 }]);
    expect(e.height).toBeCloseTo(1112, -1);
    expect(e.width).toBeCloseTo(1112, -1);
  });
});
