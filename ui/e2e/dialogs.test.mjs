// Every modal dialog, opened the way a user opens it on a small window
// (1024 x 700) right after its screen loads: nothing of the page covers its
// title, its main button can be clicked, it takes the focus and keeps Tab
// inside, and Escape closes it alone.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { openBrowser, openPage, startProgram } from "./harness.mjs";
import { eventually, expectCount } from "./waits.mjs";

let program;
let browser;
let projectId;

const invoke = (page, cmd, args = {}) => page.evaluate(([c, a]) => window.__KORVESSA__.invoke(c, a), [cmd, args]);

before(async () => {
  program = await startProgram();
  browser = await openBrowser();
  const { page, context } = await openPage(browser, program, "/");
  const project = await invoke(page, "create_project", {
    input: { name: "Acme Plumbing", business_name: "Acme Plumbing", address: "1 Main St", latitude: 40.7, longitude: -74.0,
      keywords: ["plumber", "drain repair", "water heater", "leak detection", "sewer line", "boiler repair"] },
  });
  projectId = project.id;
  await context.close();
});

after(async () => {
  await browser?.close();
  await program?.stop();
});

const newSchedule = async (page) => {
  await page.getByRole("button", { name: "New schedule", exact: true }).click();
  await page.getByRole("dialog", { name: "New schedule", exact: true }).getByRole("button", { name: "Continue" }).click();
};

// role and name of the dialog, the name of its main button, and the dialog it opens over (if any).
const DIALOGS = [
  { what: "project form on Projects", path: () => "/", dialog: ["dialog", "Create New Project"], primary: "Create Project",
    open: (page) => page.getByRole("button", { name: "New Project", exact: true }).click() },
  { what: "project form on a project's page", path: () => `/project/${projectId}`, dialog: ["dialog", "Edit Project"], primary: "Save Changes",
    open: (page) => page.getByRole("button", { name: "Edit Project" }).click() },
  { what: "schedule form on Schedules", path: () => "/schedules", dialog: ["dialog", "New Schedule"], primary: "Create Schedule", open: newSchedule },
  { what: "schedule form on a project's page", path: () => `/project/${projectId}`, dialog: ["dialog", "New Schedule"], primary: "Create Schedule",
    open: (page) => page.getByRole("button", { name: "+ Schedule recurring scans" }).click() },
  { what: "project picker", path: () => "/schedules", dialog: ["dialog", "New schedule"], primary: "Continue",
    open: (page) => page.getByRole("button", { name: "New schedule", exact: true }).click() },
  { what: "discard question over the project form", path: () => "/", dialog: ["alertdialog", "Discard your changes?"], primary: "Discard",
    over: ["dialog", "Create New Project"],
    open: async (page) => {
      await page.getByRole("button", { name: "New Project", exact: true }).click();
      const form = page.getByRole("dialog", { name: "Create New Project" });
      await form.getByLabel("Project Name *").fill("Half typed");
      await page.keyboard.press("Escape");
    } },
];

describe("dialogs", () => {
  for (const d of DIALOGS) {
    test(d.what, async () => {
      const { page, context } = await openPage(browser, program, d.path());
      await page.setViewportSize({ width: 1024, height: 700 });
      await page.getByRole("heading", { level: 1 }).waitFor();
      await d.open(page);
      const [role, name] = d.dialog;
      const dialog = page.getByRole(role, { name, exact: true });
      await dialog.waitFor();
      const panel = await dialog.elementHandle();

      // The point under the middle of the title belongs to the dialog, and the title is on screen.
      const title = await dialog.getByRole("heading", { name, exact: true }).elementHandle();
      await eventually(() => page.evaluate(([t, p]) => {
        const r = t.getBoundingClientRect();
        const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
        return { onTop: p.contains(hit), top: r.top, under: hit ? hit.outerHTML.slice(0, 120) : "nothing" };
      }, [title, panel]), (v) => {
        assert.ok(v.onTop, `the title is covered by ${v.under}`);
        assert.ok(v.top >= 0, `the title starts above the window (${v.top})`);
      });
      // Playwright's own check: scrolled into view, nothing else receives the click.
      await dialog.getByRole("button", { name: d.primary, exact: true }).click({ trial: true, timeout: 15000 });

      // The focus is inside, and Tab and Shift+Tab keep it there.
      const focusInside = () => eventually(() => panel.evaluate((p) => p.contains(document.activeElement)),
        (ok) => assert.ok(ok, "the focus is outside the dialog"));
      await focusInside();
      const stops = await panel.evaluate((p) => p.querySelectorAll("button:not([disabled]), input:not([disabled]), select:not([disabled]), textarea, a[href]").length);
      for (let i = 0; i <= stops; i++) {
        await page.keyboard.press("Tab");
        await focusInside();
      }
      for (let i = 0; i < 3; i++) {
        await page.keyboard.press("Shift+Tab");
        await focusInside();
      }

      // Escape closes this dialog only.
      await page.keyboard.press("Escape");
      await expectCount(page.getByRole(role, { name, exact: true }), 0);
      if (d.over) await page.getByRole(d.over[0], { name: d.over[1], exact: true }).waitFor();
      await context.close();
    });
  }
});
