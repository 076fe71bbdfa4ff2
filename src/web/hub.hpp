// The hub: what the page shows of the whole server and of every node, pushed
// to every connected page as JSON text messages.
//
// Threading: every operation here may be called from any thread (the network
// thread, the validation task, the reference downloads). One mutex guards all
// hub and tab state; each message is encoded once under it and its bytes are
// handed to every page's queue without waiting. A page whose queue is full is
// dropped, so a slow page never holds anyone up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/log.hpp"
#include "clock/clock.hpp"
#include "node/node.hpp"
#include "node/records.hpp"
#include "web/messages.hpp"
#include "web/records.hpp"

namespace tallywick::web {

// Kept spots per tab.
inline constexpr std::size_t kKeptSpots = 500;
// A page's queue has room for its full state plus this many messages.
inline constexpr std::size_t kRoom = 256;

// One connected page's queue of encoded messages. Filled from any thread
// without waiting; emptied by the page's writer on the network thread, which
// the wake function (called under the queue's own lock, so it must be quick
// and must not call back) rouses when a message arrives in an empty queue or
// when the hub drops the page.
class Client {
 public:
  using Bytes = std::shared_ptr<const std::string>;

  explicit Client(std::size_t capacity);
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Adds a message when there is room and the page is not gone.
  bool TryPush(Bytes b);
  // Moves every queued message to out (appended); the number moved.
  std::size_t TakeAll(std::vector<Bytes>& out);
  // Whether the hub dropped the page because it fell behind.
  bool Gone() const;
  void SetWake(std::function<void()> wake);
  std::size_t Size() const;
  std::size_t Capacity() const { return cap_; }

 private:
  friend struct HubState;
  void drop();

  const std::size_t cap_;
  mutable std::mutex mu_;
  std::vector<Bytes> ring_;  // cap_ slots
  std::size_t head_ = 0, size_ = 0;
  bool gone_ = false;
  std::function<void()> wake_;
};

class Hub;
struct HubState;

// A node's tab on the page. It is the node's watcher; calls on a tab that was
// removed or replaced are taken and send nothing.
class Node final : public node::Watcher {
 public:
  int Key() const { return key_; }

  void Result(const std::vector<std::uint64_t>& seqs, std::string_view result) override;
  void Spot(const node::SpotEvent& e) override;
  void Status(const node::Status& s) override;
  // The node stopped by itself, with this error.
  void Stopped(const base::Error& err);
  // A busted-spot check started (running) or ended.
  void Validated(const Validation& v);

  Node(int key, std::shared_ptr<HubState> hub, std::string spotterID, std::vector<std::string> faults);

 private:
  friend class Hub;
  friend struct HubState;
  const int key_;
  const std::shared_ptr<HubState> hub_;
  // Guarded by the hub's mutex.
  std::string spotterID_;
  std::vector<std::string> faults_;
  std::string stopped_;
  std::optional<node::Status> status_;
  std::deque<node::SpotEvent> spots_;
  std::optional<Validation> checked_;
  bool gone_ = false;
};

class Hub {
 public:
  using ClockFunc = std::function<clock::Status()>;

  // host: this computer's name as the page shows it.
  Hub(ClockFunc clock, std::string host);
  ~Hub();
  Hub(const Hub&) = delete;
  Hub& operator=(const Hub&) = delete;

  void SetLog(base::Logger log);

  // Stores the port and error (the user count stays) and sends "telnet".
  void SetTelnet(const Telnet& t);
  void SetUsers(int users);
  // An empty folder keeps the stored one; the access record stays the hub's own.
  void SetRules(const Rules& r);
  // Sends "notice" when the text changed (an empty text clears the page's bar).
  void SetNotice(const std::string& text);
  // Sends "files" when the rows changed.
  void SetFiles(const std::vector<File>& files);
  // The code is taken from the join record when there is one. No message.
  void SetAccess(Access a);

  // A new tab, in old's place when old is one of the tabs, else at the end.
  std::shared_ptr<Node> Add(const std::shared_ptr<Node>& old, std::string spotterID, std::vector<std::string> faults);
  void Remove(const std::shared_ptr<Node>& tab);
  // The hub's state for the diagnostics report.
  web::Snapshot Snapshot();

  // A copy of the access record.
  Access access() const;
  // Reads the clock and sends "clock" to every page.
  void sendClock();
  // Logs a warning with the attribute from = ip.
  void log(std::string_view msg, std::string_view ip) const;

  // A page connects: its queue already holds the full state.
  std::shared_ptr<Client> join();
  void leave(const std::shared_ptr<Client>& c);
  std::size_t pages() const;

 private:
  std::shared_ptr<HubState> s_;
};

// The hub with this computer's host name.
std::unique_ptr<Hub> New(Hub::ClockFunc clock);

}  // namespace tallywick::web
