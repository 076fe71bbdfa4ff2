// The structured log: one line per record,
//   time=2026-12-15T03:55:08.123Z level=INFO msg="skimmer connected" node=Q1ABC addr=127.0.0.1:7300
// The file and its rotation belong to the program; modules only call a Logger.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/timefmt.hpp"

namespace tallywick::base {

enum class Level : int { Debug = -4, Info = 0, Warn = 4, Error = 8 };
std::string_view LevelText(Level l);

// One process-wide level that every logger made from it reads at each record.
class LevelVar {
 public:
  explicit LevelVar(Level l = Level::Info) : v_(static_cast<int>(l)) {}
  void Set(Level l) { v_.store(static_cast<int>(l), std::memory_order_relaxed); }
  Level Get() const { return static_cast<Level>(v_.load(std::memory_order_relaxed)); }

 private:
  std::atomic<int> v_;
};

// One key=value attribute; the value is kept as its text.
struct Attr {
  std::string key;
  std::string value;

  Attr(std::string k, std::string_view v) : key(std::move(k)), value(v) {}
  Attr(std::string k, const std::string& v) : key(std::move(k)), value(v) {}
  Attr(std::string k, const char* v) : key(std::move(k)), value(v ? v : "") {}
  Attr(std::string k, const Error& e) : key(std::move(k)), value(e ? e.Text() : "<nil>") {}
  Attr(std::string k, bool v) : key(std::move(k)), value(v ? "true" : "false") {}
  Attr(std::string k, int v) : key(std::move(k)), value(std::to_string(v)) {}
  Attr(std::string k, long v) : key(std::move(k)), value(std::to_string(v)) {}
  Attr(std::string k, long long v) : key(std::move(k)), value(std::to_string(v)) {}
  Attr(std::string k, unsigned v) : key(std::move(k)), value(std::to_string(v)) {}
  Attr(std::string k, unsigned long v) : key(std::move(k)), value(std::to_string(v)) {}
  Attr(std::string k, unsigned long long v) : key(std::move(k)), value(std::to_string(v)) {}
  Attr(std::string k, double v);
  Attr(std::string k, Time t);
};

// Receives each finished line, line feed included. Called from any thread;
// a sink that is shared must serialise its own writes.
using Sink = std::function<void(std::string_view line)>;

class Logger {
 public:
  // A logger that drops everything.
  Logger();
  Logger(Sink sink, std::shared_ptr<LevelVar> level, Clock clock = SystemClock());

  // A derived logger that adds these attributes to every record.
  Logger With(std::initializer_list<Attr> attrs) const;
  Logger With(std::string key, std::string_view value) const { return With({Attr(std::move(key), value)}); }

  bool Enabled(Level l) const;
  void Log(Level l, std::string_view msg, std::initializer_list<Attr> attrs = {}) const;
  void Debug(std::string_view msg, std::initializer_list<Attr> attrs = {}) const { Log(Level::Debug, msg, attrs); }
  void Info(std::string_view msg, std::initializer_list<Attr> attrs = {}) const { Log(Level::Info, msg, attrs); }
  void Warn(std::string_view msg, std::initializer_list<Attr> attrs = {}) const { Log(Level::Warn, msg, attrs); }
  void Error(std::string_view msg, std::initializer_list<Attr> attrs = {}) const { Log(Level::Error, msg, attrs); }

 private:
  Sink sink_;
  std::shared_ptr<LevelVar> level_;
  Clock clock_;
  std::string prefix_;  // the derived attributes, already rendered as " k=v k=v"
};

// The value as the log writes it: bare when it has no space, quote, equals
// sign or non-printable character and is not empty, else quoted (Go's %q).
std::string LogValue(std::string_view v);

// A sink that keeps lines in memory, for tests.
class MemorySink {
 public:
  Sink sink();
  std::vector<std::string> Lines() const;

 private:
  struct State {
    mutable std::mutex mu;
    std::vector<std::string> lines;
  };
  std::shared_ptr<State> s_ = std::make_shared<State>();
};

}  // namespace tallywick::base
