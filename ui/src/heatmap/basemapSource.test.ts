import { describe, expect, it, vi } from "vitest";
import type { RangeResponse, Source } from "pmtiles";
import { OnceFailingSource } from "./basemapSource";

function fakeSource(answer: () => Promise<RangeResponse>) {
  const calls = vi.fn(answer);
  const source: Source = { getKey: () => "archive", getBytes: () => calls() };
  return { source, calls };
}

describe("basemap source", () => {
  it("after the archive fails once, says so once and asks no more, every answer a quiet abort", async () => {
    const { source, calls } = fakeSource(() => Promise.reject(new TypeError("Failed to fetch")));
    const log = vi.fn();
    const s = new OnceFailingSource(source, log);
    const answers = await Promise.allSettled([0, 1, 2].map((i) => s.getBytes(i * 100, 100)));
    await expect(s.getBytes(0, 100)).rejects.toMatchObject({ name: "AbortError" });
    await expect(s.getBytes(500, 100)).rejects.toMatchObject({ name: "AbortError" });
    // The three asked at once all reached the archive; none after.
    expect(calls).toHaveBeenCalledTimes(3);
    expect(answers.map((a) => a.status === "rejected" && (a.reason as Error).name)).toEqual(["AbortError", "AbortError", "AbortError"]);
    expect(log).toHaveBeenCalledTimes(1);
    expect(log.mock.calls[0]![0]).toMatch(/^\[Basemap\] The basemap cannot be reached \(Failed to fetch\)/);
  });

  it("passes answers and the caller's own aborts through without marking the archive unreachable", async () => {
    const data = new ArrayBuffer(4);
    let fail = true;
    const abort = Object.assign(new Error("aborted"), { name: "AbortError" });
    const { source, calls } = fakeSource(() => (fail ? Promise.reject(abort) : Promise.resolve({ data })));
    const log = vi.fn();
    const s = new OnceFailingSource(source, log);
    await expect(s.getBytes(0, 4)).rejects.toBe(abort);
    fail = false;
    await expect(s.getBytes(0, 4)).resolves.toEqual({ data });
    expect(calls).toHaveBeenCalledTimes(2);
    expect(log).not.toHaveBeenCalled();
  });
});
