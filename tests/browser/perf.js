// Measures the page under load: four nodes streaming 200 spots a second in
// all for 30 seconds, the page on the Status tab (the table mixing every
// node). Reports how long each spot took from leaving its source to showing
// in the table, and how busy the page's main thread was (Chromium's
// TaskDuration). With TALLYWICK7 set the spots go through the real program
// (scripted skimmers → tallywick7 → page); otherwise a stand-in hub sends them.
//   node perf.js [seconds] [spots per second]
import fs from "node:fs";
import { launch, open } from "./lib/browser.js";
import { DevHub } from "./lib/devhub.js";
import { hello, tab, status } from "./lib/sample.js";
import { FakeSkimmer } from "./lib/skimmer.js";
import { FakeQEV, fakeNTP } from "./lib/qev.js";
import { haveProgram, startProgram, config, skimmerNode, freePort } from "./lib/program.js";

const SECONDS = Number(process.argv[2]) || 30;
const RATE = Number(process.argv[3]) || 200;
const NODES = 4;
const sentAt = new Map();
let n = 0;
const nextCall = () => "P" + (++n).toString(36).toUpperCase().padStart(5, "0");

// Records, in the page, when each call's row first shows (the frame after
// its insertion).
function watchRows() {
  window.__shown = new Map();
  window.__arrived = new Map();
  // When each single spot's message reached the page's own handler.
  const onmessage = Object.getOwnPropertyDescriptor(WebSocket.prototype, "onmessage");
  Object.defineProperty(WebSocket.prototype, "onmessage", {
    get() { return onmessage.get.call(this); },
    set(fn) {
      onmessage.set.call(this, (e) => {
        const m = /^\{"type":"spots".*?"call":"([^"]*)"/.exec(e.data);
        if (m && !window.__arrived.has(m[1])) window.__arrived.set(m[1], Date.now());
        fn(e);
      });
    },
  });
  const pending = [];
  const stamp = () => {
    const t = Date.now();
    for (const c of pending.splice(0)) if (!window.__shown.has(c)) window.__shown.set(c, t);
  };
  addEventListener("DOMContentLoaded", () => {
    new MutationObserver((list) => {
      const before = pending.length;
      for (const m of list) for (const tr of m.addedNodes) if (tr.children?.length > 3) pending.push(tr.children[3].textContent);
      if (!before && pending.length) requestAnimationFrame(stamp);
    }).observe(document.getElementById("spots-rows"), { childList: true });
  });
}

async function viaHub() {
  const hub = await new DevHub().start();
  const keys = [1, 2, 3, 4];
  hub.state([hello(keys.map((k) => tab(k, "Q1N" + k))), ...keys.map((k) => ({ type: "status", node: k, status: status("Q1N" + k, "live") }))]);
  let seq = 0;
  const unsent = new Map(keys.map((k) => [k, []]));
  return {
    url: hub.url,
    send(node) {
      const call = nextCall();
      const s = { seq: ++seq, at: new Date().toISOString(), khz: 14000 + Math.random() * 70, call, mode: "CW", snr: 12, speed: "24", type: "CQ", input: "127.0.0.1:7300", result: "", reason: "" };
      sentAt.set(call, Date.now());
      unsent.get(node).push(s.seq);
      hub.send({ type: "spots", node, spots: [s] });
    },
    tick() {  // what the nodes send each second besides spots
      for (const k of keys) {
        hub.send({ type: "status", node: k, status: status("Q1N" + k, "live") });
        hub.send({ type: "result", node: k, seqs: unsent.get(k).splice(0), result: "sent" });
      }
    },
    stop: () => hub.stop(),
  };
}

async function viaProgram() {
  const qev = await new FakeQEV().start();
  const ntp = await fakeNTP();
  const skimmers = await Promise.all(Array.from({ length: NODES }, (_, i) =>
    new FakeSkimmer({ banner: `CW Skimmer 2.1 is operated by Q1N${i + 1}` }).start()));
  const prog = await startProgram(config({
    port: await freePort(), qev: qev.url, ntp: ntp.address,
    nodes: skimmers.map((s, i) => skimmerNode("Q1N" + (i + 1), "live", s.port)),
  }));
  await Promise.all(skimmers.map((s) => s.connected()));
  await qev.until(() => new Set(qev.ids.map((i) => i.skimCall)).size >= NODES);
  return {
    url: prog.url,
    send(node) {
      const call = nextCall();
      sentAt.set(call, Date.now());
      skimmers[node - 1].spot({ khz: 14000 + Math.random() * 70, call });
    },
    tick() {},
    async stop() {
      await prog.stop();
      await Promise.all([qev.stop(), ntp.stop(), ...skimmers.map((s) => s.stop())]);
    },
  };
}

