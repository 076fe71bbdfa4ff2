// A scripted CW Skimmer telnet server: asks for a callsign, signs in with its
// banner, answers "SKIMMER/SETT" with its settings and sends "DX de " lines
// on demand.
import net from "node:net";

// One cluster line in CW Skimmer's fixed columns: the spotter and frequency in
// columns 6-24, the call in 26-38, the comment in 39-69, the time from 70.
export function dxLine({ khz, call, snr = 18, speed = 24, unit = "WPM", cq = true, spotter = "Q1AAA-#", at = new Date() }) {
  const freq = Number(khz).toFixed(1);
  const head = (spotter + ":").padEnd(19 - freq.length) + freq;
  const comment = `${String(snr).padStart(3)} dB ${String(speed).padStart(3)} ${unit}${cq ? "  CQ" : ""}`;
  const time = at.toISOString().slice(11, 13) + at.toISOString().slice(14, 16) + "Z";
  return "DX de " + head + " " + call.padEnd(13).slice(0, 13) + comment.padEnd(31).slice(0, 31) + time;
}

export class FakeSkimmer {
  constructor({ banner = "CW Skimmer 2.1 is operated by Q1AAA", sett = "SETT: vl2 7000-7040, 14000-14070" } = {}) {
    this.banner = banner;
    this.sett = sett;
    this.clients = new Set();   // signed-in connections
    this.heard = [];            // every line a client sent
    this.waiters = [];
  }

  async start() {
    this.server = net.createServer((sock) => this.session(sock));
    await new Promise((ok) => this.server.listen(0, "127.0.0.1", ok));
    this.port = this.server.address().port;
    return this;
  }

  session(sock) {
    sock.setNoDelay(true);
    sock.on("error", () => {});
    sock.write("Please enter your callsign:\r\n");
    let buf = "";
    let signed = false;
    sock.on("data", (d) => {
      buf += d.toString("latin1");
      let at;
      while ((at = buf.indexOf("\n")) >= 0) {
        const line = buf.slice(0, at).replace(/\r$/, "");
        buf = buf.slice(at + 1);
        this.heard.push(line);
        if (!signed) {
          signed = true;
          sock.write(this.banner + "\r\n");
          this.clients.add(sock);
          for (const w of this.waiters.splice(0)) w();
        } else if (line === "SKIMMER/SETT") {
          sock.write(this.sett + "\r\n");
        }
      }
    });
    sock.on("close", () => this.clients.delete(sock));
  }

  // Resolves once a client has signed in.
  connected() {
    if (this.clients.size) return Promise.resolve();
    return new Promise((ok) => this.waiters.push(ok));
  }

  send(line) {
    for (const s of this.clients) s.write(line + "\r\n");
  }

  spot(fields) {
    this.send(dxLine(fields));
  }

  async stop() {
    for (const s of this.clients) s.destroy();
    await new Promise((ok) => this.server.close(ok));
  }
}
