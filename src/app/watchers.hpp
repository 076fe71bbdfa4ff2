// A node watcher that passes everything it is told to each of its members, in
// order: a node's page tab and its local telnet source.
#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "node/node.hpp"

namespace tallywick::app {

class Watchers final : public node::Watcher {
 public:
  explicit Watchers(std::vector<std::shared_ptr<node::Watcher>> members) : members_(std::move(members)) {}

  void Result(const std::vector<std::uint64_t>& seqs, std::string_view result) override {
    for (const auto& m : members_) {
      if (m) m->Result(seqs, result);
    }
  }
  void Spot(const node::SpotEvent& e) override {
    for (const auto& m : members_) {
      if (m) m->Spot(e);
    }
  }
  void Status(const node::Status& s) override {
    for (const auto& m : members_) {
      if (m) m->Status(s);
    }
  }

 private:
  const std::vector<std::shared_ptr<node::Watcher>> members_;
};

}  // namespace tallywick::app
