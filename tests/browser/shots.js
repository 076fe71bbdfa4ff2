// Screenshots of the page for a look by eye: the Status tab, a node tab, the
// settings dialog and the validation dialog, light and dark, wide and at 800
// pixels. Written to shots/ (not kept in the repository).
//   node shots.js
import fs from "node:fs";
import { DevHub } from "./lib/devhub.js";
import { launch, open } from "./lib/browser.js";
import { station } from "./lib/sample.js";

const out = new URL("./shots/", import.meta.url).pathname;
fs.mkdirSync(out, { recursive: true });
const hub = await new DevHub().start();
hub.state(station());
hub.answer = (r) => {
  if (r.type === "open") {
    return {
      form: { spotter_id: "Q1DRY", grid: "FN42", name: "Ann", qth: "Testville", upload: "dry", host: "127.0.0.1", port: "7301", call: "Q1DRY", udp_port: "2237", software: "WSJT-X 2.7.0", calibration: "" },
      global: { enabled: true, port: "", feed: "sent", filters: { scp: false, bad_calls: true, beacons: true }, log: "standard", network: null, skimmer_folder: "" },
      errors: r.add ? [] : ["UDP port 2237 is used by another input"],
    };
  }
  return {};
};
const browser = await launch();
for (const scheme of ["light", "dark"]) {
  for (const width of [1280, 800]) {
    const page = await open(browser);
    await page.emulateMedia({ colorScheme: scheme });
    await page.setViewportSize({ width, height: 860 });
    await page.goto(hub.url);
    await page.locator("#conn", { hasText: "connected" }).waitFor();
    await page.waitForTimeout(300);
    const name = (what) => `${out}${what}-${scheme}-${width}.png`;
    await page.screenshot({ path: name("status") });
    await page.click("#node-tabs .tab:has-text('Q1DRY')");
    await page.waitForTimeout(200);
    await page.screenshot({ path: name("node") });
    await page.click("#settings");
    await page.waitForTimeout(300);
    await page.screenshot({ path: name("settings") });
    await page.keyboard.press("Escape");
    await page.click("#validate-state button");
    await page.waitForTimeout(200);
    await page.screenshot({ path: name("validation") });
    await page.keyboard.press("Escape");
    await page.click("#tab-status");
    await page.click("#settings");
    await page.waitForTimeout(300);
    await page.screenshot({ path: name("server") });
    if (page.errors.length) console.log(scheme, width, page.errors);
    await page.context().close();
  }
}
await browser.close();
await hub.stop();
console.log("screenshots in", out);
