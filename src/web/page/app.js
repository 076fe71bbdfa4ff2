// Tallywick's page: one WebSocket to the program, every view drawn from what
// it sends. Text from the server always goes in as text, never as markup.

const KEEP = 500;          // spots kept per node, as the server keeps them
const RETRY_MS = 2000;     // between reconnection attempts
const JUDGE = 300;         // CQ spots a validation needs to judge a node
const NO_CONNECTION = "No connection to the server.";
const TOOL_URL = "https://qevnet.org/tools/node-validation/";

const $ = (id) => document.getElementById(id);

// The page's whole state. Node views are in tab order.
const S = {
  ws: null,
  open: false,
  version: "",
  build: "",
  clock: null,
  telnet: null,
  files: [],
  rules: null,
  notice: "",
  views: [],
  shown: 0,          // key of the shown node; 0 is the Status tab
  showNext: 0,       // a node a save named, shown once a "hello" lists it
  order: readOrder(),
  which: "all",
  mode: "",
  words: [],
  modes: "",         // the mode buttons as drawn, to redraw only on a change
  reqN: 0,
  waiting: null,     // {req, done} of the one request awaiting its answer
  asked: 0,          // key of the node whose validation this page asked for
};

// --- Small DOM helpers -----------------------------------------------------

function el(tag, cls, text) {
  const e = document.createElement(tag);
  if (cls) e.className = cls;
  if (text !== undefined && text !== null) e.textContent = String(text);
  return e;
}

function pill(text, tone) {
  return el("span", tone ? "pill " + tone : "pill", text);
}

function fill(parent, ...kids) {
  parent.replaceChildren(...kids.filter((k) => k !== null && k !== undefined && k !== false));
}

function fact(dl, label, ...value) {
  const dd = el("dd");
  for (const v of value) dd.append(v);
  dl.append(el("dt", null, label), dd);
  return dd;
}

const commas = (n) => Number(n || 0).toLocaleString("en-US");

// RFC 3339 text to milliseconds; fractions beyond milliseconds are cut.
function ms(text) {
  if (!text) return NaN;
  return Date.parse(String(text).replace(/(\.\d{3})\d+/, "$1"));
}

function hms(t) {
  const n = typeof t === "number" ? t : ms(t);
  return Number.isFinite(n) ? new Date(n).toISOString().slice(11, 19) + "Z" : "";
}

const MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"];

function running(started) {
  const t = ms(started);
  if (!Number.isFinite(t)) return "";
  const mins = Math.max(0, Math.floor((Date.now() - t) / 60000));
  const d = Math.floor(mins / 1440), h = Math.floor((mins % 1440) / 60), m = mins % 60;
  const parts = d ? [d + " d", h + " h", m + " m"] : h ? [h + " h", m + " m"] : [m + " m"];
  const s = new Date(t);
  const since = MONTHS[s.getUTCMonth()] + " " + s.getUTCDate() + " " + s.toISOString().slice(11, 16) + "Z";
  return parts.join(" ") + ", since " + since;
}

// --- Browser storage (failures keep things for this page's life only) ------

function readOrder() {
  try {
    const v = JSON.parse(localStorage.getItem("tab-order") || "[]");
    return Array.isArray(v) ? v.filter((x) => typeof x === "string") : [];
  } catch {
    return [];
  }
}

function storeOrder() {
  S.order = S.views.map((v) => v.spotter).filter(Boolean);
  try { localStorage.setItem("tab-order", JSON.stringify(S.order)); } catch { /* kept in memory */ }
}

// --- Drawing, coalesced to one pass per frame --------------------------------

const dirty = new Set();
let frame = 0;

// Each drawing job, with the card whose selected text it must not replace.
const DRAW = {
  tabs: [drawTabs, null],
  view: [drawView, null],
  nodes: [drawNodes, "nodes-card"],
  server: [drawServer, "server-card"],
  node: [drawNode, "node-card"],
  inputs: [drawInputs, "skimmer-card"],
  check: [drawCheck, "validate-card"],
  counts: [drawCounts, null],
  table: [drawTable, null],
  lines: [drawSettingsLines, null],
};

function schedule(...what) {
  for (const w of what) dirty.add(w);
  if (!frame) frame = requestAnimationFrame(flush);
}

function flush() {
  frame = 0;
  for (const w of [...dirty]) {
    const [draw, card] = DRAW[w];
    if (card && selectedIn($(card))) continue;  // drawn once the selection ends
    dirty.delete(w);
    draw();
  }
}

function selectedIn(node) {
  const s = document.getSelection();
  return !!s && !s.isCollapsed && s.rangeCount > 0 && node.contains(s.getRangeAt(0).commonAncestorContainer);
}

document.addEventListener("selectionchange", () => {
  if (dirty.size && document.getSelection()?.isCollapsed) schedule();
});

// --- Connection and requests ---------------------------------------------------

function connect() {
  const ws = new WebSocket((location.protocol === "https:" ? "wss://" : "ws://") + location.host + "/ws");
  S.ws = ws;
  ws.onopen = () => {
    S.open = true;
    setConnection(true);
  };
  ws.onmessage = (e) => {
    let m;
    try { m = JSON.parse(e.data); } catch { return; }
    if (m && typeof m === "object") handle(m);
  };
  ws.onclose = () => {
    if (S.ws !== ws) return;
    S.ws = null;
    S.open = false;
    const w = S.waiting;
    S.waiting = null;
    if (w) w.done({ type: "answer", errors: [NO_CONNECTION] });
    setConnection(false);
    setTimeout(connect, RETRY_MS);
  };
}

function setConnection(up) {
  const c = $("conn");
  c.textContent = up ? "connected" : "no connection: trying again";
  c.className = up ? "pill good" : "pill bad";
}

// One request at a time: a new one replaces the wait for an earlier answer,
// which then resolves to null.
function ask(request) {
  if (S.waiting) {
    S.waiting.done(null);
    S.waiting = null;
  }
  if (!S.ws || !S.open) return Promise.resolve({ type: "answer", errors: [NO_CONNECTION] });
  const req = ++S.reqN;
  return new Promise((done) => {
    S.waiting = { req, done };
    S.ws.send(JSON.stringify({ ...request, req }));
  });
}

// --- Messages ------------------------------------------------------------------

