// The input's tasks follow the pattern of every long-lived network task here:
// Run loops over sessions until its context ends; each session gets a child
// scope and a task group; the connection closes itself when the scope ends;
// helper tasks (the query, the deadline watch) run in the group; and the
// session ends by cancelling the scope and waiting for the group, so nothing
// of it outlives Run. Handler calls are awaited in line, so a slow handler
// slows the reader rather than piling lines up.

#include <algorithm>
#include <exception>
#include <limits>
#include <optional>

#include "base/text.hpp"
#include "skimmer/conn.hpp"
#include "skimmer/lines.hpp"
#include "skimmer/skimmer.hpp"
#include "spot/parse.hpp"

namespace tallywick::skimmer {
namespace {

constexpr std::string_view settQuery = "SKIMMER/SETT\r\n";
constexpr std::string_view settPrefix = "SETT: ";

// f + offset, held at the int64 limits rather than overflowing.
spot::Freq shift(spot::Freq f, spot::Freq offset) {
  spot::Freq out;
  if (!__builtin_add_overflow(f, offset, &out)) return out;
  return offset > 0 ? std::numeric_limits<spot::Freq>::max() : std::numeric_limits<spot::Freq>::min();
}

}  // namespace

Input::Input(Config cfg, Handler& h) : cfg_(std::move(cfg)), h_(&h) {}

Input New(Config cfg, Handler& h) { return Input(std::move(cfg), h); }

asio::awaitable<void> Input::Run(base::Context ctx) const {
  for (;;) {
    base::Error err = co_await session(ctx);
    if (ctx.Cancelled()) co_return;
    co_await h_->Down(std::move(err));
    bool waited = co_await base::Sleep(ctx, retry);
    if (!waited) co_return;
  }
}

// One connection: its own scope, which ends with it and stops every task of
// it, and which the input's context ends too.
asio::awaitable<base::Error> Input::session(base::Context ctx) const {
  auto scope = ctx.Child();
  base::TaskGroup tasks(ctx.GetExecutor());
  Conn conn(scope, tasks);
  base::Error err;
  std::exception_ptr failed;
  try {
    err = co_await talk(scope, conn, tasks);
  } catch (...) {
    failed = std::current_exception();
  }
  scope.Cancel();
  co_await tasks.Wait();
  if (failed) std::rethrow_exception(failed);
  co_return err;
}

// Dials, signs in and reads the server's lines until the connection ends.
asio::awaitable<base::Error> Input::talk(const base::Context& scope, Conn& conn, base::TaskGroup& tasks) const {
  base::Error err = co_await conn.Dial(cfg_.addr, gone);
  if (err) co_return err;
  // The query task starts only after the banner, so the login is the only
  // write until then.
  std::string login = cfg_.call + "\r\n";
  if (!cfg_.password.empty()) login += cfg_.password + "\r\n";
  err = co_await conn.Write(login, gone);
  if (err) co_return err;

  bool signedIn = false;
  std::optional<Settings> reported;  // this connection's last reported settings
  for (;;) {
    auto [line, rerr] = co_await conn.ReadLine(gone);
    if (rerr) {
      if (!signedIn && base::Is(rerr, ErrTimeout)) co_return errNoBanner;
      co_return rerr;
    }
    base::Time at = clock();

    if (!signedIn) {
      auto [id, isBanner] = parseBanner(line);
      if (!isBanner) continue;
      co_await h_->Connected(std::move(id));
      tasks.Spawn(ask(scope, conn));
      signedIn = true;
      continue;
    }

    if (base::StartsWith(line, settPrefix)) {
      auto [s, serr] = parseSett(line);
      if (serr) {
        co_await h_->Rejected(std::string(line), serr);
        continue;
      }
      for (auto& r : s.spans) r = {shift(r.lo, cfg_.offset), shift(r.hi, cfg_.offset)};
      if (reported && *reported == s) continue;
      reported = s;
      co_await h_->Settings(std::move(s));
      continue;
    }

    auto [s, perr] = spot::Parse(line);
    if (perr) {
      if (base::Is(perr, spot::ErrNotSpot)) continue;  // prompts, greetings, echoes
      co_await h_->Rejected(std::string(line), perr);
      if (!base::Is(perr, spot::ErrModeFirst)) continue;  // only this one comes with a usable spot
    }
    s.freq = shift(s.freq, cfg_.offset);
    co_await h_->Spot(std::move(s), at);
  }
}

// Asks for the settings at once and then every askEach until the connection
// ends. A failed write closes the connection, which ends the reader.
asio::awaitable<void> Input::ask(base::Context scope, Conn& conn) const {
  auto next = std::chrono::steady_clock::now();
  for (;;) {
    base::Error err = co_await conn.Write(settQuery, gone);
    if (err) {
      conn.Close(base::Wrap("settings query", err));
      co_return;
    }
    // A ticker: a slow write does not shift the following queries.
    auto now = std::chrono::steady_clock::now();
    next = std::max(next + askEach, now);
    bool waited = co_await base::Sleep(scope, next - now);
    if (!waited) co_return;
  }
}

}  // namespace tallywick::skimmer
