// @vitest-environment jsdom
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { MemoryRouter } from "react-router";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setHost } from "../bridge";
import { createFakeHost, type FakeHost } from "../bridge/fake";
import { toast } from "../lib/toast";
import { currentDisplayPreferences, setDisplayPreferences } from "../lib/preferences";
import { ScanProvider } from "../scan/ScanContext";
import SchedulesScreen from "./SchedulesScreen";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let host: FakeHost;
let root: Root;
let el: HTMLDivElement;
const count = (cmd: string) => host.calls.filter((c) => c.cmd === cmd).length;
const byLabel = (name: string) => el.querySelector<HTMLButtonElement>(`button[aria-label='${name}']`)!;
// The whole document: the form is a dialog over the page, outside the screen.
const button = (text: string) => [...document.querySelectorAll("button")].find((b) => b.textContent === text)!;

const schedule = {
  id: "s1", project_id: "p1", frequency: "monthly", day_of_week: null, day_of_month: 31, time_of_day: "09:00", enabled: true,
  scan_all_keywords: true, selected_keywords: null, scan_type: null, api_mode: null, last_run_at: null, next_run_at: null, created_at: "",
};

beforeEach(async () => {
  vi.useFakeTimers();
  vi.spyOn(console, "error").mockImplementation(() => {});
  host = createFakeHost();
  host.on("get_schedules", () => [schedule]);
  host.on("get_projects", () => [{ id: "p1", name: "Acme", keywords: ["a"] }]);
  host.on("delete_schedule", () => null);
  setHost(host);
  el = document.createElement("div");
  document.body.appendChild(el);
  root = createRoot(el);
  await act(async () => root.render(<MemoryRouter><ScanProvider><SchedulesScreen /></ScanProvider></MemoryRouter>));
  await act(async () => {});
});

afterEach(async () => {
  await act(async () => root.unmount());
  el.remove();
  setHost(null);
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("schedules screen", () => {
  it("undoing a delete within the window sends nothing; otherwise it commits once", async () => {
    const message = vi.spyOn(toast, "message");
    await act(async () => byLabel("Delete schedule").click());
    expect(el.textContent).toContain("No matching schedules");
    const undo = message.mock.calls[0]![1]!.action!.onClick;
    await act(async () => undo());
    await act(async () => vi.advanceTimersByTime(7000));
    expect(count("delete_schedule")).toBe(0);
    expect(el.textContent).toContain("Acme");
    await act(async () => byLabel("Delete schedule").click());
    await act(async () => vi.advanceTimersByTime(6000));
    expect(count("delete_schedule")).toBe(1);
  });

  it("shows the back end's reason when run now fails", async () => {
    const error = vi.spyOn(toast, "error");
    host.on("run_schedule_now", () => {
      throw "Schedule not found";
    });
    await act(async () => button("Run now").click());
    expect(error).toHaveBeenCalledWith("Schedule not found");
    expect(button("Run now").disabled).toBe(false);
  });

  it("says when run-now scans begin: at once on an idle queue, else after the scans ahead", async () => {
    const success = vi.spyOn(toast, "success");
    host.on("run_schedule_now", () => null);
    await act(async () => button("Run now").click());
    expect(success).toHaveBeenLastCalledWith("Starting this schedule's scans",
      { description: "They begin within 30 seconds. The schedule keeps its regular timing." });
    await act(async () => {
      host.emit("scan-queued", { scan_id: "q1", project_id: "p1", keyword: "a", queue_position: 0 });
      host.emit("scan-queued", { scan_id: "q2", project_id: "p1", keyword: "b", queue_position: 1 });
    });
    await act(async () => button("Run now").click());
    expect(success).toHaveBeenLastCalledWith("Starting this schedule's scans",
      { description: "They join the queue within 30 seconds and begin after the 2 scans ahead of them. The schedule keeps its regular timing." });
  });

  it("shows the back end's text when a pause or a save is refused", async () => {
    const error = vi.spyOn(toast, "error");
    host.on("update_schedule", () => {
      throw "database is locked";
    });
    await act(async () => byLabel("Pause schedule").click());
    expect(error).toHaveBeenLastCalledWith("Failed to update schedule", expect.objectContaining({ description: "database is locked" }));
    host.on("update_schedule", () => {
      throw "time_of_day must be HH:MM (24-hour), got ''";
    });
    await act(async () => byLabel("Edit schedule").click());
    await act(async () => button("Save Changes").click());
    expect(error).toHaveBeenLastCalledWith("Failed to save schedule",
      expect.objectContaining({ description: "time_of_day must be HH:MM (24-hour), got ''" }));
    expect(document.querySelector("[role=dialog]")).not.toBeNull();
  });

  it("opens a stored day 31 in the form without losing it", async () => {
    await act(async () => byLabel("Edit schedule").click());
    // The form is a dialog over the whole page, not part of the screen.
    const form = document.querySelector<HTMLElement>("[role='dialog']")!;
    expect(form.querySelector<HTMLSelectElement>("#sf-dom")!.value).toBe("31");
    expect(el.textContent).toContain("Day 31");
  });

  it("shows the time in the form as the list does, and saves what is typed in that format", async () => {
    const before = currentDisplayPreferences();
    setDisplayPreferences({ ...before, time: "12h" });
    try {
      host.on("get_schedules", () => [{ ...schedule, time_of_day: "18:30" }]);
      host.on("update_schedule", () => null);
      await act(async () => byLabel("Pause schedule").click()); // reloads the list with the new time
      await act(async () => {});
      const listed = el.textContent!.replace(/\u202f/g, " ");
      expect(listed).toContain("6:30 PM");
      expect(listed).not.toContain("18:30");
      await act(async () => byLabel("Edit schedule").click());
      const input = document.querySelector<HTMLInputElement>("#sf-time")!;
      expect(input.value.replace(/\u202f/g, " ")).toBe("6:30 PM");
      const setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
      await act(async () => {
        setValue.call(input, "7:15 am");
        input.dispatchEvent(new Event("input", { bubbles: true }));
      });
      await act(async () => button("Save Changes").click());
      const saved = host.calls.filter((c) => c.cmd === "update_schedule").at(-1)!.args as { schedule: { time_of_day: string } };
      expect(saved.schedule.time_of_day).toBe("07:15");
    } finally {
      setDisplayPreferences(before);
    }
  });
});
