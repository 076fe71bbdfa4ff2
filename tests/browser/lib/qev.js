// A scripted QEV central server: answers IDs ("/id.php") with wide spot
// windows and a short upload interval, takes spot batches ("/s.php"), and
// serves a small day archive for any day ("/archive/YYYYMMDD.zip").
import http from "node:http";
import dgram from "node:dgram";
import { zip } from "./zip.js";

export const COLUMNS = "callsign,de_pfx,de_cont,freq,band,dx,dx_pfx,dx_cont,mode,db,date,speed,tx_mode";

// The archive of one day (YYYY-MM-DD): for owner, one confirmed spot, one
// busted spot (three others heard Q2BBB where it heard Q2BBX) and one that
// nobody else heard; plus an FT8 row that the check leaves out.
export function dayArchive(day, owner) {
  const row = (who, khz, call, time, mode = "CW") =>
    [who, "Q", "EU", khz, "20m", call, "Q", "EU", "CQ", "12", `${day} ${time}`, "24", mode].join(",");
  const rows = [
    COLUMNS,
    row(owner, "14010.0", "Q2AAA", "12:00:00"),
    row("Q3SKA", "14010.1", "Q2AAA", "12:01:00"),
    row(owner, "14020.0", "Q2BBX", "12:10:00"),
    row("Q3SKA", "14020.1", "Q2BBB", "12:10:30"),
    row("Q3SKB-1", "14020.1", "Q2BBB", "12:10:40"),
    row("Q3SKC", "14020.0", "Q2BBB", "12:11:00"),
    row(owner, "14030.0", "Q2CCC", "12:20:00"),
    row(owner, "14074.0", "Q2FTE", "12:30:00", "FT8"),
  ];
  return zip([[day.replaceAll("-", "") + ".csv", rows.join("\r\n") + "\r\n"]]);
}

export class FakeQEV {
  constructor({ owner = "Q1LIV", interval = 1 } = {}) {
    this.owner = owner;
    this.ids = [];       // ID bodies, in order
    this.batches = [];   // spot and log bodies, in order
    this.archives = [];  // archive file names asked for
    this.reply = {
      spotSettings: [{ startFreq: 1800, endFreq: 30000, cq: true, de: true, bcn: true, modes: "ALL" }],
      serverUploadInterval: interval,
      Limit3Min: 100000,
      serverMessages: [],
    };
    this.waiters = [];
  }

  async start() {
    this.http = http.createServer((req, res) => this.serve(req, res));
    await new Promise((ok) => this.http.listen(0, "127.0.0.1", ok));
    this.url = `http://127.0.0.1:${this.http.address().port}`;
    return this;
  }

  serve(req, res) {
    const chunks = [];
    req.on("data", (c) => chunks.push(c));
    req.on("end", () => {
      const body = Buffer.concat(chunks).toString();
      let sent = null;
      try { sent = JSON.parse(body); } catch { /* not JSON: refused below */ }
      if (req.method === "POST" && (req.url === "/id.php" || req.url === "/s.php") && !sent) {
        res.writeHead(400, { "Content-Type": "text/plain" });
        return res.end("not JSON");
      }
      if (req.method === "POST" && req.url === "/id.php") {
        this.ids.push(sent);
        this.tell();
        return json(res, { ...this.reply, serverEpoch: Math.floor(Date.now() / 1000) });
      }
      if (req.method === "POST" && req.url === "/s.php") {
        this.batches.push(sent);
        this.tell();
        res.writeHead(200, { "Content-Type": "text/plain" });
        return res.end("OK");
      }
      const m = /^\/archive\/(\d{4})(\d\d)(\d\d)\.zip$/.exec(req.url);
      if (req.method === "GET" && m) {
        this.archives.push(req.url);
        const data = dayArchive(`${m[1]}-${m[2]}-${m[3]}`, this.owner);
        res.writeHead(200, { "Content-Type": "application/zip", "Content-Length": data.length });
        return res.end(data);
      }
      res.writeHead(404, { "Content-Type": "text/plain" });
      res.end("not here");
    });
  }

  tell() {
    for (const w of this.waiters.splice(0)) if (!w()) this.waiters.push(w);
  }

  // Resolves once pred() holds, checked after every request.
  until(pred) {
    if (pred()) return Promise.resolve();
    return new Promise((ok) => this.waiters.push(() => (pred() ? (ok(), true) : false)));
  }

  // Every spot row sent so far, with the spotter ID that sent it.
  spots() {
    return this.batches.filter((b) => b.t === "s").flatMap((b) => b.s.map((r) => ({ from: b.e, khz: r[0], call: r[1] })));
  }

  async stop() {
    this.http.closeAllConnections?.();
    await new Promise((ok) => this.http.close(ok));
  }
}

function json(res, v) {
  res.writeHead(200, { "Content-Type": "application/json" });
  res.end(JSON.stringify(v));
}

// An NTP server on loopback that gives this computer's own time, so the
// program's clock check succeeds at once.
export async function fakeNTP() {
  const sock = dgram.createSocket("udp4");
  sock.on("message", (msg, from) => {
    if (msg.length < 48) return;
    const out = Buffer.alloc(48);
    out[0] = 0x24;  // no leap warning, version 4, mode 4 (server)
    out[1] = 1;     // stratum 1
    const now = Date.now();
    const secs = Math.floor(now / 1000) + 2208988800;
    out.writeUInt32BE(secs >>> 0, 40);
    out.writeUInt32BE(Math.floor(((now % 1000) / 1000) * 2 ** 32) >>> 0, 44);
    out.writeUInt32BE(secs >>> 0, 32);
    sock.send(out, from.port, from.address);
  });
  await new Promise((ok) => sock.bind(0, "127.0.0.1", ok));
  return { address: `127.0.0.1:${sock.address().port}`, stop: () => new Promise((ok) => sock.close(ok)) };
}
