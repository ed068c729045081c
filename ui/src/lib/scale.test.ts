import { describe, expect, it } from "vitest";
import { parseScale, scaleActionFor, scaleLabel, steppedScale } from "./scale";

const key = (k: string, m: Partial<{ ctrlKey: boolean; metaKey: boolean; altKey: boolean; shiftKey: boolean }> = {}) =>
  ({ key: k, ctrlKey: false, metaKey: false, altKey: false, shiftKey: false, ...m });

describe("interface scale", () => {
  it.each([
    ["1.1", 1.1], ["0.8", 0.8], ["1.25", 1.25], ["1.5", 1], ["2", 1], ["abc", 1], [null, 1],
  ])("stored %j reads as %d", (text, f) => {
    expect(parseScale(text)).toBe(f);
  });

  it("steps within the list and holds at the ends", () => {
    let f = 1;
    for (let i = 0; i < 5; i++) f = steppedScale(f, 1);
    expect(f).toBe(1.25);
    expect(steppedScale(0.8, -1)).toBe(0.8);
    expect(steppedScale(1, -1)).toBe(0.9);
    expect([0.8, 1, 1.1, 1.25].map(scaleLabel)).toEqual(["80%", "100%", "110%", "125%"]);
  });

  it.each([
    [key("+", { ctrlKey: true, shiftKey: true }), "up"],
    [key("=", { metaKey: true }), "up"],
    [key("-", { ctrlKey: true }), "down"],
    [key("_", { ctrlKey: true, shiftKey: true }), "down"],
    [key("0", { ctrlKey: true }), "reset"],
    [key("0", { ctrlKey: true, shiftKey: true }), null],
    [key("+", { ctrlKey: true, altKey: true }), null],
    [key("+"), null],
  ])("key %j -> %s", (e, want) => {
    expect(scaleActionFor(e)).toBe(want);
  });
});