function handle(m) {
  if (m.type === "hello") {
    S.clock = m.clock || null;
    S.telnet = m.telnet || null;
    S.files = m.files || [];
    S.rules = m.rules || null;
  } else {
    if ("clock" in m) S.clock = m.clock;
    if ("telnet" in m) S.telnet = m.telnet;
    if ("files" in m || m.type === "files") S.files = m.files || [];
    if ("rules" in m) S.rules = m.rules;
  }
  if ("host" in m) $("host").textContent = m.host || "";
  if (m.type === "hello" || "notice" in m) setNotice(m.notice || "");
  if ("files" in m || "rules" in m || m.type === "hello" || m.type === "files") schedule("lines");

  switch (m.type) {
    case "hello": return hello(m);
    case "status": return status(m);
    case "spots": return spots(m);
    case "result": return result(m);
    case "validation": return validation(m);
    case "telnet": case "files": case "rules": case "clock":
      if (!S.shown) schedule("server");
      return;
    case "answer": {
      const w = S.waiting;
      if (w && m.req === w.req) {
        S.waiting = null;
        w.done(m);
      }
      return;
    }
  }
}

const viewOf = (key) => S.views.find((v) => v.key === key);

function hello(m) {
  $("version").textContent = m.version || "";
  $("build").textContent = m.build || "";
  const at = S.views.findIndex((v) => v.key === S.shown);
  const views = (m.nodes || []).map((t) => ({
    key: t.key,
    spotter: t.spotter_id || "",
    faults: t.faults || [],
    stopped: t.stopped || "",
    status: null,
    spots: [],
    bySeq: new Map(),
    check: null,
    checkError: "",
    tab: null,
  }));
  S.views = ordered(views);
  if (S.showNext && viewOf(S.showNext)) {
    S.shown = S.showNext;
    S.showNext = 0;
  } else if (S.shown && !viewOf(S.shown)) {
    S.shown = S.views.length ? S.views[Math.min(Math.max(at, 0), S.views.length - 1)].key : 0;
  }
  schedule("tabs", "view", "nodes", "server", "node", "inputs", "check", "counts", "table");
}

// The stored order first (nodes it names that are still there), then the rest
// in the server's order.
function ordered(views) {
  const out = [];
  const taken = new Set();
  for (const id of S.order) {
    for (const v of views) {
      if (!taken.has(v) && v.spotter && v.spotter === id) {
        out.push(v);
        taken.add(v);
      }
    }
  }
  for (const v of views) if (!taken.has(v)) out.push(v);
  return out;
}

function status(m) {
  const v = viewOf(m.node);
  if (!v) return;
  v.status = m.status || null;
  drawTab(v);
  if (S.shown === v.key) schedule("view", "node", "inputs", "check", "counts");
  else if (!S.shown) schedule("nodes");
}

function spots(m) {
  const v = viewOf(m.node);
  if (!v || !Array.isArray(m.spots) || !m.spots.length) return;
  for (const e of m.spots) {
    e._t = ms(e.at);
    e._k = Number(e.khz || 0).toFixed(2);
    e.call = String(e.call ?? "");
    e.mode = String(e.mode ?? "");
    v.spots.push(e);
    v.bySeq.set(e.seq, e);
  }
  while (v.spots.length > KEEP) {
    const old = v.spots.shift();
    v.bySeq.delete(old.seq);
    if (listed(v)) gone.add(old);
  }
  if (!listed(v)) return;
  if (m.spots.length > 1 || dirty.has("table")) {
    schedule("table");
    return;
  }
  const e = m.spots[0];
  if (e.mode && !S.modes.split("\n").includes(e.mode)) drawModes();
  if (passes(e)) arrived.push([v, e]);
  queueRows();
}

// Single spots reach the table in small batches, at most one every ROWS_MS:
// under heavy traffic the table is then redrawn a few times a second rather
// than for every spot, and a spot still shows well within a tenth of a second.
const ROWS_MS = 80;
const arrived = [];     // [view, spot] to insert
const gone = new Set(); // spots that the 500 limit dropped
let rowsTimer = 0;
let rowsAt = 0;

function queueRows() {
  if (rowsTimer) return;
  rowsTimer = setTimeout(flushRows, Math.max(0, rowsAt + ROWS_MS - performance.now()));
}

function flushRows() {
  rowsTimer = 0;
  rowsAt = performance.now();
  const above = wrap.scrollTop - $("spots").offsetTop;  // keep what the user scrolled to in view
  let shift = 0;
  // The dropped spots are the oldest: look for them from the end.
  for (let i = T.list.length - 1; i >= 0 && gone.size; i--) {
    if (!gone.delete(T.list[i].e)) continue;
    if (i * ROW_H < above) shift -= ROW_H;
    unlist(i);
  }
  gone.clear();
  for (const [v, e] of arrived.splice(0)) {
    if (v.bySeq.get(e.seq) !== e || viewOf(v.key) !== v || !listed(v) || !passes(e)) continue;
    let i = 0;
    if (!S.shown) while (i < T.list.length && T.list[i].e._t > e._t) i++;
    if (i * ROW_H < above) shift += ROW_H;
    enlist(i, v, e);
  }
  if (shift && above > 0) wrap.scrollTop += shift;
  renderRows();
}

function result(m) {
  const v = viewOf(m.node);
  if (!v || !Array.isArray(m.seqs)) return;
  const text = m.result || "";
  let out = false;  // a listed spot no longer passes the filters
  for (const seq of m.seqs) {
    const e = v.bySeq.get(seq);
    if (!e) continue;
    e.result = text;
    const tr = T.els.get(e);
    if (tr) tr.lastElementChild.replaceWith(resultCell(e));
    if (!passes(e)) out = true;
  }
  if (!listed(v)) return;
  if (S.which === "sent" || out) schedule("table");
}

function validation(m) {
  const v = viewOf(m.node);
  if (!v) return;
  v.check = m.validation || null;
  v.checkError = "";
  if (S.shown === v.key) schedule("check");
  if (S.asked === v.key && v.check && !v.check.running) {
    S.asked = 0;
    openResult(v);
  }
}

// --- Notice ----------------------------------------------------------------------

function setNotice(text) {
  S.notice = text;
  $("notice").hidden = !text;
  $("notice-text").textContent = text;
  $("notice").title = text;
}

