// The page driving the real program: tallywick7 (TALLYWICK7) runs with a
// throwaway data folder, fed by scripted skimmers and a scripted QEV server
// that also serves a day archive for the validation.
import { describe, test, before, after } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { launch, open, eventually, drawn, rows, rowCount, haveChromium } from "./lib/browser.js";
import { FakeSkimmer } from "./lib/skimmer.js";
import { FakeQEV, fakeNTP } from "./lib/qev.js";
import { noProgram, startProgram, config, skimmerNode, freePort } from "./lib/program.js";

const skip = !haveChromium ? "Chromium is not installed (scripts/setup installs it)" : noProgram;
let calls = 0;
const call = (p = "Q2") => p + "T" + (++calls).toString(36).toUpperCase().padStart(3, "0");

describe("the page with the real program", { skip }, () => {
  let qev, ntp, live, dry, prog, browser, page;

  before(async () => {
    qev = await new FakeQEV({ owner: "Q1LIV" }).start();
    ntp = await fakeNTP();
    live = await new FakeSkimmer({ banner: "CW Skimmer 2.1 is operated by Q1LIV" }).start();
    dry = await new FakeSkimmer({ banner: "CW Skimmer 2.2 is operated by Q1DRY" }).start();
    prog = await startProgram(config({
      port: await freePort(), qev: qev.url, ntp: ntp.address,
      nodes: [
        skimmerNode("Q1LIV", "live", live.port, { password: "secretpw1" }),
        skimmerNode("Q1DRY", "dry", dry.port),
      ],
    }));
    await Promise.all([live.connected(), dry.connected()]);
    await qev.until(() => new Set(qev.ids.map((i) => i.skimCall)).size >= 2);
    browser = await launch();
    page = await open(browser, prog.url);
    await page.locator("#conn", { hasText: "connected" }).waitFor();
  });

  after(async () => {
    await browser?.close();
    if (prog && (prog.proc.exitCode !== null || prog.proc.signalCode)) {
      const saved = path.join(os.tmpdir(), `tallywick7-ended-${prog.proc.pid}.log`);
      fs.writeFileSync(saved, prog.output());
      console.error(`tallywick7 ended during the tests (${prog.proc.exitCode ?? prog.proc.signalCode}); all its output is in ${saved}; the last of it:\n${prog.output().slice(-6000)}`);
    }
    const end = await prog?.stop();
    await Promise.all([qev?.stop(), ntp?.stop(), live?.stop(), dry?.stop()]);
    if (end) assert.notEqual(end.signal, "SIGKILL", "tallywick7 ends on SIGTERM within 10 s");
  });

  const tabNamed = (p, name) => p.locator(`#node-tabs .tab:has(.name:text-is("${name}"))`);
  const rowOf = async (p, c) => (await rows(p)).find((r) => r[3] === c);

  test("a spot shows live on Status and on its node, then turns sent", async () => {
    const c = call();
    live.spot({ khz: 14012.3, call: c, snr: 21, speed: 27 });
    const r = await eventually(async () => {
      const x = await rowOf(page, c);
      assert.ok(x);
      return x;
    });
    assert.deepEqual(r.slice(1, 9), ["Q1LIV", "14012.30", c, "CW", "21 dB", "27 WPM", "CQ", "CW Skimmer 2.1"]);
    await eventually(async () => assert.equal((await rowOf(page, c))[9], "+ sent"), 10000);
    assert.ok(qev.spots().some((s) => s.call === c && s.from === "Q1LIV"));
    await tabNamed(page, "Q1DRY").click();
    await drawn(page);
    assert.equal(await rowOf(page, c), undefined, "not on the other node's tab");
    await tabNamed(page, "Q1LIV").click();
    await eventually(async () => assert.ok(await rowOf(page, c)));
    assert.match(await page.textContent("#node-card"), /Accepted \d\d:\d\d:\d\dZ/);
    assert.match(await page.textContent("#skimmer-card"), /connected.*127\.0\.0\.1:\d+.*CW Skimmer 2\.1.*Validation 2 · CQ only off.*7000\.0-7040\.0, 14000\.0-14070\.0 kHz/s);
    await page.click("#tab-status");
    assert.deepEqual(page.errors, []);
  });

  test("markup in a call shows as those characters", async () => {
    dry.spot({ khz: 7011, call: "<b>Q2XSS</b>" });
    await eventually(async () => assert.ok(await rowOf(page, "<B>Q2XSS</B>")));
    assert.equal(await page.locator("#spots b").count(), 0);
  });

  test("under the Sent filter a waiting spot appears when its result comes", async () => {
    await page.click("#which button[data-which=sent]");
    const c = call();
    const batches = qev.batches.length;
    live.spot({ khz: 14015.5, call: c });
    await qev.until(() => qev.spots().some((s) => s.call === c));
    assert.ok(qev.batches.length > batches);
    await eventually(async () => assert.equal((await rowOf(page, c))?.[9], "+ sent"));
    await page.click("#which button[data-which=all]");
  });

  test("mode buttons and search filter the table", async () => {
    const cw = call("Q5"), rtty = call("Q6");
    live.spot({ khz: 14016.6, call: cw });
    live.spot({ khz: 14085.1, call: rtty, speed: 45, unit: "BPS", cq: false });
    await eventually(async () => assert.ok(await rowOf(page, rtty)));
    await page.click("#modes button[data-mode=RTTY]");
    await eventually(async () => assert.deepEqual(new Set((await rows(page)).map((r) => r[4])), new Set(["RTTY"])));
    assert.equal((await rowOf(page, rtty))[6], "45");
    await page.click("#modes button[data-mode='']");
    await page.fill("#search", cw.toLowerCase() + " 14085");
    await eventually(async () => assert.deepEqual((await rows(page)).map((r) => r[3]).sort(), [cw, rtty].sort()));
    assert.deepEqual(await page.$$eval("#spots mark", (m) => m.map((x) => x.textContent)).then((m) => m.sort()), ["14085", cw].sort());
    await page.press("#search", "Escape");
    await eventually(async () => assert.ok((await rows(page)).length > 2));
  });

  test("the 501st spot of a node drops its oldest row", async () => {
    await tabNamed(page, "Q1DRY").click();
    const first = call("Q7");
    const lines = [first];
    for (let i = 0; i < 500; i++) lines.push(call("Q7"));
    lines.forEach((c, i) => dry.spot({ khz: 7000 + i / 20, call: c }));
    const last = lines.at(-1);
    await eventually(async () => assert.equal((await rows(page))[0]?.[3], last), 15000);
    assert.equal(await rowCount(page), 500);
    await page.fill("#search", first);
    await eventually(async () => assert.equal(await page.textContent("#empty"), "No spots match."));
    await page.fill("#search", lines[1]);
    await eventually(async () => assert.deepEqual((await rows(page)).map((r) => r[3]), [lines[1]]));
    await page.press("#search", "Escape");
    await page.click("#tab-status");
  });

  test("a stored tab order with vanished nodes keeps the rest in server order", async () => {
    const p = await open(browser);
    await p.addInitScript(() => localStorage.setItem("tab-order", JSON.stringify(["GONE", "Q1DRY"])));
    await p.goto(prog.url);
    await eventually(async () => assert.deepEqual(await p.$$eval("#node-tabs .name", (n) => n.map((x) => x.textContent)), ["Q1DRY", "Q1LIV"]));
    await p.context().close();
  });

  test("Diagnostics shows the report without the password", async () => {
    await page.click("#help");
    await page.click("#diag-link");
    await eventually(async () => assert.match(await page.inputValue("#diag-text"), /^Tallywick 7\.0b4, build /));
    const text = await page.inputValue("#diag-text");
    assert.match(text, /Q1LIV/);
    assert.ok(!text.includes("secretpw1"));
    await page.click("#diag-dlg button[value=close]");
  });

  test("a validation started here opens its result here only; the other page sees the card", async () => {
    const other = await launch();
    const b = await open(other, prog.url);
    try {
      for (const p of [page, b]) await tabNamed(p, "Q1LIV").click();
      await page.click("#validate");
      await eventually(async () => assert.ok(await page.isVisible("#result-dlg")), 20000);
      assert.equal(await page.textContent("#result-h"), "Node Validation Check for Q1LIV");
      assert.match(await page.textContent("#result-line"), /^\d{4}-\d\d-\d\d · QEV archive · 3 CQ spots$/);
      const body = await page.textContent("#result-body");
      assert.match(body, /Confirmed1 \(33\.3%\)/);
      assert.match(body, /Busted1 \(33\.3%\)/);
      assert.match(body, /Only 3 CQ spots: 300 or more to judge\./);
      assert.deepEqual((await page.$$eval("#result-body tbody tr", (t) => t.map((r) => [...r.cells].map((c) => c.textContent))))[0].slice(1, 5),
        ["14020.0", "Q2BBX", "Q2BBB", "3"]);
      await eventually(async () => assert.match(await b.textContent("#validate-state"), /^\d{4}-\d\d-\d\d · not enough spots$/));
      assert.ok(await b.isHidden("#result-dlg"));
      await page.click("#result-dlg button[value=close]");
    } finally {
      await other.close();
    }
  });

  test("node settings open filled, list errors, and save", async () => {
    await tabNamed(page, "Q1DRY").click();
    await page.click("#settings");
    await eventually(async () => assert.equal(await page.inputValue("[name=spotter_id]"), "Q1DRY"));
    assert.equal(await page.inputValue("[name=host]"), "127.0.0.1");
    assert.equal(await page.inputValue("[name=port]"), String(dry.port));
    assert.equal(await page.inputValue("[name=password]"), "");
    await page.fill("[name=grid]", "");
    await page.fill("[name=udp_port]", "2237");
    await page.fill("[name=software]", "WSJT-X 2.7.0");
    await page.fill("[name=calibration]", "abc");
    await page.click("#settings-save");
    await eventually(async () => {
      const errs = await page.$$eval("#settings-errors li", (l) => l.map((x) => x.textContent));
      assert.ok(errs.includes("grid is missing"), errs.join("|"));
      assert.ok(errs.includes('calibration factor "abc" is not a number'), errs.join("|"));
    });
    await page.fill("[name=grid]", "FN31");
    await page.fill("[name=udp_port]", "");
    await page.fill("[name=software]", "");
    await page.fill("[name=calibration]", "");
    await page.click("#settings-save");
    await eventually(async () => assert.ok(await page.isHidden("#settings-dlg")));
    await eventually(async () => assert.match(await page.textContent("#node-station"), /^FN31 · /));
    assert.equal(await page.textContent(".tab[aria-selected=true] .name"), "Q1DRY");
    const own = fs.readdirSync(prog.dir).find((n) => n.endsWith(".config.json"));
    assert.ok(own, "the save wrote an own settings file");
    assert.match(fs.readFileSync(path.join(prog.dir, own), "utf8"), /"FN31"/);
  });

  test("saving unchanged server settings sends nothing", async () => {
    const sent = [];
    const listen = (ws) => ws.on("framesent", (f) => sent.push(String(f.payload)));
    const p = await open(browser);
    p.on("websocket", listen);
    await p.goto(prog.url);
    await p.locator("#conn", { hasText: "connected" }).waitFor();
    await p.click("#settings");
    await eventually(async () => assert.ok(await p.isEnabled("#settings-save")));
    assert.equal(await p.textContent("#settings-h"), "Server Settings");
    await p.click("#settings-save");
    await eventually(async () => assert.ok(await p.isHidden("#settings-dlg")));
    assert.deepEqual(sent.map((s) => JSON.parse(s).type), ["open"]);
    await p.context().close();
  });

  test("going live asks first, then the node runs live", async () => {
    await tabNamed(page, "Q1DRY").click();
    await page.click("#settings");
    await eventually(async () => assert.equal(await page.inputValue("[name=upload]"), "dry"));
    await page.selectOption("[name=upload]", "live");
    await page.click("#settings-save");
    await eventually(async () => assert.ok(await page.isVisible("#golive-dlg")));
    assert.match(await page.textContent("#golive-text"), /^Q1DRY will send its spots to QEV/);
    await page.click("#golive-dlg button[value=go]");
    await eventually(async () => assert.ok(await page.isHidden("#settings-dlg")));
    await eventually(async () => assert.equal(await tabNamed(page, "Q1DRY").locator(".pill").textContent(), "live"), 15000);
  });

  test("a node added with + can be removed; the page then shows the tab at its place", async () => {
    await page.click("#add");
    await eventually(async () => assert.equal(await page.inputValue("[name=grid]"), "FN42"), 5000);
    await page.fill("[name=spotter_id]", "q1new");
    await page.fill("[name=host]", "127.0.0.1");
    await page.fill("[name=port]", String(live.port));
    await page.fill("[name=call]", "Q1NEW");
    await page.click("#settings-save");
    await eventually(async () => assert.equal(await page.textContent(".tab[aria-selected=true] .name"), "Q1NEW"), 10000);
    const before = await page.$$eval("#node-tabs .name", (n) => n.map((x) => x.textContent));
    await page.click("#settings");
    await eventually(async () => assert.equal(await page.inputValue("[name=spotter_id]"), "Q1NEW"));
    await page.click("#remove");
    await page.click("#remove-dlg button[value=remove]");
    await eventually(async () => assert.ok(!(await page.$$eval("#node-tabs .name", (n) => n.map((x) => x.textContent))).includes("Q1NEW")));
    const at = before.indexOf("Q1NEW");
    const now = await page.$$eval("#node-tabs .name", (n) => n.map((x) => x.textContent));
    assert.equal(await page.textContent(".tab[aria-selected=true] .name"), now[Math.min(at, now.length - 1)]);
  });

  test("the theme is stored across reloads", async () => {
    const p = await open(browser, prog.url);
    const to = await p.getAttribute("#theme", "title");
    await p.click("#theme");
    await p.reload();
    assert.equal(await p.evaluate(() => document.documentElement.dataset.theme), to === "Dark mode" ? "dark" : "light");
    await p.context().close();
  });
});

