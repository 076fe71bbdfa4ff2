/*
 * Builds one key=value line per record and hands it to a sink. Derived loggers carry attributes
 * that were rendered once, and they share their parent's level.
 */
#include "base/log.hpp"

#include "base/text.hpp"

namespace tallywick::base {

// The final return covers only values cast from ints outside the enum.
std::string_view LevelText(Level l) {
  switch (l) {
    case Level::Debug: return "DEBUG";
    case Level::Info: return "INFO";
    case Level::Warn: return "WARN";
    case Level::Error: return "ERROR";
  }
  return "INFO";
}

Attr::Attr(std::string k, double v) : key(std::move(k)), value(FormatG(v)) {}
Attr::Attr(std::string k, Time t) : key(std::move(k)), value(FormatRFC3339Millis(t)) {}

// Quoted when empty, when not valid printable UTF-8, or when it holds a space, a double quote or
// an equals sign.
std::string LogValue(std::string_view v) {
  bool quote = v.empty() || !IsPrintable(v);
  for (std::size_t i = 0; i < v.size() && !quote; ++i) quote = v[i] == ' ' || v[i] == '"' || v[i] == '=';
  return quote ? Quote(v) : std::string(v);
}

// With no sink, Enabled is false at every level, so nothing is written.
Logger::Logger() : level_(std::make_shared<LevelVar>(Level::Error)) {}

Logger::Logger(Sink sink, std::shared_ptr<LevelVar> level, Clock clock)
    : sink_(std::move(sink)), level_(std::move(level)), clock_(std::move(clock)) {}

// The copy shares level_ with this logger, so one Set reaches every logger derived from the same
// variable.
Logger Logger::With(std::initializer_list<Attr> attrs) const {
  Logger l = *this;
  for (const auto& a : attrs) l.prefix_.append(" ").append(LogValue(a.key)).append("=").append(LogValue(a.value));
  return l;
}

bool Logger::Enabled(Level l) const {
  return sink_ && static_cast<int>(l) >= static_cast<int>(level_->Get());
}

// The order is time, level, msg, the derived prefix, then this call's attributes; an empty clock
// falls back to Now().
void Logger::Log(Level l, std::string_view msg, std::initializer_list<Attr> attrs) const {
  if (!Enabled(l)) return;
  std::string line;
  line.reserve(64 + msg.size() + prefix_.size());
  line.append("time=").append(FormatRFC3339Millis(clock_ ? clock_() : Now()));
  line.append(" level=").append(LevelText(l));
  line.append(" msg=").append(LogValue(msg));
  line.append(prefix_);
  for (const auto& a : attrs) line.append(" ").append(LogValue(a.key)).append("=").append(LogValue(a.value));
  line.push_back('\n');
  sink_(line);
}

// The lambda owns a share of the state, so it outlives this MemorySink. The lock serialises
// writers from any thread.
Sink MemorySink::sink() {
  auto s = s_;
  return [s](std::string_view line) {
    std::lock_guard lock(s->mu);
    s->lines.emplace_back(line);
  };
}

std::vector<std::string> MemorySink::Lines() const {
  std::lock_guard lock(s_->mu);
  return s_->lines;
}

}  // namespace tallywick::base