$("notice-x").addEventListener("click", () => {
  if (S.ws && S.open) S.ws.send(JSON.stringify({ type: "dismiss" }));
});

// --- Tabs ------------------------------------------------------------------------

function tabState(v) {
  if (v.faults.length) return ["not configured", "bad"];
  if (v.stopped) return ["stopped", "bad"];
  const st = v.status;
  if (!st) return ["starting", ""];
  if ((st.inputs || []).some((i) => !i.up)) return ["down", "bad"];
  return [st.upload, uploadTone(st.upload)];
}

const uploadTone = (u) => (u === "live" ? "good" : u === "dry" ? "warn" : "");
const isRunning = (v) => !v.faults.length && !v.stopped && !!v.status;

function drawTabs() {
  const tabs = S.views.map((v) => {
    const b = el("button", "tab");
    b.type = "button";
    b.setAttribute("role", "tab");
    b.dataset.key = v.key;
    v.tab = b;
    drawTab(v);
    return b;
  });
  fill($("node-tabs"), ...tabs);
  markShown();
}

function drawTab(v) {
  const b = v.tab;
  if (!b) return;
  const [text, tone] = tabState(v);
  fill(b, el("span", "name", v.spotter || "New node"), pill(text, tone));
  b.title = v.faults.length ? v.faults.join("\n") : v.stopped || "";
}

function markShown() {
  $("tab-status").setAttribute("aria-selected", String(!S.shown));
  for (const v of S.views) v.tab?.setAttribute("aria-selected", String(v.key === S.shown));
}

function show(key) {
  S.shown = viewOf(key) ? key : 0;
  markShown();
  schedule("view", "nodes", "server", "node", "inputs", "check", "counts", "table");
}

$("tab-status").addEventListener("click", () => show(0));

// Dragging: a press that moves 6 pixels or more drags; less is a click.
let drag = null;
let dragged = false;

$("node-tabs").addEventListener("pointerdown", (e) => {
  const tab = e.target.closest(".tab");
  if (!tab || e.button !== 0 || S.views.length < 2) return;
  drag = { tab, id: e.pointerId, x: e.clientX, left: tab.offsetLeft, moving: false };
});

$("node-tabs").addEventListener("pointermove", (e) => {
  if (!drag || e.pointerId !== drag.id) return;
  const dx = e.clientX - drag.x;
  if (!drag.moving) {
    if (Math.abs(dx) < 6) return;
    drag.moving = true;
    drag.tab.setPointerCapture(e.pointerId);
    drag.tab.classList.add("dragging");
  }
  const tab = drag.tab;
  const want = drag.left + dx;  // where the tab's left edge should be
  const prev = tab.previousElementSibling;
  const next = tab.nextElementSibling;
  if (prev && want < prev.offsetLeft + prev.offsetWidth / 2) tab.after(prev);
  else if (next && want + tab.offsetWidth > next.offsetLeft + next.offsetWidth / 2) tab.before(next);
  tab.style.transform = `translateX(${want - tab.offsetLeft}px)`;
});

function endDrag(e) {
  if (!drag || e.pointerId !== drag.id) return;
  const d = drag;
  drag = null;
  if (!d.moving) return;
  dragged = true;
  d.tab.style.transform = "";
  d.tab.classList.remove("dragging");
  const keys = [...$("node-tabs").children].map((b) => Number(b.dataset.key));
  S.views.sort((a, b) => keys.indexOf(a.key) - keys.indexOf(b.key));
  storeOrder();
}

$("node-tabs").addEventListener("pointerup", endDrag);
$("node-tabs").addEventListener("pointercancel", endDrag);

$("node-tabs").addEventListener("click", (e) => {
  const tab = e.target.closest(".tab");
  if (!tab) return;
  if (dragged) {
    dragged = false;
    return;
  }
  show(Number(tab.dataset.key));
});

// Ctrl+Shift+Left/Right moves the focused node tab, or the shown one.
document.addEventListener("keydown", (e) => {
  if (!e.ctrlKey || !e.shiftKey || e.altKey || (e.key !== "ArrowLeft" && e.key !== "ArrowRight")) return;
  if (S.views.length < 2 || document.querySelector("dialog[open]")) return;
  const focused = document.activeElement?.closest?.("#node-tabs .tab");
  const key = focused ? Number(focused.dataset.key) : S.shown;
  const i = S.views.findIndex((v) => v.key === key);
  if (i < 0) return;
  const j = i + (e.key === "ArrowLeft" ? -1 : 1);
  if (j < 0 || j >= S.views.length) return;
  e.preventDefault();
  [S.views[i], S.views[j]] = [S.views[j], S.views[i]];
  storeOrder();
  drawTabs();
  viewOf(key).tab.focus();
});

// --- Which cards show ----------------------------------------------------------------

function drawView() {
  const v = viewOf(S.shown);
  const node = !!v;
  const up = node && isRunning(v);
  $("notrun").hidden = !node || up;
  $("view").hidden = node && !up;
  $("nodes-card").hidden = node;
  $("server-card").hidden = node;
  $("node-card").hidden = !node;
  $("skimmer-card").hidden = !node;
  $("validate-card").hidden = !(up && (v.status.upload === "dry" || v.status.upload === "live"));
  $("traffic-h").textContent = "Skimmer Traffic - " + (node ? v.spotter || "(new node)" : "All Nodes");
  if (node && !up) drawNotRunning(v);
}

function drawNotRunning(v) {
  const lines = $("notrun-lines");
  if (v.faults.length) {
    $("notrun-title").textContent = "Not configured";
    fill(lines, ...v.faults.map((f) => el("li", "bad", f)));
  } else if (v.stopped) {
    $("notrun-title").textContent = "Stopped";
    fill(lines, ...v.stopped.split("\n").map((f) => el("li", "bad", f)));
  } else {
    $("notrun-title").textContent = "Starting.";
    fill(lines);
  }
}

$("notrun-settings").addEventListener("click", () => openSettings(S.shown));

// --- Status tab ---------------------------------------------------------------------