describe("the join page with the real program", { skip }, () => {
  let prog, browser, qev, ntp;
  before(async () => {
    qev = await new FakeQEV().start();
    ntp = await fakeNTP();
    prog = await startProgram(config({
      port: await freePort(), qev: qev.url, ntp: ntp.address, network: true,
      nodes: [skimmerNode("Q1JON", "off", 9)],
    }));
    browser = await launch();
  });
  after(async () => {
    await browser?.close();
    await prog?.stop();
    await Promise.all([qev?.stop(), ntp?.stop()]);
  });

  test("a wrong code is refused; the right one opens the page", async () => {
    const code = JSON.parse(fs.readFileSync(path.join(prog.dir, "join_code"), "utf8")).code;
    const p = await open(browser, prog.url + "join.html");
    await p.fill("#code", "XXX-XXX");
    await p.click("#join-go");
    await eventually(async () => assert.equal(await p.textContent("#said"), "That is not the join code."));
    await p.fill("#code", code.toLowerCase());
    await Promise.all([p.waitForURL(prog.url), p.click("#join-go")]);
    await p.locator("#conn", { hasText: "connected" }).waitFor();
    await p.click("#tab-status");
    await p.click("#settings");
    await eventually(async () => assert.equal(await p.textContent("#join-code"), code));
  });
});
