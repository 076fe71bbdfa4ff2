// Debian's Chromium, headless, through playwright-core. Playwright starts each
// browser with a new empty profile of its own (its --user-data-dir) and
// removes it at close; each test page gets a fresh context (its own storage).
import fs from "node:fs";
import { chromium } from "playwright-core";

export const chromiumPath = process.env.CHROMIUM || "/usr/bin/chromium";
export const haveChromium = fs.existsSync(chromiumPath);

const ARGS = [
  "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
  "--disable-background-networking", "--disable-component-update", "--disable-sync",
];

export function launch() {
  return chromium.launch({ executablePath: chromiumPath, headless: true, args: ARGS });
}

// A page in a context of its own that records script and console errors, so
// tests can say that none came.
export async function open(browser, url, options = {}) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 860 }, ...options });
  const page = await context.newPage();
  page.errors = [];
  page.on("pageerror", (e) => page.errors.push(String(e)));
  page.on("console", (m) => { if (m.type() === "error") page.errors.push(m.text()); });
  if (url) await page.goto(url);
  return page;
}

// Retries check until it stops throwing, for states that arrive over the socket.
export async function eventually(check, ms = 5000) {
  const end = Date.now() + ms;
  for (;;) {
    try {
      return await check();
    } catch (e) {
      if (Date.now() > end) throw e;
      await new Promise((ok) => setTimeout(ok, 20));
    }
  }
}

// How many spots the traffic table lists (it draws only those near the
// visible part).
export async function rowCount(page) {
  return Number(await page.getAttribute("#spots-table", "aria-rowcount")) - 1;
}

// The texts of the traffic table's drawn rows, one array of cell texts per row.
export function rows(page) {
  return page.$$eval("#spots .row", (rs) => rs
    .sort((a, b) => a.ariaRowIndex - b.ariaRowIndex)
    .map((r) => [...r.children].map((c) => c.textContent)));
}

// Waits until the page has drawn what it scheduled: it draws on the next
// animation frame, so two frames from now everything asked for is on screen.
export function drawn(page) {
  return page.evaluate(() => new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(ok))));
}