function drawNodes() {
  const rows = S.views.map((v) => {
    const tr = el("tr");
    const name = el("button", "link", v.spotter || "New node");
    name.type = "button";
    name.title = "Show this node";
    name.addEventListener("click", () => show(v.key));
    const st = v.status;
    let skim;
    if (v.faults.length) skim = el("span", "bad", "not configured");
    else if (v.stopped) skim = el("span", "bad", "stopped");
    else if (!st) skim = el("span", "dim", "starting");
    else if (!(st.inputs || []).length) skim = el("span", "dim", "no skimmer");
    else if (st.inputs.every((i) => i.up)) skim = el("span", "good", "connected");
    else skim = el("span", "bad", "down");
    const qev = el("td");
    if (st && isRunning(v)) qev.append(pill(st.upload, uploadTone(st.upload)));
    const td = el("td");
    td.append(name);
    const sk = el("td");
    sk.append(skim);
    tr.append(td, sk, qev, el("td", "num", st ? commas(st.sent_total) : ""));
    return tr;
  });
  fill($("nodes-rows"), ...rows);
}

function drawServer() {
  const t = S.telnet || { port: 0, users: 0, error: "" };
  const telnet = $("srv-telnet");
  if (!t.port) fill(telnet, t.error ? el("span", "bad", t.error) : "Off");
  else {
    const feed = S.rules?.feed === "all" ? "All spots" : "Spots sent to QEV";
    fill(telnet, "Port " + t.port + " · " + (t.users || 0) + " connected · " + feed);
  }
  const f = S.rules?.filters || {};
  const sw = (label, on) => label + (on ? "on" : "off");
  fill($("srv-filters"), ...[
    sw("MASTER.SCP only ", f.scp), sw("Drop bad calls ", f.bad_calls), sw("Send beacons ", f.beacons),
  ].map((s) => el("div", null, s)));
  fill($("srv-files"), ...S.files.map((file) => {
    const d = el("div", null, file.name + " ");
    d.append(fileState(file));
    return d;
  }));
  const c = S.clock;
  const clock = $("srv-clock");
  if (!c) fill(clock, el("span", "warn", "not checked"));
  else {
    const o = Number(c.offset_ms || 0);
    const off = c.synced
      ? el("span", Math.abs(o) < 1000 ? "good" : "warn", "NTP " + (o >= 0 ? "+" : "") + o + " ms")
      : el("span", "warn", "not checked");
    fill(clock, off, c.server ? " · " + c.server : "");
  }
}

function fileState(f) {
  switch (f.state) {
    case "current": return el("span", "good", "current" + (f.date ? " · " + f.date : ""));
    case "downloading": return el("span", "dim", "downloading");
    case "update": {
      const s = el("span", f.error ? "bad" : "warn", f.error ? "update failed" : "update due");
      if (f.error) s.title = f.error;
      return s;
    }
    default: return el("span", "dim", "not checked yet");
  }
}

// --- Node tab -----------------------------------------------------------------------

function drawNode() {
  const v = viewOf(S.shown);
  if (!v) return;
  $("node-h").textContent = "Node " + (v.spotter || "(new node)");
  const st = v.status;
  const msgs = st?.messages || [];
  $("node-messages").hidden = !msgs.length;
  fill($("node-messages"), ...msgs.map((t) => el("li", null, t)));
  const dl = $("node-facts");
  dl.replaceChildren();
  if (!st) {
    $("node-station").textContent = "";
    return;
  }
  $("node-station").textContent = [st.grid, st.name, st.qth].filter(Boolean).join(" · ");
  const what = { live: "posting to QEV", dry: "run log only", off: "nothing posted" }[st.upload] || "";
  fact(dl, "Upload", pill(st.upload, uploadTone(st.upload)), " " + what);
  fact(dl, "Node ID", ...nodeID(st));
  fact(dl, "Upload interval", st.stopped ? el("span", "warn", "QEV wants no spots") : (st.interval_s ?? 0) + " s");
  const bar = el("progress", "bar");
  bar.max = Math.max(1, st.limit || 0);
  bar.value = Math.min(st.count || 0, bar.max);
  bar.setAttribute("aria-label", "Throttle");
  fact(dl, "Throttle", commas(st.count) + " of " + commas(st.limit) + " in 3 minutes", bar);
  const n = st.sent_total || 0;
  fact(dl, "Uploaded", commas(n) + (n === 1 ? " spot" : " spots") + (st.upload === "dry" ? " would be sent" : ""));
  fact(dl, "Running", running(st.started));
}

function nodeID(st) {
  const out = [];
  if (st.last_id_error) {
    out.push(el("span", "bad", "Failed: " + st.last_id_error));
    if (st.last_id) out.push(" · last accepted " + hms(st.last_id));
    out.push(" · next try " + hms(st.next_id));
  } else if (st.last_id) {
    out.push(el("span", "good", "Accepted " + hms(st.last_id)), " · next " + hms(st.next_id));
  } else {
    out.push(el("span", "warn", "Not yet, no spots sent"), " · next " + hms(st.next_id));
  }
  return out;
}

function drawCounts() {
  const st = viewOf(S.shown)?.status;
  let text = "";
  if (st) {
    text = st.last_tick
      ? "Last batch " + hms(st.last_tick) + ", " + commas(st.last_spots) + " · " + commas(st.sent_hour) + " this hour"
      : commas(st.sent_hour) + " spots this hour";
  }
  $("counts").textContent = text;
}

function drawInputs() {
  const v = viewOf(S.shown);
  const inputs = v?.status?.inputs || [];
  if (!inputs.length) {
    fill($("inputs"), el("p", "dim", "No skimmer configured."));
    return;
  }
  fill($("inputs"), ...inputs.map((i) => (i.kind === "wsjtx" ? udpInput(i) : telnetInput(i))));
}

function inputHead(title, up, upText, addr) {
  const h = el("h3", null, title);
  h.append(pill(up ? upText : "down", up ? "good" : "bad"));
  if (addr) h.append(el("span", "addr", addr));
  return h;
}

function telnetInput(i) {
  const box = el("div", "input");
  const dl = el("dl", "facts");
  box.append(inputHead("Telnet", i.up, "connected", i.addr), dl);
  if (!i.up) {
    if (i.error) fact(dl, "Error", el("span", "bad", i.error));
    return box;
  }
  fact(dl, "Skimmer", i.skimmer || "");
  const spans = i.spans || [];
  if (i.validation || i.cq_only || spans.length) {
    fact(dl, "Settings", "Validation " + (i.validation || "") + " · CQ only " + (i.cq_only ? "on" : "off"));
  }
  fact(dl, "Spans", spans.length ? spans.join(", ") + " kHz" : "None reported");
  if (i.odd > 0) {
    fact(dl, "Warning", el("span", "warn",
      (i.odd === 1 ? "1 line" : commas(i.odd) + " lines") + " in the wrong layout, read anyway: the mode is before the SNR"));
  }
  if (i.unread > 0) {
    fact(dl, "Not read", el("span", "warn", commas(i.unread) + " not read, the last: " + (i.last_bad || "")));
  }
  return box;
}

