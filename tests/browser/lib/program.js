// Starts the real tallywick7 (named by TALLYWICK7) as a server with a
// throwaway data folder and a free page port, and stops it with SIGTERM.
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { spawn } from "node:child_process";

export const exe = process.env.TALLYWICK7 || "";
export const haveProgram = !!exe && fs.existsSync(exe);
export const noProgram = haveProgram ? false
  : exe ? `TALLYWICK7 names ${exe}, which does not exist: build the program first`
    : "TALLYWICK7 is not set: set it to the tallywick7 executable to run these tests";

export function freePort() {
  return new Promise((ok, fail) => {
    const s = net.createServer();
    s.on("error", fail);
    s.listen(0, "127.0.0.1", () => {
      const { port } = s.address();
      s.close(() => ok(port));
    });
  });
}

// A configuration with the given nodes, uploading to qev and checking the
// clock against ntp; local telnet off so that runs never meet on its ports.
export function config({ port, qev, ntp, nodes, network = false }) {
  return {
    qev: { url: qev, archive_url: qev + "/archive/" },
    server: { port, log: "debug", ...(network ? { network: true } : {}) },
    local_telnet: { enabled: false },
    clock: { ntp_server: ntp },
    nodes,
  };
}

export function skimmerNode(spotter, upload, skimmerPort, more = {}) {
  return {
    spotter_id: spotter, grid: "FN42", name: "Ann", qth: "Testville", qev: { upload },
    inputs: { telnet: [{ host: "127.0.0.1", port: skimmerPort, call: spotter, ...more }] },
  };
}

export async function startProgram(conf, { dir } = {}) {
  dir ||= fs.mkdtempSync(path.join(os.tmpdir(), "tallywick-"));
  fs.writeFileSync(path.join(dir, "config.json"), JSON.stringify(conf, null, 2));
  const proc = spawn(exe, ["-data", dir, "-browser", "none"], { stdio: ["ignore", "pipe", "pipe"] });
  let output = "";
  proc.stdout.on("data", (d) => { output += d; });
  proc.stderr.on("data", (d) => { output += d; });
  const exited = new Promise((ok) => proc.on("exit", (code, signal) => ok({ code, signal })));
  const url = `http://127.0.0.1:${conf.server.port}/`;
  const p = {
    proc, dir, url,
    output: () => output,
    async stop() {
      if (proc.exitCode === null && proc.signalCode === null) {
        proc.kill("SIGTERM");
        const done = await Promise.race([exited, new Promise((ok) => setTimeout(() => ok(null), 10000))]);
        if (!done) {
          proc.kill("SIGKILL");
          await exited;
        }
      }
      fs.rmSync(dir, { recursive: true, force: true });
      return exited;
    },
  };
  const deadline = Date.now() + 20000;
  for (;;) {
    const gone = await Promise.race([exited, new Promise((ok) => setTimeout(() => ok(null), 100))]);
    if (gone) {
      fs.rmSync(dir, { recursive: true, force: true });
      throw new Error(`tallywick7 ended at start (${JSON.stringify(gone)}):\n${output}`);
    }
    try {
      const r = await fetch(url);
      if (r.ok) return p;
    } catch { /* not listening yet */ }
    if (Date.now() > deadline) {
      await p.stop();
      throw new Error(`tallywick7 did not serve ${url} within 20 s:\n${output}`);
    }
  }
}
