import { describe, expect, it } from "vitest";
import { clearingShift, type Rect } from "./overlays";

const rect = (left: number, top: number, right: number, bottom: number): Rect => ({ left, top, right, bottom });
const view = rect(0, 0, 800, 600);
// The rank legend at the bottom left and the company box at the top right.
const legend = rect(12, 400, 262, 588);
const info = rect(508, 12, 788, 120);

describe("keeping markers out from under the map's boxes", () => {
  it.each([
    ["a grid clear of both stays", rect(300, 150, 500, 380), { dx: 0, dy: 0 }],
    ["a grid whose bottom-left corner is under the legend moves up (the shorter way)", rect(200, 170, 500, 430), { dx: 0, dy: -38 }],
    ["a grid under the company box moves down", rect(300, 100, 540, 300), { dx: 0, dy: 28 }],
    ["a grid under both moves diagonally between them", rect(240, 110, 520, 410), { dx: -20, dy: -18 }],
    ["a grid too big for any free place cannot be cleared", rect(20, 20, 780, 580), null],
  ] as const)("%s", (_, grid, expected) => {
    expect(clearingShift(grid, [legend, info], view)).toEqual(expected);
  });

  it("never moves the grid out of the view", () => {
    const shift = clearingShift(rect(100, 250, 400, 590), [legend, info], view)!;
    expect(shift).not.toBeNull();
    const moved = rect(100 + shift.dx, 250 + shift.dy, 400 + shift.dx, 590 + shift.dy);
    expect(moved.left >= 0 && moved.top >= 0 && moved.right <= 800 && moved.bottom <= 600).toBe(true);
    expect(moved.left >= legend.right + 8 || moved.bottom <= legend.top - 8).toBe(true);
  });
});