const source = haveProgram ? await viaProgram() : await viaHub();
const browser = await launch();
const page = await open(browser);
await page.addInitScript(watchRows);
await page.goto(source.url);
await page.locator("#conn", { hasText: "connected" }).waitFor();
await page.waitForTimeout(1000);
const cdp = await page.context().newCDPSession(page);
await cdp.send("Performance.enable");
const metric = async (name) => (await cdp.send("Performance.getMetrics")).metrics.find((m) => m.name === name).value;

// The renderer main threads' CPU time from /proc (Linux): what the main thread
// used, whatever else the machine was doing meanwhile.
function mainThreadCPU() {
  let ticks = 0;
  for (const pid of fs.readdirSync("/proc").filter((d) => /^\d+$/.test(d))) {
    try {
      if (!fs.readFileSync(`/proc/${pid}/cmdline`, "utf8").includes("--type=renderer")) continue;
      const stat = fs.readFileSync(`/proc/${pid}/task/${pid}/stat`, "utf8");  // the main thread's tid is the pid
      const f = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      ticks += Number(f[11]) + Number(f[12]);  // utime + stime
    } catch { /* not ours, or ended meanwhile */ }
  }
  return ticks / 100;  // clock ticks of 10 ms
}
const main0 = mainThreadCPU();
const sys = await browser.newBrowserCDPSession();
const rendererCPU = async () => (await sys.send("SystemInfo.getProcessInfo")).processInfo.filter((p) => p.type === "renderer").reduce((a, p) => a + p.cpuTime, 0);
const cpu0 = await rendererCPU();
const task0 = await metric("TaskDuration");
const t0 = Date.now();
let sent = 0;
const every = 10;  // ms between sends; several spots per send keep the rate
const ticker = setInterval(() => source.tick(), 1000);
await new Promise((done) => {
  const timer = setInterval(() => {
    const due = Math.floor(((Date.now() - t0) / 1000) * RATE);
    while (sent < due) source.send(1 + (sent++ % NODES));
    if (Date.now() - t0 >= SECONDS * 1000) {
      clearInterval(timer);
      done();
    }
  }, every);
});
clearInterval(ticker);
await page.waitForTimeout(1500);
const task1 = await metric("TaskDuration");
const wall = (Date.now() - t0) / 1000;
const cpu1 = await rendererCPU();
const main1 = mainThreadCPU();
const shown = new Map(await page.evaluate(() => [...window.__shown]));
const arrivedAt = new Map(await page.evaluate(() => [...window.__arrived]));
const inPage = [];
for (const [call, at] of arrivedAt) if (shown.has(call) && sentAt.has(call)) inPage.push(shown.get(call) - at);
inPage.sort((a, b) => a - b);
const lat = [];
let missing = 0;
for (const [call, at] of sentAt) {
  const s = shown.get(call);
  if (s === undefined) missing++;
  else lat.push(s - at);
}
lat.sort((a, b) => a - b);
const q = (p) => lat[Math.min(lat.length - 1, Math.floor(p * lat.length))];
console.log(`source: ${haveProgram ? "tallywick7 with " + NODES + " scripted skimmers" : "stand-in hub, " + NODES + " nodes"}`);
console.log(`spots: ${sent} in ${SECONDS} s (${RATE}/s); shown: ${lat.length}; never shown: ${missing}`);
console.log(`source to row shown (ms): median ${q(0.5)}, p95 ${q(0.95)}, p99 ${q(0.99)}, max ${lat.at(-1)}; over 100 ms: ${lat.filter((x) => x > 100).length}`);
const qi = (p) => inPage[Math.min(inPage.length - 1, Math.floor(p * inPage.length))];
console.log(`message in the page to row shown (ms): median ${qi(0.5)}, p95 ${qi(0.95)}, p99 ${qi(0.99)}, max ${inPage.at(-1)}; over 100 ms: ${inPage.filter((x) => x > 100).length}`);
console.log(`main thread busy: ${(((task1 - task0) / wall) * 100).toFixed(1)}% of ${wall.toFixed(1)} s (TaskDuration ${(task1 - task0).toFixed(2)} s)`);
console.log(`renderer main thread CPU time: ${(((main1 - main0) / wall) * 100).toFixed(1)}% (the same measure by CPU time, which other work on the machine does not inflate)`);
console.log(`renderer processes' CPU time: ${(((cpu1 - cpu0) / wall) * 100).toFixed(1)}% of one core (all threads: main, compositor, raster)`);
console.log(`load average at the end: ${(await import("node:os")).loadavg().map((x) => x.toFixed(2)).join(" ")}`);
console.log(`rows in the table at the end: ${await page.locator("#spots .row").count()}`);
if (page.errors.length) console.log("page errors:", page.errors);
await browser.close();
await source.stop();
