/*
 * Keeps the page's view of the server and its tabs in one HubState that the Hub and every Node
 * share, under a single mutex. Setters and tab callbacks update this state and encode one message.
 * send pushes that message as shared bytes into each page's Client ring buffer and drops any page
 * whose buffer is full. A joining page first gets all(): hello, then each tab's status, spots and
 * any validation. Add, Remove and Stopped resend that full state to every page through afresh.
 */
#include "web/hub.hpp"

#include <algorithm>

#include "runlog/runlog.hpp"
#include "web/build.hpp"

namespace tallywick::web {

// --- Client ---------------------------------------------------------------

Client::Client(std::size_t capacity) : cap_(capacity ? capacity : 1), ring_(cap_) {}

// The new item goes in slot (head_ + size_) % cap_; with cap 4, head 3 and size 2 that is slot 1.
// The wake function runs only when the queue goes from empty to non-empty, so the writer is roused
// once per batch. A false return is what HubState::send treats as a reason to drop the page.
bool Client::TryPush(Bytes b) {
  std::lock_guard lock(mu_);
  if (gone_ || size_ == cap_) return false;
  ring_[(head_ + size_) % cap_] = std::move(b);
  if (size_++ == 0 && wake_) wake_();
  return true;
}

// Items come out in arrival order from head_, which wraps around. Each slot is moved out, so it no
// longer holds a reference to the shared bytes. Draining does not clear gone_.
std::size_t Client::TakeAll(std::vector<Bytes>& out) {
  std::lock_guard lock(mu_);
  std::size_t n = size_;
  for (; size_ > 0; --size_) {
    out.push_back(std::move(ring_[head_]));
    head_ = (head_ + 1) % cap_;
  }
  return n;
}

bool Client::Gone() const {
  std::lock_guard lock(mu_);
  return gone_;
}

void Client::SetWake(std::function<void()> wake) {
  std::lock_guard lock(mu_);
  wake_ = std::move(wake);
}

std::size_t Client::Size() const {
  std::lock_guard lock(mu_);
  return size_;
}

// Sets gone_ and wakes the writer so that it can see Gone(). This runs while mu_ is held, so wake
// must not call back into the queue.
void Client::drop() {
  std::lock_guard lock(mu_);
  gone_ = true;
  if (wake_) wake_();
}

// --- Hub state --------------------------------------------------------------

struct HubState {
  Hub::ClockFunc clock;
  const std::string host;
  base::Logger log;  // guarded by mu

  mutable std::mutex mu;
  Telnet telnet;
  Rules rules;
  std::vector<File> files;
  std::string notice;
  // Their order is the order of tabs on the page. Add replaces a tab in place and Remove erases
  // it.
  std::vector<std::shared_ptr<Node>> nodes;
  // Only grows, so tab keys are never reused. The first tab gets key 1.
  int lastKey = 0;
  std::vector<std::shared_ptr<Client>> clients;
  Access access;

  HubState(Hub::ClockFunc c, std::string h) : clock(std::move(c)), host(std::move(h)) {}

  // The rules with a fresh list of page addresses.
  Rules shown(const Rules& r) const {
    Rules out = r;
    // The address list is looked up afresh each time rules are shown. Only the copy changes; the
    // stored rules keep their old list.
    if (out.access && out.access->lookup) out.access->addresses = out.access->lookup();
    return out;
  }

  // The full state: "hello", then each tab's status, spots and validation.
  std::vector<Message> all() const {
    std::vector<Message> out;
    Message hello;
    hello.type = "hello";
    hello.version = std::string(kVersion);
    hello.build = Build();
    hello.host = host;
    // The clock function runs under the hub's mutex. Without one, the default status is sent.
    hello.clock = clock ? clock() : clock::Status{};
    hello.telnet = telnet;
    hello.files = files;
    hello.rules = shown(rules);
    if (!notice.empty()) hello.notice = notice;
    for (const auto& n : nodes) hello.nodes.push_back(Tab{n->key_, n->spotterID_, n->faults_, n->stopped_});
    out.push_back(std::move(hello));
    for (const auto& n : nodes) {
      Message status;
      status.type = "status";
      status.node = n->key_;
      // status and spots hold pointers into the tab's own storage. They are encoded while the
      // mutex is still held, in join and in afresh through send, so the pointers stay valid until
      // then.
      if (n->status_) status.status = &*n->status_;
      out.push_back(std::move(status));
      Message spots;
      spots.type = "spots";
      spots.node = n->key_;
      spots.spots.reserve(n->spots_.size());
      for (const auto& e : n->spots_) spots.spots.push_back(&e);
      out.push_back(std::move(spots));
      // A tab that has never had a check sends no validation message.
      if (n->checked_) {
        Message v;
        v.type = "validation";
        v.node = n->key_;
        v.check = n->checked_;
        out.push_back(std::move(v));
      }
    }
    return out;
  }

