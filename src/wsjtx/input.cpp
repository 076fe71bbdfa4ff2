// The input's state: instances, senders and what was last reported. Every
// step here runs on the input's task and never waits.
#include <limits>
#include <set>
#include <tuple>

#include "base/text.hpp"
#include "wsjtx/decode.hpp"
#include "wsjtx/wsjtx.hpp"

namespace tallywick::wsjtx {
namespace {

using spot::Freq;
constexpr Freq minFreq = std::numeric_limits<Freq>::min();
constexpr Freq maxFreq = std::numeric_limits<Freq>::max();

// a + b, held at the int64 limits (the offset and calibration come from the
// user and may be anything).
Freq add(Freq a, Freq b) {
  Freq r;
  if (!__builtin_add_overflow(a, b, &r)) return r;
  return b > 0 ? maxFreq : minFreq;
}

// f rounded down to a multiple of step (toward minus infinity).
Freq floorTo(Freq f, Freq step) {
  Freq r = f % step;
  if (r < 0) r += step;
  return add(f, -r);
}

// f rounded up to a multiple of step.
Freq ceilTo(Freq f, Freq step) {
  Freq r = f % step;
  if (r > 0) r -= step;
  return add(f, -r);
}

// lo rounded down and hi rounded up to whole 100 Hz.
spot::Range outward(Freq lo, Freq hi) { return {floorTo(lo, 100), ceilTo(hi, 100)}; }

bool ft(std::string_view mode) { return mode == "FT8" || mode == "FT4"; }

struct spanLess {
  bool operator()(const Span* a, const Span* b) const {
    return std::tie(a->mode, a->range.lo, a->range.hi) < std::tie(b->mode, b->range.lo, b->range.hi);
  }
};

// Appends s to out unless an equal span is in it already.
void addOnce(std::vector<Span>& out, std::set<const Span*, spanLess>& seen, const Span& s) {
  if (seen.contains(&s)) return;
  out.push_back(s);
  seen.insert(&s);
}

}  // namespace

std::vector<Span> Live::Spans() const {
  std::vector<Span> out;
  std::set<const Span*, spanLess> seen;  // points into this Live, which stays put
  std::vector<Span> own;
  own.reserve(instances.size());
  for (const auto& in : instances) {
    if (in.HasSpan()) own.push_back(Span{in.mode, in.span});
  }
  for (const auto& s : own) addOnce(out, seen, s);
  for (const auto& l : lists) {
    for (const auto& s : l.spans) addOnce(out, seen, s);
  }
  return out;
}

Input::Input(Config cfg, Handler& h) : now(base::SystemClock()), cfg_(std::move(cfg)), h_(&h) {
  if (cfg_.calibration == 0) cfg_.calibration = 1;
}

Freq Input::dial(std::uint64_t hz) const {
  return add(base::RoundAway(static_cast<double>(hz) * cfg_.calibration), cfg_.offset);
}

spot::Range Input::span(std::uint64_t hz) const {
  Freq d = dial(hz);
  return outward(d, add(d, 3000));
}

Input::sender& Input::heard(const Address& from, base::Time at) {
  auto& s = senders_[from];
  s.seen = at;
  return s;
}

void Input::handle(std::string_view b, const Address& from, base::Time at) {
  if (b.starts_with(spanHeader)) {
    spanList(b, from, at);
    return;
  }
  auto [m, err] = parse(b);
  if (err) {
    out_.push_back(Event{Event::Kind::Bad, err, from, {}, {}, {}});
    return;
  }
  key k{from, std::move(m.id)};
  auto it = live_.find(k);
  if (it == live_.end()) {
    bool newSender = !senders_.contains(from);
    if (live_.size() >= maxInstances || (newSender && senders_.size() >= maxSenders)) {
      out_.push_back(Event{Event::Kind::Bad, errTooMany, from, {}, {}, {}});
      return;
    }
    it = live_.emplace(std::move(k), state{}).first;
    changed_ = true;
  }
  state& st = it->second;
  st.seen = at;
  heard(from, at);

  switch (m.kind) {
    case kindStatus: {
      bool status = m.dialHz != 0;
      if (status != st.status || m.dialHz != st.dialHz || m.mode != st.mode) changed_ = true;
      st.status = status;
      st.dialHz = m.dialHz;
      st.mode = std::move(m.mode);
      break;
    }
    case kindDecode: {
      if (!st.status || !ft(st.mode) || !m.isNew || m.lowConf || m.offAir) break;
      auto sp = spotted(m.text);
      if (!sp.ok) break;
      // The dial alone: the audio offset travels as delta.
      out_.push_back(Event{Event::Kind::Spot, {}, {}, {},
                           spot::Spot{std::move(sp.call), dial(st.dialHz), m.snr, "6", st.mode, true,
                                      std::move(sp.grid), std::to_string(m.df)},
                           at});
      break;
    }
    case kindClose:
      live_.erase(it);
      changed_ = true;
      break;
    default:
      break;  // only a sign of life
  }
  tell();
}

void Input::spanList(std::string_view b, const Address& from, base::Time at) {
  auto [l, err] = parseSpans(b);
  if (err) {
    out_.push_back(Event{Event::Kind::Bad, err, from, {}, {}, {}});
    return;
  }
  if (!senders_.contains(from) && senders_.size() >= maxSenders) {
    out_.push_back(Event{Event::Kind::Bad, errTooMany, from, {}, {}, {}});
    return;
  }
  std::vector<Span> spans;
  std::set<const Span*, spanLess> seen;
  spans.reserve(l.decoders.size());  // no reallocation: seen points into it
  for (auto& d : l.decoders) {
    if (!ft(d.mode) || d.dialHz == 0) continue;
    Freq lo = dial(d.dialHz);
    Span s{std::move(d.mode), outward(lo, add(lo, l.highestHz))};
    if (seen.contains(&s)) continue;
    spans.push_back(std::move(s));
    seen.insert(&spans.back());
  }
  sender& s = heard(from, at);
  if (!s.list || s.spans != spans) changed_ = true;
  s.list = true;
  s.spans = std::move(spans);
  tell();
}

void Input::sweep(base::Time now) {
  for (auto it = senders_.begin(); it != senders_.end();) {
    if (now - it->second.seen >= silence) {
      if (it->second.list) changed_ = true;
      it = senders_.erase(it);
    } else {
      ++it;
    }
  }
  for (auto it = live_.begin(); it != live_.end();) {
    auto s = senders_.find(it->first.first);
    bool kept = s != senders_.end() && s->second.list;
    if (!kept && now - it->second.seen >= silence) {
      it = live_.erase(it);
      changed_ = true;
    } else {
      ++it;
    }
  }
  tell();
}

std::vector<Instance> Input::instances() const {
  std::vector<Instance> out;
  out.reserve(live_.size());
  for (const auto& [k, st] : live_) {
    Instance in{k.second, k.first, {}, {}};
    if (st.status) {
      in.mode = st.mode;
      auto s = senders_.find(k.first);
      bool listed = s != senders_.end() && s->second.list;
      if (ft(st.mode) && !listed) in.span = span(st.dialHz);
    }
    out.push_back(std::move(in));
  }
  return out;  // the map is ordered by address, then id
}

std::vector<List> Input::lists() const {
  std::vector<List> out;
  for (const auto& [from, s] : senders_) {
    if (s.list) out.push_back(List{from, s.spans});
  }
  return out;
}

void Input::tell() {
  // Nothing that feeds Live changed, so it equals the last one.
  if (!changed_) return;
  changed_ = false;
  wsjtx::Live l{instances(), lists()};
  if (l == last_) return;
  last_ = std::move(l);
  out_.push_back(Event{Event::Kind::Live, {}, {}, last_, {}, {}});
}

boost::asio::awaitable<void> Input::deliver(const base::Context& ctx) {
  // Taken out first: the handler may wait, and nothing is added meanwhile
  // because only this task runs the steps.
  std::vector<Event> events;
  events.swap(out_);
  for (auto& e : events) {
    if (ctx.Cancelled()) break;
    switch (e.kind) {
      case Event::Kind::Bad: co_await h_->Bad(std::move(e.err), e.from); break;
      case Event::Kind::Live: co_await h_->Live(std::move(e.live)); break;
      case Event::Kind::Spot: co_await h_->Spot(std::move(e.spot), e.at); break;
    }
  }
  events.clear();
  if (out_.empty()) out_.swap(events);  // keep the capacity for the next step
}

Address unmap(const Address& addr) {
  if (addr.is_v6() && addr.to_v6().is_v4_mapped()) {
    return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, addr.to_v6());
  }
  return addr;
}

}  // namespace tallywick::wsjtx
