// @vitest-environment jsdom
import { act } from "react";
import { createRoot } from "react-dom/client";
import { MemoryRouter } from "react-router";
import { afterEach, expect, it, vi } from "vitest";
import { setHost } from "../bridge";
import { createFakeHost } from "../bridge/fake";
import { ScanCompletionHandler } from "./ScanCompletionHandler";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

afterEach(() => {
  setHost(null);
  vi.restoreAllMocks();
});

it("logs a failed subscription instead of leaving automatic export to stop unnoticed", async () => {
  const error = vi.spyOn(console, "error").mockImplementation(() => {});
  const host = createFakeHost();
  host.listen = () => Promise.reject("event bridge gone");
  setHost(host);
  const root = createRoot(document.createElement("div"));
  await act(async () => root.render(<MemoryRouter><ScanCompletionHandler /></MemoryRouter>));
  await act(async () => {});
  expect(error).toHaveBeenCalledWith("[ScanCompletionHandler] listen error:", "event bridge gone");
  await act(async () => root.unmount());
});
