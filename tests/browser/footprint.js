// The program's footprint at rest: three dry nodes fed by idle skimmers on
// loopback, MASTER.SCP loaded (the scp filter on), one page connected. After
// the settling time, the resident memory, threads and open files are read
// from /proc, and the CPU time over a further idle window.
//   node tests/browser/footprint.js            (60 s to settle, 60 s idle)
//   SETTLE=10 IDLE=10 node tests/browser/footprint.js
// Prints one JSON line; exits 1 when a target is missed (15 MB, 0.2 %).
import fs from "node:fs";
import WebSocket from "ws";
import { FakeSkimmer } from "./lib/skimmer.js";
import { FakeQEV, fakeNTP } from "./lib/qev.js";
import { config, freePort, haveProgram, noProgram, skimmerNode, startProgram } from "./lib/program.js";

const settle = Number(process.env.SETTLE || 60);
const idle = Number(process.env.IDLE || 60);
const sleep = (s) => new Promise((ok) => setTimeout(ok, s * 1000));

function proc(pid) {
  const status = fs.readFileSync(`/proc/${pid}/status`, "utf8");
  const kb = (key) => Number((status.match(new RegExp(`^${key}:\\s+(\\d+)`, "m")) || [0, 0])[1]);
  const stat = fs.readFileSync(`/proc/${pid}/stat`, "utf8");
  const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
  return {
    rssKB: kb("VmRSS"),
    threads: kb("Threads"),
    files: fs.readdirSync(`/proc/${pid}/fd`).length,
    cpuTicks: Number(fields[11]) + Number(fields[12]),  // utime + stime
  };
}

if (!haveProgram) {
  console.error(noProgram);
  process.exit(2);
}
const skimmers = await Promise.all([1, 2, 3].map(() => new FakeSkimmer().start()));
const qev = await new FakeQEV({ interval: 10 }).start();
const ntp = await fakeNTP();
const port = await freePort();
const conf = config({
  port, qev: qev.url, ntp: ntp.address,
  nodes: skimmers.map((s, i) => skimmerNode(`Q${i + 1}AAA`, "dry", s.port)),
});
conf.filters = { scp: true };
conf.local_telnet = { enabled: true, port: await freePort() };
const program = await startProgram(conf);
const page = new WebSocket(`ws://127.0.0.1:${port}/ws`);
let messages = 0;
page.on("message", () => { messages++; });
await new Promise((ok, fail) => { page.on("open", ok); page.on("error", fail); });

await sleep(settle);
const before = proc(program.proc.pid);
const t0 = process.hrtime.bigint();
await sleep(idle);
const after = proc(program.proc.pid);
const seconds = Number(process.hrtime.bigint() - t0) / 1e9;
const hz = 100;  // the kernel's clock ticks per second (USER_HZ) on Linux
const cpuPercent = ((after.cpuTicks - before.cpuTicks) / hz / seconds) * 100;
const out = {
  nodes: 3,
  settle_s: settle,
  idle_s: idle,
  rss_mb: +(after.rssKB / 1024).toFixed(2),
  cpu_percent: +cpuPercent.toFixed(3),
  threads: after.threads,
  open_files: after.files,
  page_messages: messages,
};
page.close();
await program.stop();
await Promise.all(skimmers.map((s) => s.stop?.()));
await qev.stop();
await ntp.stop();
console.log(JSON.stringify(out));
process.exit(out.rss_mb <= 15 && out.cpu_percent <= 0.2 ? 0 : 1);
