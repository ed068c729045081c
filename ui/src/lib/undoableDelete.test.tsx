// @vitest-environment jsdom
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useUndoableDelete } from "./undoableDelete";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root;
let api!: ReturnType<typeof useUndoableDelete>;
const commit = vi.fn<(id: string) => Promise<unknown>>();
const settle = vi.fn();

function Screen() {
  api = useUndoableDelete(commit, settle);
  return null;
}

beforeEach(async () => {
  vi.useFakeTimers();
  commit.mockReset().mockResolvedValue(null);
  settle.mockReset();
  vi.spyOn(console, "error").mockImplementation(() => {});
  root = createRoot(document.createElement("div"));
  await act(async () => root.render(<Screen />));
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("delete with undo", () => {
  it("hides at once and commits after 6000 ms", async () => {
    await act(async () => api.remove("a", "Scan deleted"));
    await act(async () => api.remove("a", "Scan deleted"));
    expect([...api.pending]).toEqual(["a"]);
    await act(async () => vi.advanceTimersByTime(5999));
    expect(commit).not.toHaveBeenCalled();
    await act(async () => vi.advanceTimersByTime(1));
    expect(commit.mock.calls).toEqual([["a"]]);
    expect(settle).toHaveBeenCalledTimes(1);
    expect([...api.pending]).toEqual([]);
    await act(async () => root.unmount());
  });

  it("commits every open window when the screen closes", async () => {
    await act(async () => api.remove("a", "x"));
    await act(async () => api.remove("b", "y"));
    await act(async () => root.unmount());
    expect(commit.mock.calls).toEqual([["a"], ["b"]]);
    await act(async () => vi.advanceTimersByTime(6000));
    expect(commit).toHaveBeenCalledTimes(2);
    expect(settle).not.toHaveBeenCalled();
  });

  it("a failed commit still settles and unmarks", async () => {
    commit.mockRejectedValue("Schedule not found");
    await act(async () => api.remove("a", "x"));
    await act(async () => vi.advanceTimersByTime(6000));
    expect(console.error).toHaveBeenCalledWith("Delete failed:", "Schedule not found");
    expect(settle).toHaveBeenCalledTimes(1);
    expect([...api.pending]).toEqual([]);
    await act(async () => root.unmount());
  });
});
