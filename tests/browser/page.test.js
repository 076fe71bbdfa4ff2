// The page's behaviour in Chromium, against a stand-in hub that scripts the
// messages and answers. The tests against the real program are in
// program.test.js; these cover what is hard to make the program do on cue.
import { describe, test, before, after } from "node:test";
import assert from "node:assert/strict";
import { DevHub } from "./lib/devhub.js";
import { launch, open, eventually, rows, rowCount, haveChromium } from "./lib/browser.js";
import { hello, tab, status, spot, result, telnetInput, iso } from "./lib/sample.js";

const skip = haveChromium ? false : "Chromium is not installed (scripts/setup installs it)";

describe("the page against a scripted hub", { skip }, () => {
  let hub, browser;
  before(async () => {
    hub = await new DevHub().start();
    browser = await launch();
  });
  after(async () => {
    await browser?.close();
    await hub?.stop();
  });

  // A page that has drawn the given full state.
  async function fresh(messages, init) {
    hub.requests = [];
    hub.answer = () => ({});
    hub.state(messages);
    const page = await open(browser);
    if (init) await page.addInitScript(init);
    await page.goto(hub.url);
    await page.locator("#conn", { hasText: "connected" }).waitFor();
    return page;
  }

  const twoNodes = () => [
    hello([tab(1, "Q1AAA"), tab(2, "Q1BBB")]),
    { type: "status", node: 1, status: status("Q1AAA", "live") },
    { type: "status", node: 2, status: status("Q1BBB", "dry", { inputs: [telnetInput({ addr: "127.0.0.1:7301", skimmer: "Skimmer B" })] }) },
  ];

  test("text from the server shows as text, never as markup", async () => {
    const evil = "<img src=x onerror=window.pwned=1>";
    const page = await fresh([
      hello([tab(1, evil, { faults: [evil] })], { host: evil, notice: evil }),
      { type: "spots", node: 1, spots: [spot(evil, 14001, { reason: evil, result: "held back" })] },
    ]);
    await page.locator("#node-tabs .tab").first().waitFor();
    assert.equal(await page.textContent("#host"), evil);
    assert.equal(await page.textContent("#notice-text"), evil);
    assert.equal(await page.textContent("#node-tabs .tab .name"), evil);
    await eventually(async () => assert.equal((await rows(page))[0][3], evil));
    await page.click("#node-tabs .tab");
    await eventually(async () => assert.equal(await page.textContent("#notrun-lines"), evil));
    assert.equal(await page.locator("img:not(.banner):not([src='/validate.svg'])").count(), 0);
    assert.equal(await page.evaluate(() => window.pwned), undefined);
    assert.deepEqual(page.errors, []);
  });

  test("single spots go in place: by time on Status, newest first on a node", async () => {
    const now = Date.now();
    const page = await fresh([
      ...twoNodes(),
      { type: "spots", node: 1, spots: [spot("Q2OLD", 14001, { at: iso(now - 60000) }), spot("Q2NEW", 14002, { at: iso(now) })] },
    ]);
    await eventually(async () => assert.equal((await rows(page)).length, 2));
    hub.send({ type: "spots", node: 2, spots: [spot("Q2MID", 7003, { at: iso(now - 30000), input: "127.0.0.1:7301" })] });
    await eventually(async () => assert.deepEqual((await rows(page)).map((r) => r[3]), ["Q2NEW", "Q2MID", "Q2OLD"]));
    const mid = (await rows(page))[1];
    assert.deepEqual(mid.slice(1, 8), ["Q1BBB", "7003.00", "Q2MID", "CW", "18 dB", "24 WPM", "CQ"]);
    assert.equal(mid[8], "Skimmer B", "the skimmer's name from the node's status");
    assert.equal(mid[9], "+ waiting");
    await page.click("#node-tabs .tab >> text=Q1AAA");
    await eventually(async () => assert.equal(await page.textContent("#traffic-h"), "Skimmer Traffic - Q1AAA"));
    hub.send({ type: "spots", node: 1, spots: [spot("Q2LATE", 14003, { at: iso(now - 90000) })] });
    await eventually(async () => assert.deepEqual((await rows(page)).map((r) => r[3]), ["Q2LATE", "Q2NEW", "Q2OLD"]));
    hub.send({ type: "spots", node: 9, spots: [spot("Q2NONE", 14003)] });
    hub.send({ type: "spots", node: 1, spots: [spot("Q2LAST", 14004)] });
    await eventually(async () => assert.equal((await rows(page))[0][3], "Q2LAST"));
    assert.ok(!(await rows(page)).some((r) => r[3] === "Q2NONE"), "a spot of an unknown node is ignored");
    assert.deepEqual(page.errors, []);
  });

  test("the 501st spot of a node removes its oldest row; scrolling draws the older rows", async () => {
    const t0 = Date.now() - 600000;
    const many = Array.from({ length: 500 }, (_, i) => spot("Q" + (i + 1000), 14000 + i / 10, { at: iso(t0 + i * 1000) }));
    const page = await fresh([...twoNodes(), { type: "spots", node: 1, spots: many }]);
    await eventually(async () => assert.equal(await rowCount(page), 500));
    hub.send({ type: "spots", node: 1, spots: [spot("Q2NEWEST", 14100)] });
    await eventually(async () => assert.equal((await rows(page))[0][3], "Q2NEWEST"));
    assert.equal(await rowCount(page), 500);
    assert.ok((await rows(page)).length < 100, "only the rows near the visible part are drawn");
    await page.$eval("#table-wrap", (w) => { w.scrollTop = w.scrollHeight; });
    await eventually(async () => assert.equal((await rows(page)).at(-1)[3], "Q1001"));
    await page.fill("#search", "Q1000");
    await eventually(async () => assert.equal(await page.textContent("#empty"), "No spots match."));
    await page.fill("#search", "Q1001");
    await eventually(async () => assert.deepEqual((await rows(page)).map((r) => r[3]), ["Q1001"]));
  });

  test("a result updates the rows; under Sent a spot shows once it is sent", async () => {
    const a = spot("Q2AAA", 14001), b = spot("Q2BBB", 14002), c = spot("Q2HLD", 14003, { result: "held back", reason: "duplicate" });
    const page = await fresh([...twoNodes(), { type: "spots", node: 1, spots: [a, b, c] }]);
    await eventually(async () => assert.equal((await rows(page)).length, 3));
    assert.equal((await rows(page))[0][9], "- duplicate");
    await page.click("#which button[data-which=sent]");
    await eventually(async () => assert.equal(await page.textContent("#empty"), "No spots match."));
    hub.send({ type: "result", node: 1, seqs: [a.seq], result: "sent" });
    await eventually(async () => assert.deepEqual((await rows(page)).map((r) => [r[3], r[9]]), [["Q2AAA", "+ sent"]]));
    assert.equal(await page.getAttribute("#spots .row .res", "class"), "res good");
    await page.click("#which button[data-which=all]");
    hub.send({ type: "result", node: 1, seqs: [b.seq], result: "post failed" });
    await eventually(async () => assert.equal((await rows(page)).find((r) => r[3] === "Q2BBB")[9], "+ post failed"));
    await page.click("#which button[data-which=held]");
    await eventually(async () => assert.deepEqual((await rows(page)).map((r) => r[3]), ["Q2HLD"]));
    await page.click("#which button[data-which=passing]");
    await eventually(async () => assert.deepEqual((await rows(page)).map((r) => r[3]), ["Q2BBB", "Q2AAA"]));
  });

  test("search marks matches in calls and frequency starts; Escape clears; mode buttons filter", async () => {
    const page = await fresh([...twoNodes(), {
      type: "spots", node: 1, spots: [
        spot("Q2ABC", 14025.5), spot("Q3XYZ", 7012.2, { mode: "RTTY", speed: "45" }), spot("Q9ABQ", 3530.1),
      ],
    }]);
    await eventually(async () => assert.equal((await rows(page)).length, 3));
    assert.deepEqual(await page.$$eval("#modes button", (bs) => bs.map((b) => b.textContent)), ["All modes", "CW", "RTTY"]);
    await page.fill("#search", "ab 7012");
    await eventually(async () => assert.deepEqual((await rows(page)).map((r) => r[3]).sort(), ["Q2ABC", "Q3XYZ", "Q9ABQ"]));
    assert.deepEqual(await page.$$eval("#spots mark", (ms) => ms.map((m) => m.textContent)), ["AB", "7012", "AB"]);
    await page.fill("#search", "q2 zz");
    await eventually(async () => assert.deepEqual((await rows(page)).map((r) => r[3]), ["Q2ABC"]));
    await page.fill("#search", "nothing");
    await eventually(async () => assert.equal(await page.textContent("#empty"), "No spots match."));
    assert.ok(await page.isVisible("#empty"));
    await page.press("#search", "Escape");
    assert.equal(await page.inputValue("#search"), "");
    await eventually(async () => assert.equal((await rows(page)).length, 3));
    await page.click("#modes button[data-mode=RTTY]");
    await eventually(async () => assert.deepEqual((await rows(page)).map((r) => [r[3], r[6]]), [["Q3XYZ", "45"]]));
    await page.click("#modes button[data-mode='']");
    await eventually(async () => assert.equal((await rows(page)).length, 3));
  });

  test("a hello without the shown node shows the tab now at its place, or the last", async () => {
    const page = await fresh([hello([tab(1, "Q1AAA"), tab(2, "Q1BBB"), tab(3, "Q1CCC")])]);
    await page.click("#node-tabs .tab >> text=Q1BBB");
    hub.send(hello([tab(1, "Q1AAA"), tab(3, "Q1CCC")]));
    await eventually(async () => assert.equal(await page.textContent(".tab[aria-selected=true] .name"), "Q1CCC"));
    hub.send(hello([tab(1, "Q1AAA")]));
    await eventually(async () => assert.equal(await page.textContent(".tab[aria-selected=true] .name"), "Q1AAA"));
    hub.send(hello([]));
    await eventually(async () => assert.equal(await page.textContent(".tab[aria-selected=true]"), "Status"));
  });

  test("the stored tab order puts the nodes it names first, the others after", async () => {
    const page = await fresh([hello([tab(1, "Q1AAA"), tab(2, "Q1BBB"), tab(3, "Q1CCC"), tab(4, "")])],
      () => localStorage.getItem("tab-order") || localStorage.setItem("tab-order", JSON.stringify(["GONE", "Q1CCC", "Q1AAA"])));
    const names = () => page.$$eval("#node-tabs .tab .name", (ns) => ns.map((n) => n.textContent));
    await eventually(async () => assert.deepEqual(await names(), ["Q1CCC", "Q1AAA", "Q1BBB", "New node"]));
    await page.focus("#node-tabs .tab:has-text('Q1AAA')");
    await page.keyboard.press("Control+Shift+ArrowLeft");
    await eventually(async () => assert.deepEqual(await names(), ["Q1AAA", "Q1CCC", "Q1BBB", "New node"]));
    assert.deepEqual(JSON.parse(await page.evaluate(() => localStorage.getItem("tab-order"))), ["Q1AAA", "Q1CCC", "Q1BBB"]);
    // Drag Q1BBB over Q1CCC's middle; a movement under 6 pixels is a click.
    const box = await page.locator("#node-tabs .tab >> text=Q1BBB").boundingBox();
    const other = await page.locator("#node-tabs .tab >> text=Q1CCC").boundingBox();
    await page.mouse.move(box.x + 10, box.y + 10);
    await page.mouse.down();
    await page.mouse.move(box.x + 13, box.y + 10);
    await page.mouse.move(other.x + 5, box.y + 10, { steps: 8 });
    await page.mouse.up();
    await eventually(async () => assert.deepEqual(await names(), ["Q1AAA", "Q1BBB", "Q1CCC", "New node"]));
    assert.deepEqual(JSON.parse(await page.evaluate(() => localStorage.getItem("tab-order"))), ["Q1AAA", "Q1BBB", "Q1CCC"]);
    assert.equal(await page.textContent(".tab[aria-selected=true]"), "Status", "a drag is not a click");
    await page.reload();
    await eventually(async () => assert.deepEqual(await names(), ["Q1AAA", "Q1BBB", "Q1CCC", "New node"]));
  });

  const form = {
    spotter_id: "Q1BBB", grid: "FN42", name: "Ann", qth: "Testville", upload: "dry", host: "127.0.0.1", port: "7300",
    call: "Q1BBB", udp_port: "", software: "", calibration: "",
  };
  const global = {
    enabled: true, port: "", feed: "sent", filters: { scp: false, bad_calls: true, beacons: true }, log: "standard", network: null,
  };

  test("node settings open, show unsaved changes, list errors and save", async () => {
    const page = await fresh(twoNodes());
    hub.answer = (r) => (r.type === "open" ? { form, global } : r.type === "save" && r.form.grid === "BAD" ? { errors: ["grid is bad", "and so is this"] } : { node: 2 });
    await page.click("#node-tabs .tab >> text=Q1BBB");
    await page.click("#settings");
    const open = await hub.request((r) => r.type === "open");
    assert.deepEqual({ node: open.node, add: open.add }, { node: 2, add: false });
    await eventually(async () => assert.equal(await page.inputValue("[name=spotter_id]"), "Q1BBB"));
    assert.equal(await page.textContent("#settings-h"), "Node Settings");
    assert.equal(await page.inputValue("[name=password]"), "");
    assert.ok(await page.isHidden("#unsaved"));
    await page.fill("[name=grid]", "BAD");
    assert.ok(await page.isVisible("#unsaved"));
    await page.click("#settings-save");
    await eventually(async () => assert.deepEqual(await page.$$eval("#settings-errors li", (ls) => ls.map((l) => l.textContent)), ["grid is bad", "and so is this"]));
    assert.ok(await page.isVisible("#settings-dlg"));
    const bad = hub.requests.find((r) => r.type === "save");
    assert.deepEqual({ ...bad, req: 0 }, { type: "save", req: 0, node: 2, opened: "Q1BBB", add: false, form: { ...form, grid: "BAD", go_live: false }, global: null });
    await page.fill("[name=grid]", "FN43");
    await page.fill("[name=password]", "pw");
    await page.click("#settings-save");
    await eventually(async () => assert.ok(await page.isHidden("#settings-dlg")));
    const good = hub.requests.filter((r) => r.type === "save").at(-1);
    assert.equal(good.form.grid, "FN43");
    assert.equal(good.form.password, "pw");
  });

  test("server settings: nothing changed sends nothing; a change sends only what it may", async () => {
    const page = await fresh(twoNodes());
    hub.answer = (r) => (r.type === "open" ? { form: { ...form, spotter_id: "" }, global } : { node: 0 });
    await page.click("#settings");
    const open = await hub.request((r) => r.type === "open");
    assert.deepEqual({ node: open.node, add: open.add }, { node: 0, add: true });
    await eventually(async () => assert.equal(await page.textContent("#settings-h"), "Server Settings"));
    await eventually(async () => assert.ok(await page.isChecked("[name=bad_calls]")));
    assert.ok(await page.isHidden("#folder-row"), "no folder from the server: no row");
    assert.equal(await page.textContent("#join-code"), "None: this computer only");
    assert.match(await page.textContent("#file-lines"), /MASTER\.SCP: current/);
    await page.click("#settings-save");
    await eventually(async () => assert.ok(await page.isHidden("#settings-dlg")));
    assert.equal(hub.requests.filter((r) => r.type === "save").length, 0);
    await page.click("#settings");
    await eventually(async () => assert.ok(await page.isChecked("[name=bad_calls]")));
    await page.selectOption("[name=log]", "debug");
    await page.click("#settings-save");
    const save = await hub.request((r) => r.type === "save");
    assert.deepEqual(save.global, { ...global, log: "debug", network: null, skimmer_folder: null });
    assert.equal(save.form, null);
  });

  test("going live asks first and sends go_live", async () => {
    const page = await fresh(twoNodes());
    hub.answer = (r) => (r.type === "open" ? { form, global } : { node: 2 });
    await page.click("#node-tabs .tab >> text=Q1BBB");
    await page.click("#settings");
    await eventually(async () => assert.equal(await page.inputValue("[name=upload]"), "dry"));
    await page.selectOption("[name=upload]", "live");
    await page.fill("[name=spotter_id]", "q1bbb");
    await page.click("#settings-save");
    await eventually(async () => assert.ok(await page.isVisible("#golive-dlg")));
    assert.equal(await page.textContent("#golive-text"), "Q1BBB will send its spots to QEV, where everyone can see them. Use a spotter ID that nothing else is using.");
    await page.click("#golive-dlg button[value=go]");
    const save = await hub.request((r) => r.type === "save");
    assert.equal(save.form.go_live, true);
    assert.equal(save.form.upload, "live");
  });

  test("removing a node asks first and sends neither form nor global", async () => {
    const page = await fresh(twoNodes());
    hub.answer = (r) => (r.type === "open" ? { form, global } : { node: 0 });
    await page.click("#node-tabs .tab >> text=Q1BBB");
    await page.click("#settings");
    await eventually(async () => assert.equal(await page.inputValue("[name=spotter_id]"), "Q1BBB"));
    await page.click("#remove");
    assert.equal(await page.textContent("#remove-text"), "Remove Q1BBB? It stops, and its settings are deleted. Its run logs stay.");
    await page.click("#remove-dlg button[value=remove]");
    const save = await hub.request((r) => r.type === "save");
    assert.deepEqual([save.node, save.opened, save.form, save.global], [2, "Q1BBB", null, null]);
    await eventually(async () => assert.ok(await page.isHidden("#settings-dlg")));
  });

  test("a validation opens its result only in the page that asked for it", async () => {
    const a = await fresh(twoNodes());
    const b = await open(browser, hub.url);
    await b.locator("#conn", { hasText: "connected" }).waitFor();
    hub.answer = (r) => (r.type === "validate" ? {} : {});
    for (const p of [a, b]) await p.click("#node-tabs .tab >> text=Q1BBB");
    await a.click("#validate");
    const v = await hub.request((r) => r.type === "validate");
    assert.equal(v.node, 2);
    hub.send({ type: "validation", node: 2, validation: { running: true } });
    await eventually(async () => assert.equal(await b.textContent("#validate-state"), "Checking…"));
    assert.ok(await a.isDisabled("#validate"));
    hub.send({ type: "validation", node: 2, validation: { running: false, result: result({ spots: 120, confirmed: 100, busted: 2, skew: -4.2 }) } });
    await eventually(async () => assert.ok(await a.isVisible("#result-dlg")));
    assert.equal(await a.textContent("#result-h"), "Node Validation Check for Q1BBB");
    assert.match(await a.textContent("#result-line"), /^\d{4}-\d\d-\d\d · run log · 120 CQ spots$/);
    const body = await a.textContent("#result-body");
    assert.match(body, /Confirmed100 \(83\.3%\)/);
    assert.match(body, /-4\.20 ppm · within QEV's 5 ppm/);
    assert.match(body, /Only 120 CQ spots: 300 or more to judge\./);
    assert.match(body, /Last letter, B read as X \(3 spots\)/);
    await eventually(async () => assert.match(await b.textContent("#validate-state"), / · not enough spots$/));
    assert.ok(await b.isHidden("#result-dlg"));
    await b.click("#validate-state button");
    assert.ok(await b.isVisible("#result-dlg"));
    await b.context().close();
  });

  test("a refused validation shows its error on the card", async () => {
    const page = await fresh(twoNodes());
    hub.answer = (r) => (r.type === "validate" ? { errors: ["qev.archive_url is not set"] } : {});
    await page.click("#node-tabs .tab >> text=Q1BBB");
    await page.click("#validate");
    await eventually(async () => assert.equal(await page.textContent("#validate-state"), "qev.archive_url is not set"));
  });

  test("Diagnostics gathers the report and copies it", async () => {
    const page = await fresh(twoNodes());
    let release;
    const held = new Promise((ok) => { release = ok; });
    hub.answer = (r) => {
      if (r.type !== "diagnostics") return {};
      held.then(() => hub.send({ type: "answer", node: 0, req: r.req, text: "Tallywick 7.0b4, build abc1234\nReport: now\n" }));
      return null;
    };
    await page.context().grantPermissions(["clipboard-read", "clipboard-write"]);
    await page.click("#help");
    await page.click("#diag-link");
    assert.equal(await page.inputValue("#diag-text"), "Gathering...");
    release();
    await eventually(async () => assert.match(await page.inputValue("#diag-text"), /^Tallywick 7\.0b4/));
    await page.click("#diag-copy");
    await eventually(async () => assert.ok(await page.isVisible("#copied")));
    assert.match(await page.evaluate(() => navigator.clipboard.readText()), /Tallywick 7\.0b4/);
  });

  test("the theme switch is stored across reloads", async () => {
    const page = await fresh(twoNodes());
    const before = await page.evaluate(() => document.documentElement.dataset.theme || "");
    assert.equal(before, "");
    const title = await page.getAttribute("#theme", "title");
    await page.click("#theme");
    const chosen = title === "Dark mode" ? "dark" : "light";
    assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), chosen);
    await page.reload();
    assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), chosen);
    assert.equal(await page.getAttribute("#theme", "title"), chosen === "dark" ? "Light mode" : "Dark mode");
    const bg = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
    await page.click("#theme");
    assert.notEqual(await page.evaluate(() => getComputedStyle(document.body).backgroundColor), bg);
  });

  test("a lost connection fails the waiting request and reconnects", async () => {
    const page = await fresh(twoNodes());
    hub.answer = () => null;  // never answered
    await page.click("#settings");
    await hub.request((r) => r.type === "open");
    hub.drop();
    await eventually(async () => assert.equal(await page.textContent("#settings-errors"), "No connection to the server."));
    await eventually(async () => assert.equal(await page.textContent("#conn"), "no connection: trying again"));
    await eventually(async () => assert.equal(await page.textContent("#conn"), "connected"), 6000);
  });

  test("the notice is dismissed through the server; Exit stops and explains", async () => {
    const page = await fresh([...twoNodes(), { type: "notice", node: 0, notice: "Reference files: bcn.csv updated 10:00Z" }]);
    await eventually(async () => assert.equal(await page.getAttribute("#notice", "title"), "Reference files: bcn.csv updated 10:00Z"));
    await page.click("#notice-x");
    const d = await hub.request((r) => r.type === "dismiss");
    assert.equal("req" in d, false);
    hub.send({ type: "notice", node: 0, notice: "" });
    await eventually(async () => assert.ok(await page.isHidden("#notice")));
    await page.click("#exit");
    await page.click("#exit-stop");
    await hub.request((r) => r.type === "stop");
    await eventually(async () => assert.equal(await page.textContent("#exit-said"), "Tallywick has stopped. The browser did not close this tab. Close it yourself."));
  });

  test("the join page: a wrong code is refused, the right one loads the page", async () => {
    const page = await open(browser, hub.url + "join.html");
    await page.fill("#code", "zzz-zzz");
    await page.click("#join-go");
    await eventually(async () => assert.equal(await page.textContent("#said"), "That is not the join code."));
    await page.fill("#code", " abc def ");
    await Promise.all([page.waitForURL(hub.url), page.click("#join-go")]);
    await page.locator("#conn", { hasText: "connected" }).waitFor();
    const cookies = await page.context().cookies();
    assert.equal(cookies.find((c) => c.name === "tallywick7")?.httpOnly, true);
    assert.deepEqual(page.errors.filter((e) => !e.includes("403")), [], "only the refused code's 403");
  });

  test("the join page says so when Tallywick does not answer", async () => {
    const page = await open(browser, hub.url + "join.html");
    await page.route("**/join", (route) => route.abort());
    await page.fill("#code", "ABC-DEF");
    await page.click("#join-go");
    await eventually(async () => assert.equal(await page.textContent("#said"), "Tallywick did not answer."));
  });
});
