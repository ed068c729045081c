// @vitest-environment jsdom
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setHost, type CreateProjectInput } from "../bridge";
import { createFakeHost } from "../bridge/fake";
import { ProjectFormDialog } from "./ProjectFormDialog";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root;
let el: HTMLDivElement;
let onSubmit: ReturnType<typeof vi.fn<(values: CreateProjectInput) => Promise<unknown>>>;
// The dialog draws into the document's body, outside the element it is rendered from.
const $ = <T extends Element = HTMLElement>(sel: string) => document.querySelector<T>(sel);
const alertLines = () => [...($("[role=alert].form-alert")?.children ?? [])].map((d) => d.textContent);
const submit = () => act(async () => $("button[type=submit]")!.click());
// Types as a user does, through the input's native setter so React sees the change.
const type = (id: string, text: string) => act(async () => {
  const input = $<HTMLInputElement>(`#${id}`)!;
  Object.getOwnPropertyDescriptor(Object.getPrototypeOf(input), "value")!.set!.call(input, text);
  input.dispatchEvent(new Event("input", { bubbles: true }));
});
const marked = (id: string) => $(`#${id}`)!.classList.contains("field-input-error");

beforeEach(async () => {
  const host = createFakeHost();
  host.on("get_settings", () => ({ map_theme: "dark", default_grid_shape: "square" }));
  setHost(host);
  onSubmit = vi.fn(async () => {});
  el = document.createElement("div");
  document.body.appendChild(el);
  root = createRoot(el);
  await act(async () => root.render(<ProjectFormDialog title="Create New Project" onSubmit={onSubmit} onClose={() => {}} />));
});

afterEach(async () => {
  await act(async () => root.unmount());
  el.remove();
  setHost(null);
});

describe("submitting the project form", () => {
  it("names every missing field at once, with the first ready to type in", async () => {
    await submit();
    expect(alertLines()).toEqual([
      "Project name is required",
      "Business name is required",
      "Set the business location: enter the address and click Geocode, or type the latitude and longitude",
      "Please enter at least one keyword",
    ]);
    expect(document.activeElement?.id).toBe("pf-name");
    expect(["pf-name", "pf-business", "pf-lat", "pf-lon"].map(marked)).toEqual([true, true, true, true]);
    expect(onSubmit).not.toHaveBeenCalled();
  });

  it("drops a field from the alert once its value is typed, and the alert once all are", async () => {
    await submit();
    await type("pf-name", "Harbor Coffee - Main");
    expect(alertLines()).not.toContain("Project name is required");
    expect(alertLines()).toContain("Business name is required");
    expect(marked("pf-name")).toBe(false);
    await type("pf-business", "Harbor Coffee");
    await type("pf-lat", "52.52");
    await type("pf-keywords", "coffee,");
    expect(alertLines()).toEqual([]);
    await submit();
    expect(onSubmit).toHaveBeenCalledTimes(1);
    expect(onSubmit.mock.calls[0]![0]).toMatchObject({ name: "Harbor Coffee - Main", business_name: "Harbor Coffee", latitude: 52.52, keywords: ["coffee"] });
  });

  it("puts the focus on the first field still wrong, further down the form", async () => {
    await type("pf-name", "Harbor Coffee - Main");
    await type("pf-business", "Harbor Coffee");
    await submit();
    expect(document.activeElement?.id).toBe("pf-lat");
    expect(alertLines()).toHaveLength(2);
  });
});