function udpInput(i) {
  const box = el("div", "input");
  const instances = i.instances || [];
  const lists = i.lists || [];
  const senders = [...new Set([...instances.map((x) => x.from), ...lists.map((x) => x.from)].filter(Boolean))];
  const addr = " port " + (i.port || "") + (senders.length ? " from " + senders.join(", ") : "");
  const dl = el("dl", "facts");
  box.append(inputHead("UDP", i.up, "receiving", addr.trim()), dl);
  if (i.skimmer) fact(dl, "Software", i.skimmer);
  if (instances.length) {
    const dd = fact(dl, "Instances");
    for (const x of instances) {
      const shared = instances.some((y) => y !== x && y.id === x.id && y.from !== x.from);
      const id = x.id + (shared ? " (" + x.from + ")" : "");
      dd.append(el("div", null, [id, x.mode, x.span ? x.span + " kHz" : ""].filter(Boolean).join(" · ")));
    }
  }
  for (const l of lists) {
    const dd = fact(dl, "Span list", el("div", null, "from " + l.from));
    const spans = l.spans || [];
    if (!spans.length) dd.append(el("div", "dim", "no FT8 or FT4 decoders"));
    for (const s of spans) {
      const at = s.indexOf(" ");
      dd.append(el("div", null, at < 0 ? s : s.slice(0, at) + " · " + s.slice(at + 1) + " kHz"));
    }
  }
  if (i.error) fact(dl, "Error", el("span", "bad", i.error));
  if (i.unread > 0) fact(dl, "Dropped", el("span", "warn", commas(i.unread) + " dropped, the last: " + (i.last_bad || "")));
  return box;
}

// --- Validation ---------------------------------------------------------------------

function drawCheck() {
  const v = viewOf(S.shown);
  if (!v) return;
  const c = v.check;
  const busy = !!c?.running;
  $("validate").disabled = busy;
  const state = $("validate-state");
  if (busy) fill(state, el("span", "dim", "Checking…"));
  else if (v.checkError) fill(state, ...v.checkError.split("\n").map((t) => el("div", "bad", t)));
  else if (c?.error) fill(state, el("span", "bad", c.error));
  else if (c?.result) {
    const b = el("button", "link", summary(c.result));
    b.type = "button";
    b.title = "Show the result";
    b.addEventListener("click", () => openResult(v));
    fill(state, b);
  } else fill(state);
}

function summary(r) {
  const what = !r.spots ? "no spots"
    : r.spots < JUDGE ? "not enough spots"
      : commas(r.confirmed) + " of " + commas(r.spots) + " confirmed · " + commas(r.busted) + " busted";
  return r.day + " · " + what;
}

$("validate").addEventListener("click", async () => {
  const v = viewOf(S.shown);
  if (!v) return;
  S.asked = v.key;
  v.checkError = "";
  const a = await ask({ type: "validate", node: v.key });
  if (!a?.errors?.length) return;
  if (S.asked === v.key) S.asked = 0;
  v.checkError = a.errors.join("\n");
  if (S.shown === v.key) schedule("check");
});

const pct = (n, of) => (of ? ((n * 100) / of).toFixed(1) : "0.0") + "%";

function openResult(v) {
  const c = v.check || {};
  const r = c.result;
  const who = v.spotter || "(new node)";
  $("result-h").textContent = "Node Validation Check for " + who;
  const body = $("result-body");
  if (!r) {
    $("result-line").textContent = "";
    fill(body, el("p", "bad", c.error || "The check gave no result."));
    $("result-dlg").showModal();
    return;
  }
  const source = r.source === "run log" ? "run log" : "QEV archive";
  $("result-line").textContent = r.day + " · " + source + " · " + commas(r.spots) + " CQ spots";
  if (!r.spots) {
    fill(body, el("p", null, r.source === "run log"
      ? "No run log spots on " + r.day + ". Run dry through a full UTC day, then Validate."
      : "No spots from " + who + " in QEV's archive on " + r.day + "."));
    $("result-dlg").showModal();
    return;
  }
  const dl = el("dl", "result-stats");
  fact(dl, "Confirmed", commas(r.confirmed) + " (" + pct(r.confirmed, r.spots) + ")");
  fact(dl, "Busted", el("span", r.busted ? "warn" : "", commas(r.busted) + " (" + pct(r.busted, r.spots) + ")"));
  if (typeof r.skew === "number") fact(dl, "Skew", skew(r.skew));
  const parts = [dl];
  if (r.spots < JUDGE) parts.push(el("p", "warn", "Only " + commas(r.spots) + " CQ spots: " + JUDGE + " or more to judge."));
  if ((r.busts || []).length) parts.push(bustTable(r.busts));
  fill(body, ...parts);
  $("result-dlg").showModal();
}

function skew(ppm) {
  const a = Math.abs(ppm);
  const text = (ppm < 0 ? "-" : "+") + a.toFixed(2) + " ppm";
  if (a < 3) return text + " · on frequency";
  const s = el("span", a <= 5 ? "warn" : "bad", text + (a <= 5 ? " · within QEV's 5 ppm" : " · over 5 ppm: calibrate"));
  return s;
}

function bustTable(busts) {
  const t = el("table", "busts grid");
  const head = el("tr");
  for (const h of ["UTC", "kHz", "Spotted", "Real call", "Skimmers", "Misread"]) {
    const th = el("th", h === "kHz" || h === "Skimmers" ? "num" : null, h);
    th.scope = "col";
    head.append(th);
  }
  const thead = el("thead");
  thead.append(head);
  const tbody = el("tbody");
  for (const b of busts) {
    const tr = el("tr");
    const misread = (b.misread || "") + (b.spots > 1 ? " (" + b.spots + " spots)" : "");
    tr.append(el("td", null, hms(b.at)), el("td", "num", Number(b.khz || 0).toFixed(1)),
      el("td", "call", b.spotted), el("td", "call", b.real), el("td", "num", b.skimmers), el("td", null, misread));
    tbody.append(tr);
  }
  t.append(thead, tbody);
  const wrap = el("div", "busts-wrap");
  wrap.append(t);
  return wrap;
}

