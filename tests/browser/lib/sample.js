// Messages of the page protocol, built the way the program writes them, for
// the page's tests and for drawing it with made-up traffic.

export const iso = (ms) => new Date(ms).toISOString();

export function hello(nodes, extra = {}) {
  return {
    type: "hello", version: "7.0b4", build: "abc1234", host: "SHACK-PC", node: 0,
    clock: { server: "pool.ntp.org", synced: true, offset_ms: 12 },
    telnet: { port: 7550, users: 1 },
    files: [
      { name: "bcn.csv", state: "current", date: "2026-12-01", lines: 2506, size: 81234, note: "" },
      { name: "MASTER.SCP", state: "current", date: "2026-12-10", lines: 47311, size: 345678 },
      { name: "Patt3Ch.lst", state: "update", date: "2026-11-02", lines: 1234, size: 23456, error: "the server answered 404 Not Found", skimmer: "current" },
    ],
    rules: { folder: "/home/op/.config/Tallywick7", feed: "sent", filters: { scp: false, bad_calls: true, beacons: true }, access: { addresses: ["http://127.0.0.1:7560/"] } },
    ...(nodes.length ? { nodes } : {}),
    ...extra,
  };
}

export const tab = (key, spotter, more = {}) => ({ key, spotter_id: spotter, ...more });

export function telnetInput(more = {}) {
  return {
    kind: "telnet", addr: "127.0.0.1:7300", up: true, skimmer: "CW Skimmer 2.1", error: "",
    validation: "2", cq_only: false, unread: 0, odd: 0, last_bad: "", spans: ["7000.0-7040.0", "14000.0-14070.0"], ...more,
  };
}

export function udpInput(more = {}) {
  return {
    kind: "wsjtx", addr: ":2237", up: true, skimmer: "WSJT-X 2.7.0", error: "", validation: "", cq_only: false,
    unread: 0, odd: 0, last_bad: "", spans: ["14074.0-14077.0"], port: 2237,
    instances: [{ id: "WSJT-X", from: "127.0.0.1", mode: "FT8", span: "14074.0-14077.0" }], ...more,
  };
}

export function status(spotter, upload = "live", more = {}) {
  const now = Date.now();
  return {
    spotter_id: spotter, grid: "FN42", name: "Ann", qth: "Testville", upload, accepted: true,
    last_id: iso(now - 60000), last_id_error: "", next_id: iso(now + 240000), interval_s: 10, stopped: false,
    count: 120, limit: 3000, duplicates: 3, last_tick: iso(now - 4000), last_spots: 7, sent_hour: 812,
    sent_total: 12345, started: iso(now - (26 * 60 + 7) * 60000), messages: [], inputs: [telnetInput()], ...more,
  };
}

let seqs = 0;
export function spot(call, khz, more = {}) {
  return {
    seq: ++seqs, at: iso(Date.now()), khz, call, mode: "CW", snr: 18, speed: "24", type: "CQ",
    input: "127.0.0.1:7300", result: "", reason: "", ...more,
  };
}

// The full state of a station with two nodes and some traffic.
export function station() {
  const t0 = Date.now() - 300000;
  const calls = ["Q2ABC", "Q3XYZ", "Q4DEF", "Q5GHI", "Q7KLM", "Q9NOP", "Q2RST", "Q3UVW"];
  const a = [], b = [];
  const results = ["sent", "sent", "", "would send", "held back"];
  for (let i = 0; i < 24; i++) {
    const r = results[i % results.length];
    const e = spot(calls[i % calls.length], 14000 + ((i * 7.3) % 70), {
      at: iso(t0 + i * 12000), snr: 5 + (i % 20), mode: i % 4 === 3 ? "RTTY" : "CW", speed: i % 4 === 3 ? "45" : String(18 + (i % 12)),
      result: r, reason: r === "held back" ? "duplicate" : "",
    });
    (i % 3 ? a : b).push(e);
  }
  return [
    hello([tab(1, "Q1LIV"), tab(2, "Q1DRY"), tab(3, "", { faults: ["spotter ID is missing", "telnet input 1 needs a host, a port (1 to 65535) and a call"] })],
      { notice: "Reference files: MASTER.SCP updated 09:12Z" }),
    { type: "status", node: 1, status: status("Q1LIV", "live", { messages: ["Welcome to QEV."] }) },
    { type: "spots", node: 1, spots: a },
    { type: "status", node: 2, status: status("Q1DRY", "dry", { inputs: [telnetInput({ addr: "127.0.0.1:7301", odd: 2, unread: 1, last_bad: "call \"X\" is too short: DX de Q1DRY-#: ..." }), udpInput()] }) },
    { type: "spots", node: 2, spots: b.map((e) => ({ ...e, input: "127.0.0.1:7301", result: e.result === "sent" ? "would send" : e.result })) },
    { type: "validation", node: 2, validation: { running: false, result: result() } },
    { type: "status", node: 3 },
  ];
}

export function result(more = {}) {
  const day = new Date(Date.now() - 86400000).toISOString().slice(0, 10);
  return {
    day, source: "run log", spots: 1234, confirmed: 1180, busted: 9, skew: 1.27,
    busts: [
      { spotted: "Q2BBX", real: "Q2BBB", misread: "Last letter, B read as X", khz: 14020.05, skimmers: 5, at: day + "T12:10:00Z", spots: 3 },
      { spotted: "Q3AB", real: "Q3ABC", misread: "Truncated, final C dropped", khz: 7012.4, skimmers: 3, at: day + "T13:01:30Z", spots: 1 },
    ],
    ...more,
  };
}
