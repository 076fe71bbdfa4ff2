// Runs Tallywick with a throwaway data folder and one dry node fed by a
// scripted skimmer and a scripted QEV server, so the page can be watched
// live without a radio. Ctrl-C stops everything and removes the folder.
// With --page-only it serves the page from a stand-in hub instead.
import { FakeSkimmer } from "./lib/skimmer.js";
import { FakeQEV, fakeNTP } from "./lib/qev.js";
import { exe, haveProgram, startProgram, config, skimmerNode, freePort } from "./lib/program.js";
import { DevHub } from "./lib/devhub.js";
import { station, spot } from "./lib/sample.js";

const CALLS = ["Q2ABC", "Q3XYZ", "Q4DEF", "Q5GHI", "Q7KLM", "Q9NOP", "Q2RST", "Q3UVW", "Q6AA", "Q8ZZZ", "Q2QRP", "Q4DX"];
const pick = (a) => a[Math.floor(Math.random() * a.length)];

async function program() {
  if (!haveProgram) {
    console.error(`tallywick7 not found${exe ? " at " + exe : ""}: build it, or run scripts/demo --page-only`);
    process.exit(1);
  }
  const qev = await new FakeQEV({ owner: "Q1DEMO", interval: 5 }).start();
  const ntp = await fakeNTP();
  const sk = await new FakeSkimmer({ banner: "CW Skimmer 2.1 is operated by Q1DEMO" }).start();
  const prog = await startProgram(config({
    port: Number(process.env.PORT) || await freePort(), qev: qev.url, ntp: ntp.address,
    nodes: [skimmerNode("Q1DEMO", "dry", sk.port)],
  }));
  console.log(`Tallywick is running with a dry node fed by a scripted skimmer.\nOpen ${prog.url} in a browser. Ctrl-C stops everything.\nData folder (removed at the end): ${prog.dir}`);
  const timer = setInterval(() => {
    const rtty = Math.random() < 0.2;
    sk.spot({
      khz: rtty ? 14080 + Math.random() * 10 : 14000 + Math.random() * 60, call: pick(CALLS), snr: 3 + Math.floor(Math.random() * 30),
      speed: rtty ? 45 : 18 + Math.floor(Math.random() * 15), unit: rtty ? "BPS" : "WPM", cq: Math.random() < 0.8,
    });
  }, 700);
  return async () => {
    clearInterval(timer);
    await prog.stop();
    await Promise.all([sk.stop(), qev.stop(), ntp.stop()]);
  };
}

async function pageOnly() {
  const hub = await new DevHub().start();
  hub.state(station());
  hub.answer = (r) => (r.type === "diagnostics" ? { text: "Tallywick 7.0b4, build abc1234\n(stand-in hub: no report)\n" } : { errors: ["the stand-in hub does not do that"] });
  console.log(`The page with a stand-in hub and made-up traffic: open ${hub.url}\nCtrl-C stops it.`);
  const timer = setInterval(() => hub.send({ type: "spots", node: 1 + Math.floor(Math.random() * 2), spots: [spot(pick(CALLS), 14000 + Math.random() * 70)] }), 700);
  return async () => {
    clearInterval(timer);
    await hub.stop();
  };
}

const stop = process.argv.includes("--page-only") ? await pageOnly() : await program();
let stopping = false;
for (const sig of ["SIGINT", "SIGTERM"]) {
  process.on(sig, async () => {
    if (stopping) return;
    stopping = true;
    console.log("\nstopping…");
    await stop();
    process.exit(0);
  });
}