for (const a of document.querySelectorAll(".tool-link")) a.href = TOOL_URL;

// --- Traffic table ------------------------------------------------------------------

// The table holds every listed spot that passes the filters (T.list, newest
// first), but only the rows near the visible part are in the page: Status
// lists up to 500 spots per node, and the browser then lays out and paints a
// few dozen rows however long the list is.
//
// Each entry has a slot, and the row at index i sits at slot T.top - i: the
// rows are placed by slot inside a layer that is moved down by T.top rows. A
// new spot on top then moves the layer, which the browser does without
// repainting the rows already there.
const ROW_H = 24;  // a row's height in pixels, as app.css sets it
const T = { list: [], els: new Map(), top: -1, moved: null };  // els: spot → its row while drawn
const wrap = $("table-wrap");
let scrolled = 0;
wrap.addEventListener("scroll", () => {
  if (!scrolled) scrolled = requestAnimationFrame(() => { scrolled = 0; renderRows(); });
});

const listed = (v) => !S.shown || v.key === S.shown;
const listedViews = () => S.views.filter(listed);

function passes(e) {
  const r = e.result || "";
  if (S.which === "passing" && r === "held back") return false;
  if (S.which === "sent" && r !== "sent" && r !== "would send") return false;
  if (S.which === "held" && r !== "held back") return false;
  if (S.mode && e.mode !== S.mode) return false;
  if (S.words.length && !S.words.some((w) => e.call.includes(w) || e._k.startsWith(w))) return false;
  return true;
}

// The listed spots, newest first; the Status view mixes all nodes by time.
function listedSpots() {
  const out = [];
  for (const v of listedViews()) for (let i = v.spots.length - 1; i >= 0; i--) out.push([v, v.spots[i]]);
  if (!S.shown) out.sort((a, b) => b[1]._t - a[1]._t);  // stable: the later of equal times first
  return out;
}

// Inserts a spot at index i: the entries above it move up a slot.
function enlist(i, v, e) {
  for (let j = 0; j < i; j++) T.list[j].slot++;
  T.top++;
  T.list.splice(i, 0, { v, e, slot: T.top - i });
}

// Takes out the entry at index i, moving the smaller part of the rest.
function unlist(i) {
  if (i >= T.list.length / 2) for (let j = i + 1; j < T.list.length; j++) T.list[j].slot++;
  else {
    for (let j = 0; j < i; j++) T.list[j].slot--;
    T.top--;
  }
  T.list.splice(i, 1);
}

// Numbers the slots afresh (slots only grow as spots arrive).
function renumber() {
  const n = T.list.length;
  T.list.forEach((x, i) => { x.slot = n - 1 - i; });
  T.top = n - 1;
}

function drawTable() {
  arrived.length = 0;
  gone.clear();
  T.list = listedSpots().filter(([, e]) => passes(e)).map(([v, e]) => ({ v, e, slot: 0 }));
  renumber();
  for (const tr of T.els.values()) tr.remove();
  T.els.clear();
  drawModes();
  renderRows();
}

// Puts the rows of the visible part of the list, and some either side, in
// the page, reusing the rows already there.
function renderRows() {
  if (T.top > 100000) renumber();  // keeps pixel offsets small in a page open for months
  const body = $("spots");
  const layer = $("spots-rows");
  const n = T.list.length;
  // Layout is read before anything changes, so the browser lays out once.
  const top = Math.max(0, wrap.scrollTop - body.offsetTop);
  const first = Math.max(0, Math.floor(top / ROW_H) - 10);
  const last = Math.min(n, first + Math.ceil(wrap.clientHeight / ROW_H) + 20);
  const height = n * ROW_H + "px";
  if (body.style.height !== height) body.style.height = height;
  if (T.moved !== T.top) {
    T.moved = T.top;
    layer.style.transform = `translateY(${T.top * ROW_H}px)`;
  }
  const count = String(n + 1);
  if ($("spots-table").ariaRowCount !== count) $("spots-table").ariaRowCount = count;
  const keep = new Map();
  for (let i = first; i < last; i++) {
    const { v, e, slot } = T.list[i];
    let tr = T.els.get(e);
    if (!tr) {
      tr = row(v, e);
      layer.append(tr);
    }
    if (tr._slot !== slot) {
      tr._slot = slot;
      tr.style.transform = `translateY(${-slot * ROW_H}px)`;
    }
    if (tr._i !== i) {
      tr._i = i;
      tr.ariaRowIndex = String(i + 2);
    }
    keep.set(e, tr);
  }
  for (const [e, tr] of T.els) if (!keep.has(e)) tr.remove();
  T.els = keep;
  updateEmpty();
}

function row(v, e) {
  const tr = document.createElement("div");
  tr.className = "row";
  tr.setAttribute("role", "row");
  const skim = skimmerOf(v, e.input);
  const speed = e.speed ? e.speed + (e.mode === "CW" ? " WPM" : "") : "";
  tr.append(
    cell(hms(e._t)), cell(v.spotter), marked("num", e._k, true), marked("call", e.call, false),
    cell(e.mode), cell(e.snr + " dB", "num"), cell(speed, "num"), cell(e.type), cell(skim, "skim"), resultCell(e),
  );
  return tr;
}

function cell(text, cls) {
  const td = document.createElement("span");
  td.setAttribute("role", "cell");
  if (cls) td.className = cls;
  td.textContent = text;
  return td;
}

function skimmerOf(v, addr) {
  const i = (v.status?.inputs || []).find((x) => x.addr === addr);
  return i?.skimmer || addr || "";
}

function resultCell(e) {
  if (e.reason) return cell("- " + e.reason, "res warn");
  const r = e.result || "waiting";
  const tone = r === "sent" || r === "would send" ? "good"
    : r === "waiting" || r === "upload off" ? "dim"
      : r === "post failed" ? "bad" : "warn";
  return cell("+ " + r, "res " + tone);
}

