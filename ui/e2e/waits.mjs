// Checks of the page that wait for their condition up to a deadline: a page
// renders after each answer and event, so a read taken at one instant can
// come before the render it is meant to check, most of all on a busy machine.
import assert from "node:assert/strict";

// Generous: a wait ends as soon as its condition holds, so only a failing
// test ever waits this long.
export const WAIT_MS = Number(process.env.KORVESSA_E2E_WAIT_MS ?? 60000);

const pause = (ms) => new Promise((r) => setTimeout(r, ms));

// Reads with read(left) until check(value) stops throwing, and returns that
// value; after `timeout` ms the last failure is thrown. `left` is what is
// left of the deadline, for reads that wait themselves.
export async function eventually(read, check = () => {}, timeout = WAIT_MS) {
  const end = Date.now() + timeout;
  for (let delay = 25; ; delay = Math.min(delay * 2, 500)) {
    try {
      const value = await read(Math.max(1, end - Date.now()));
      await check(value);
      return value;
    } catch (e) {
      if (Date.now() >= end) throw e;
    }
    await pause(delay);
  }
}

const matches = (actual, expected, what) =>
  expected instanceof RegExp ? assert.match(actual, expected, what) : assert.equal(actual, expected, what);

// The locator's text (innerText, or textContent with { content: true }) equals or matches `expected`.
export function expectText(locator, expected, { content = false, timeout = WAIT_MS } = {}) {
  const read = (left) => (content ? locator.textContent({ timeout: left }) : locator.innerText({ timeout: left }));
  return eventually(read, (t) => matches(t, expected, `text of ${locator}`), timeout);
}

export function expectAttribute(locator, name, expected, timeout = WAIT_MS) {
  return eventually((left) => locator.getAttribute(name, { timeout: left }),
    (v) => matches(v, expected, `${name} of ${locator}`), timeout);
}

export function expectValue(locator, expected, timeout = WAIT_MS) {
  return eventually((left) => locator.inputValue({ timeout: left }),
    (v) => matches(v, expected, `value of ${locator}`), timeout);
}

export function expectCount(locator, expected, timeout = WAIT_MS) {
  const check = typeof expected === "function" ? expected : (n) => assert.equal(n, expected, `count of ${locator}`);
  return eventually(() => locator.count(), check, timeout);
}

export function expectDisabled(locator, disabled = true, timeout = WAIT_MS) {
  return eventually((left) => locator.isDisabled({ timeout: left }),
    (v) => assert.equal(v, disabled, `disabled state of ${locator}`), timeout);
}

// Playwright's own wait for a visible element.
export const expectVisible = (locator, timeout = WAIT_MS) => locator.waitFor({ state: "visible", timeout });

// The page's URL path becomes `path`.
export const expectPath = (page, path, timeout = WAIT_MS) =>
  page.waitForURL((u) => new URL(u).pathname === path, { timeout });

// Two animation frames: whatever a just-delivered event or key press changes
// has rendered by then. For checks that something did NOT change.
export const settled = (page) =>
  page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r()))));