  // Hands one message to every page; a page whose queue is full is dropped.
  void send(const Message& m) {
    if (clients.empty()) return;
    // Encoded once. Every page's queue gets the same shared string, which the tests check by
    // pointer.
    auto bytes = std::make_shared<const std::string>(Encode(m));
    // Swap-and-pop: the last client moves into the dropped one's place and i does not advance, so
    // the moved client is still tried. The order of clients changes, and a dropped page no longer
    // counts in pages().
    for (std::size_t i = 0; i < clients.size();) {
      if (clients[i]->TryPush(bytes)) {
        ++i;
        continue;
      }
      clients[i]->drop();
      clients[i] = std::move(clients.back());
      clients.pop_back();
    }
  }

  // Skipped with no pages, so the full state is not built for nobody.
  void afresh() {
    if (clients.empty()) return;
    for (const auto& m : all()) send(m);
  }
};

// --- Tabs -------------------------------------------------------------------

Node::Node(int key, std::shared_ptr<HubState> hub, std::string spotterID, std::vector<std::string> faults)
    : key_(key), hub_(std::move(hub)), spotterID_(std::move(spotterID)), faults_(std::move(faults)) {}

// The spot is stored even for a gone tab. Only the newest kKeptSpots are kept, so the 501st spot
// evicts seq 1. The live message carries just the new spot.
void Node::Spot(const node::SpotEvent& e) {
  std::lock_guard lock(hub_->mu);
  spots_.push_back(e);
  while (spots_.size() > kKeptSpots) spots_.pop_front();
  if (gone_) return;
  Message m;
  m.type = "spots";
  m.node = key_;
  m.spots.push_back(&spots_.back());
  hub_->send(m);
}

void Node::Status(const node::Status& s) {
  std::lock_guard lock(hub_->mu);
  status_ = s;
  if (gone_) return;
  Message m;
  m.type = "status";
  m.node = key_;
  m.status = &*status_;
  hub_->send(m);
}

// A sorted copy allows a binary search per kept spot, and it is made before the lock is taken.
// Seqs that are no longer kept change nothing, yet the message still lists every seq as given,
// e.g. [7,9] when only 7 is kept.
void Node::Result(const std::vector<std::uint64_t>& seqs, std::string_view result) {
  std::vector<std::uint64_t> sorted = seqs;
  std::sort(sorted.begin(), sorted.end());
  std::lock_guard lock(hub_->mu);
  for (auto& e : spots_)
    if (std::binary_search(sorted.begin(), sorted.end(), e.seq)) e.result = std::string(result);
  if (gone_) return;
  Message m;
  m.type = "result";
  m.node = key_;
  m.seqs = seqs;
  m.result = std::string(result);
  hub_->send(m);
}

// Unlike the other callbacks, a gone tab ignores this completely. Otherwise it records the error
// text and clears the status. It then resends the full state, so hello lists "stopped" and the
// status message has no status.
void Node::Stopped(const base::Error& err) {
  std::lock_guard lock(hub_->mu);
  if (gone_) return;
  stopped_ = err.Text();
  status_.reset();
  hub_->afresh();
}

void Node::Validated(const Validation& v) {
  std::lock_guard lock(hub_->mu);
  checked_ = v;
  if (gone_) return;
  Message m;
  m.type = "validation";
  m.node = key_;
  m.check = v;
  hub_->send(m);
}

// --- Hub --------------------------------------------------------------------

Hub::Hub(ClockFunc clock, std::string host) : s_(std::make_shared<HubState>(std::move(clock), std::move(host))) {}

Hub::~Hub() {
  // Tabs point back at the state; a tab that outlives the hub keeps taking calls.
  std::lock_guard lock(s_->mu);
  s_->nodes.clear();
  s_->clients.clear();
}

// Uses the run log's host name as the name the page shows.
std::unique_ptr<Hub> New(Hub::ClockFunc clock) { return std::make_unique<Hub>(std::move(clock), runlog::Log::Host()); }

void Hub::SetLog(base::Logger log) {
  std::lock_guard lock(s_->mu);
  s_->log = std::move(log);
}

void Hub::SetTelnet(const Telnet& t) {
  std::lock_guard lock(s_->mu);
  // The user count is left alone; SetUsers changes only that.
  s_->telnet.port = t.port;
  s_->telnet.error = t.error;
  Message m;
  m.type = "telnet";
  m.telnet = s_->telnet;
  s_->send(m);
}

void Hub::SetUsers(int users) {
  std::lock_guard lock(s_->mu);
  s_->telnet.users = users;
  Message m;
  m.type = "telnet";
  m.telnet = s_->telnet;
  s_->send(m);
}

void Hub::SetRules(const Rules& r) {
  std::lock_guard lock(s_->mu);
  // The access record in r is never copied. rules.access stays whatever SetAccess stored.
  if (!r.folder.empty()) s_->rules.folder = r.folder;
  s_->rules.feed = r.feed;
  s_->rules.filters = r.filters;
  Message m;
  m.type = "rules";
  m.rules = s_->shown(s_->rules);
  s_->send(m);
}

void Hub::SetNotice(const std::string& text) {
  std::lock_guard lock(s_->mu);
  // Repeating the same text sends nothing, but changing it to "" sends an empty notice.
  if (text == s_->notice) return;
  s_->notice = text;
  Message m;
  m.type = "notice";
  m.notice = text;
  s_->send(m);
}

void Hub::SetFiles(const std::vector<File>& files) {
  std::lock_guard lock(s_->mu);
  if (files == s_->files) return;
  s_->files = files;
  Message m;
  m.type = "files";
  m.files = files;
  s_->send(m);
}

void Hub::SetAccess(Access a) {
  std::lock_guard lock(s_->mu);
  // The same record is kept both as the hub's access and inside the rules. No message is sent, so
  // pages see it with the next hello or rules message.
  if (a.join) a.code = a.join->Code();
  s_->access = a;
  s_->rules.access = std::move(a);
}

std::shared_ptr<Node> Hub::Add(const std::shared_ptr<Node>& old, std::string spotterID,
                               std::vector<std::string> faults) {
  std::lock_guard lock(s_->mu);
  auto tab = std::make_shared<Node>(++s_->lastKey, s_, std::move(spotterID), std::move(faults));
  auto& nodes = s_->nodes;
  // A listed old tab is marked gone and replaced in its position; a null or unlisted old tab means
  // the new one is appended. Replacing tab 1 in [1,2] gives [3,2].
  auto at = old ? std::find(nodes.begin(), nodes.end(), old) : nodes.end();
  if (at != nodes.end()) {
    (*at)->gone_ = true;
    *at = tab;
  } else {
    nodes.push_back(tab);
  }
  s_->afresh();
  return tab;
}

void Hub::Remove(const std::shared_ptr<Node>& tab) {
  // Null is ignored. A tab that is not listed is still marked gone, and the full state is still
  // resent.
  if (!tab) return;
  std::lock_guard lock(s_->mu);
  tab->gone_ = true;
  std::erase(s_->nodes, tab);
  s_->afresh();
}

web::Snapshot Hub::Snapshot() {
  // access() takes the mutex itself. So it, the address lookup and the clock are all read before
  // the lock below is taken.
  Access a = access();
  std::vector<std::string> addresses = a.lookup ? a.lookup() : a.addresses;
  clock::Status clock = s_->clock ? s_->clock() : clock::Status{};
  std::lock_guard lock(s_->mu);
  web::Snapshot snap;
  snap.version = std::string(kVersion);
  snap.build = Build();
  snap.host = s_->host;
  snap.clock = clock;
  snap.telnet = s_->telnet;
  snap.files = s_->files;
  snap.folder = s_->rules.folder;
  // Network mode is the presence of a join record.
  snap.network = a.join != nullptr;
  snap.addresses = std::move(addresses);
  for (const auto& n : s_->nodes) snap.nodes.push_back({n->spotterID_, n->faults_, n->stopped_, n->status_});
  return snap;
}

Access Hub::access() const {
  std::lock_guard lock(s_->mu);
  return s_->access;
}

void Hub::sendClock() {
  // The clock is read before the lock is taken, so a slow clock function does not hold up the
  // hub's mutex.
  clock::Status status = s_->clock ? s_->clock() : clock::Status{};
  std::lock_guard lock(s_->mu);
  Message m;
  m.type = "clock";
  m.clock = status;
  s_->send(m);
}

void Hub::log(std::string_view msg, std::string_view ip) const {
  // Copies the logger under the mutex and writes the warning after releasing it.
  base::Logger l;
  {
    std::lock_guard lock(s_->mu);
    l = s_->log;
  }
  l.Warn(msg, {{"from", ip}});
}

std::shared_ptr<Client> Hub::join() {
  std::lock_guard lock(s_->mu);
  // The queue is sized so that the whole full state fits, plus kRoom live messages. One tab with
  // no validation gives 3 + 256 = 259. The page is registered under the same lock, so no live
  // message can come before its hello or be missed.
  auto full = s_->all();
  auto c = std::make_shared<Client>(full.size() + kRoom);
  for (const auto& m : full) c->TryPush(std::make_shared<const std::string>(Encode(m)));
  s_->clients.push_back(c);
  return c;
}

void Hub::leave(const std::shared_ptr<Client>& c) {
  std::lock_guard lock(s_->mu);
  // The page is only unlisted; its queue is neither marked gone nor woken.
  std::erase(s_->clients, c);
}

std::size_t Hub::pages() const {
  std::lock_guard lock(s_->mu);
  return s_->clients.size();
}

}  // namespace tallywick::web