// A cell whose search matches are marked: anywhere in a call, at the start of
// a frequency.
function marked(cls, text, prefix) {
  const td = cell("", cls);
  const ranges = [];
  for (const w of S.words) {
    if (prefix) {
      if (text.startsWith(w)) ranges.push([0, w.length]);
      continue;
    }
    for (let i = text.indexOf(w); i >= 0; i = text.indexOf(w, i + 1)) ranges.push([i, i + w.length]);
  }
  if (!ranges.length) {
    td.textContent = text;
    return td;
  }
  ranges.sort((a, b) => a[0] - b[0]);
  let at = 0;
  for (const [from, to] of ranges) {
    if (to <= at) continue;
    const start = Math.max(from, at);
    if (start > at) td.append(text.slice(at, start));
    td.append(el("mark", null, text.slice(start, to)));
    at = to;
  }
  if (at < text.length) td.append(text.slice(at));
  return td;
}

function updateEmpty() {
  const empty = $("empty");
  const hide = T.list.length > 0;
  if (empty.hidden !== hide) empty.hidden = hide;
  if (hide) return;
  const text = listedViews().some((v) => v.spots.length) ? "No spots match." : "No spots yet.";
  if (empty.textContent !== text) empty.textContent = text;
}

// --- Filters ---------------------------------------------------------------------------

function drawModes() {
  const set = new Set();
  for (const v of listedViews()) for (const e of v.spots) if (e.mode) set.add(e.mode);
  if (S.mode) set.add(S.mode);
  const modes = [...set].sort();
  const key = modes.join("\n");
  if (key === S.modes && $("modes").childElementCount) return;
  S.modes = key;
  const button = (label, mode) => {
    const b = el("button", null, label);
    b.type = "button";
    b.dataset.mode = mode;
    b.setAttribute("aria-pressed", String(S.mode === mode));
    return b;
  };
  fill($("modes"), button("All modes", ""), ...modes.map((m) => button(m, m)));
}

function pressed(group, attr, value) {
  for (const b of $(group).querySelectorAll("button")) b.setAttribute("aria-pressed", String(b.dataset[attr] === value));
}

$("which").addEventListener("click", (e) => {
  const b = e.target.closest("button");
  if (!b) return;
  S.which = b.dataset.which;
  pressed("which", "which", S.which);
  drawTable();
});

$("modes").addEventListener("click", (e) => {
  const b = e.target.closest("button");
  if (!b) return;
  S.mode = b.dataset.mode;
  pressed("modes", "mode", S.mode);
  drawTable();
});

function searchFor(text) {
  S.words = text.toUpperCase().split(/\s+/).filter(Boolean);
  drawTable();
}

$("search").addEventListener("input", (e) => searchFor(e.target.value));
$("search").addEventListener("keydown", (e) => {
  if (e.key !== "Escape") return;
  e.preventDefault();
  e.target.value = "";
  searchFor("");
});

// --- Settings --------------------------------------------------------------------------

const form = $("settings-form");
const F = form.elements;
const NODE_FIELDS = ["spotter_id", "grid", "name", "qth", "upload", "host", "port", "call", "password", "udp_port", "software", "calibration"];
const SERVER_FIELDS = ["enabled", "lt_port", "feed", "scp", "bad_calls", "beacons", "log", "skimmer_folder", "network"];
let SD = null;  // the open settings dialog: what it edits and its values at opening

function values(names) {
  const out = {};
  for (const n of names) out[n] = F[n].type === "checkbox" ? F[n].checked : F[n].value;
  return out;
}

function setValues(obj) {
  for (const [n, v] of Object.entries(obj)) {
    if (F[n].type === "checkbox") F[n].checked = !!v;
    else F[n].value = v ?? "";
  }
}

const fieldsOf = (sd) => (sd.server ? SERVER_FIELDS : NODE_FIELDS);

// Settings on the Status tab: the server's; on a node tab (key): that node's;
// "+" (add): a new node.
async function openSettings(key, add = false) {
  const server = !key && !add;
  const v = viewOf(key);
  const sd = { server, key: add ? 0 : key, add, opened: "", upload: "", initial: null, folder: false };
  SD = sd;
  form.reset();
  $("settings-h").textContent = server ? "Server Settings" : "Node Settings";
  $("pane-node").hidden = server;
  $("pane-server").hidden = !server;
  $("remove").hidden = server || add;
  $("settings-save").disabled = true;
  $("unsaved").hidden = true;
  showErrors([]);
  drawSettingsLines();
  if (!$("settings-dlg").open) $("settings-dlg").showModal();
  const a = await ask({ type: "open", node: sd.key, add: add || server });
  if (!a || SD !== sd) return;
  if (a.form) {
    const f = a.form;
    sd.opened = add ? "" : f.spotter_id || v?.spotter || "";
    sd.upload = f.upload || "off";
    setValues({
      spotter_id: f.spotter_id, grid: f.grid, name: f.name, qth: f.qth, upload: f.upload || "off",
      host: f.host, port: f.port, call: f.call, password: "", udp_port: f.udp_port, software: f.software,
      calibration: f.calibration,
    });
  }
  const g = a.global;
  if (g) {
    sd.folder = typeof g.skimmer_folder === "string";
    const network = typeof g.network === "boolean" ? g.network : !!S.rules?.access?.code;
    setValues({
      enabled: g.enabled, lt_port: g.port, feed: g.feed || "sent", scp: g.filters?.scp,
      bad_calls: g.filters?.bad_calls, beacons: g.filters ? g.filters.beacons : true, log: g.log || "standard",
      skimmer_folder: g.skimmer_folder ?? "", network,
    });
  }
  $("folder-row").hidden = !sd.folder;
  sd.initial = values(fieldsOf(sd));
  $("settings-save").disabled = server ? !g : !a.form;
  showErrors(a.errors || []);
}

function showErrors(errors) {
  fill($("settings-errors"), ...errors.map((t) => el("li", null, t)));
}

function changed(sd) {
  if (!sd.initial) return false;
  const now = values(fieldsOf(sd));
  return Object.keys(now).some((k) => now[k] !== sd.initial[k]);
}

form.addEventListener("input", () => {
  if (SD) $("unsaved").hidden = !changed(SD);
});

