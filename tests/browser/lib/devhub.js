// A stand-in for the program's web hub, for the page's own tests and for
// drawing it without a radio: serves the page files as the hub does (same
// security headers) and speaks the page protocol over a WebSocket, with the
// messages and answers that a test scripts.
import http from "node:http";
import fs from "node:fs/promises";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { WebSocketServer } from "ws";

export const pageDir = process.env.PAGE_DIR || path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../../src/web/page");

const TYPES = {
  ".html": "text/html; charset=utf-8", ".js": "text/javascript; charset=utf-8", ".css": "text/css; charset=utf-8",
  ".json": "application/json", ".png": "image/png", ".svg": "image/svg+xml", ".txt": "text/plain; charset=utf-8",
};

const SECURITY = {
  "Content-Security-Policy": "default-src 'self'; frame-ancestors 'none'; base-uri 'none'; form-action 'none'",
  "X-Content-Type-Options": "nosniff",
  "Cache-Control": "no-cache",
};

export class DevHub {
  constructor() {
    this.pages = new Set();
    this.requests = [];      // every request any page sent, in order
    this.waiters = [];
    this.full = [];          // the messages a page gets when it connects
    this.answer = () => ({}); // (request) → the answer's fields besides type and req
    this.joinCode = "ABC-DEF";
  }

  async start() {
    this.http = http.createServer((req, res) => this.serve(req, res));
    this.wss = new WebSocketServer({ noServer: true, maxPayload: 32768 });
    this.http.on("upgrade", (req, socket, head) => {
      if (req.url !== "/ws") return socket.destroy();
      this.wss.handleUpgrade(req, socket, head, (ws) => this.join(ws));
    });
    await new Promise((ok) => this.http.listen(0, "127.0.0.1", ok));
    this.url = `http://127.0.0.1:${this.http.address().port}/`;
    return this;
  }

  async stop() {
    for (const ws of this.pages) ws.terminate();
    this.wss.close();
    this.http.closeAllConnections?.();
    await new Promise((ok) => this.http.close(ok));
  }

  async serve(req, res) {
    const url = new URL(req.url, "http://x");
    if (req.method === "POST" && url.pathname === "/join") return this.enter(req, res);
    if (req.method !== "GET") return plain(res, 405, "not allowed");
    const name = url.pathname === "/" ? "index.html" : url.pathname.slice(1);
    if (!/^[\w.-]+$/.test(name)) return plain(res, 404, "404 page not found");
    try {
      const body = await fs.readFile(path.join(pageDir, name));
      res.writeHead(200, { ...SECURITY, "Content-Type": TYPES[path.extname(name)] || "application/octet-stream" });
      res.end(body);
    } catch {
      plain(res, 404, "404 page not found");
    }
  }

  // The join form as the program answers it.
  enter(req, res) {
    let body = "";
    req.on("data", (c) => { body += c; });
    req.on("end", () => {
      let code;
      try { code = JSON.parse(body).code; } catch { return plain(res, 400, "not understood"); }
      const normal = (s) => String(s).trim().toUpperCase().replace(/[ \t-]/g, "");
      if (normal(code) !== normal(this.joinCode)) return plain(res, 403, "That is not the join code.");
      res.writeHead(204, { ...SECURITY, "Set-Cookie": "tallywick7=ok; Path=/; Max-Age=34560000; HttpOnly; SameSite=Strict" });
      res.end();
    });
  }

  join(ws) {
    this.pages.add(ws);
    ws.on("close", () => this.pages.delete(ws));
    ws.on("message", (data) => {
      let r;
      try { r = JSON.parse(String(data)); } catch { return ws.close(1008, "not understood"); }
      this.requests.push(r);
      for (const w of this.waiters.splice(0)) if (!w(r)) this.waiters.push(w);
      if (r.type === "dismiss" && !("req" in r)) return send(ws, { type: "answer", node: 0 });
      const extra = this.answer(r);
      if (extra === null) return;  // left unanswered
      send(ws, { type: "answer", node: 0, ...(r.req ? { req: r.req } : {}), ...extra });
    });
    for (const m of this.full) send(ws, m);
  }

  // Sends m to every page (and, for "hello", makes it the start of the full state).
  send(m) {
    for (const ws of this.pages) send(ws, m);
  }

  // Sets the full state that a connecting page gets, and sends it to every page.
  state(messages) {
    this.full = messages;
    for (const m of messages) this.send(m);
  }

  // Resolves with the next request that pred accepts (one already sent counts).
  request(pred = () => true, after = 0) {
    const seen = this.requests.slice(after).find(pred);
    if (seen) return Promise.resolve(seen);
    return new Promise((ok) => this.waiters.push((r) => (pred(r) ? (ok(r), true) : false)));
  }

  drop() {
    for (const ws of this.pages) ws.terminate();
  }
}

function send(ws, m) {
  if (ws.readyState === 1) ws.send(JSON.stringify(m));
}

function plain(res, status, text) {
  res.writeHead(status, { ...SECURITY, "Content-Type": "text/plain; charset=utf-8" });
  res.end(text + "\n");
}