// The data folder, the join code and the reference file lines of Server Settings.
function drawSettingsLines() {
  $("data-folder").textContent = S.rules?.folder || "";
  $("join-code").textContent = S.rules?.access?.code || "None: this computer only";
  fill($("file-lines"), ...S.files.map((f) => {
    const li = el("li", null, f.name + ": ");
    li.append(fileState(f));
    const more = [];
    if (f.date) more.push(commas(f.lines) + " lines of " + f.date);
    if (f.note) more.push(f.note);
    if (f.error) more.push(f.error);
    if (f.skimmer) more.push("Skimmer's copy: " + f.skimmer);
    if (more.length) li.append(el("span", "dim", " · " + more.join(" · ")));
    return li;
  }));
}

$("settings").addEventListener("click", () => openSettings(S.shown));
$("add").addEventListener("click", () => openSettings(0, true));
$("settings-cancel").addEventListener("click", () => $("settings-dlg").close());
$("settings-dlg").addEventListener("close", () => { SD = null; });

form.addEventListener("submit", async (e) => {
  e.preventDefault();
  const sd = SD;
  if (!sd || !sd.initial) return;
  if (sd.server) return saveServer(sd);
  const f = nodeForm();
  if (f.upload === "live" && sd.upload !== "live") {
    const who = f.spotter_id.trim().toUpperCase() || "This node";
    $("golive-text").textContent = who + " will send its spots to QEV, where everyone can see them. Use a spotter ID that nothing else is using.";
    if (await confirmWith("golive-dlg") !== "go") return;
    f.go_live = true;
  }
  return save(sd, { form: f, global: null });
});

function nodeForm() {
  const v = values(NODE_FIELDS);
  const f = {
    spotter_id: v.spotter_id, grid: v.grid, name: v.name, qth: v.qth, upload: v.upload,
    host: v.host, port: v.port, call: v.call, password: v.password,
    udp_port: v.udp_port, software: v.software, calibration: v.calibration, go_live: false,
  };
  if (!f.password) delete f.password;
  return f;
}

function saveServer(sd) {
  if (!changed(sd)) {
    $("settings-dlg").close();
    return;
  }
  const v = values(SERVER_FIELDS);
  const global = {
    enabled: v.enabled,
    port: v.lt_port,
    feed: v.feed,
    filters: { scp: v.scp, bad_calls: v.bad_calls, beacons: v.beacons },
    log: v.log,
    network: v.network !== sd.initial.network ? v.network : null,
    skimmer_folder: sd.folder ? v.skimmer_folder : null,
  };
  return save(sd, { form: null, global });
}

async function save(sd, what) {
  $("settings-save").disabled = true;
  const a = await ask({ type: "save", node: sd.key, opened: sd.opened, add: sd.add, ...what });
  if (SD !== sd) return;
  $("settings-save").disabled = false;
  if (!a) return;
  if (a.errors?.length) {
    showErrors(a.errors);
    return;
  }
  $("settings-dlg").close();
  if (what.form && a.node) {
    if (viewOf(a.node)) show(a.node);
    else S.showNext = a.node;
  }
}

$("remove").addEventListener("click", async () => {
  const sd = SD;
  if (!sd || sd.server || sd.add) return;
  $("remove-text").textContent = "Remove " + (sd.opened || "this node") + "? It stops, and its settings are deleted. Its run logs stay.";
  if (await confirmWith("remove-dlg") !== "remove" || SD !== sd) return;
  const a = await ask({ type: "save", node: sd.key, opened: sd.opened, add: false, form: null, global: null });
  if (SD !== sd || !a) return;
  if (a.errors?.length) showErrors(a.errors);
  else $("settings-dlg").close();
});

// Opens a dialog whose buttons close it with a value; resolves to that value.
function confirmWith(id) {
  const d = $(id);
  d.returnValue = "";
  d.showModal();
  return new Promise((done) => d.addEventListener("close", () => done(d.returnValue), { once: true }));
}

// --- Help, Diagnostics, Exit ---------------------------------------------------------

$("help").addEventListener("click", () => $("help-dlg").showModal());

$("diag-link").addEventListener("click", async (e) => {
  e.preventDefault();
  $("help-dlg").close();
  const box = $("diag-text");
  box.value = "Gathering...";
  $("copied").hidden = true;
  $("diag-dlg").showModal();
  const a = await ask({ type: "diagnostics" });
  if (!a) return;
  box.value = a.errors?.length ? a.errors.join("\n") : a.text || "";
});

$("diag-copy").addEventListener("click", async () => {
  const box = $("diag-text");
  let ok = false;
  if (navigator.clipboard && window.isSecureContext) {
    try {
      await navigator.clipboard.writeText(box.value);
      ok = true;
    } catch { /* fall back to the selection */ }
  }
  if (!ok) {
    box.focus();
    box.select();
    try { ok = document.execCommand("copy"); } catch { ok = false; }
  }
  $("copied").hidden = !ok;
});

$("exit").addEventListener("click", () => {
  $("exit-said").textContent = "";
  $("exit-dlg").showModal();
});

function closeWindow(stopped) {
  window.close();
  setTimeout(() => {
    $("exit-said").textContent = (stopped ? "Tallywick has stopped. " : "") + "The browser did not close this tab. Close it yourself.";
  }, 500);
}

$("exit-close").addEventListener("click", () => closeWindow(false));
$("exit-stop").addEventListener("click", () => {
  if (!S.ws || !S.open) {
    $("exit-said").textContent = NO_CONNECTION;
    return;
  }
  ask({ type: "stop" });  // the program may end before it answers
  closeWindow(true);
});

// --- Theme -----------------------------------------------------------------------------

const darkMedia = matchMedia("(prefers-color-scheme: dark)");
const theme = () => document.documentElement.dataset.theme || (darkMedia.matches ? "dark" : "light");

function drawThemeButton() {
  const dark = theme() === "dark";
  const b = $("theme");
  b.classList.toggle("to-light", dark);
  b.title = dark ? "Light mode" : "Dark mode";
  b.setAttribute("aria-label", b.title);
}

$("theme").addEventListener("click", () => {
  const next = theme() === "dark" ? "light" : "dark";
  document.documentElement.dataset.theme = next;
  try { localStorage.setItem("theme", next); } catch { /* this page only */ }
  drawThemeButton();
});
darkMedia.addEventListener("change", drawThemeButton);

// --- Start -----------------------------------------------------------------------------

drawThemeButton();
schedule("tabs", "view", "nodes", "server", "table");
connect();
