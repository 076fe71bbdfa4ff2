/*
 * Downloads one day's archive file from the server into the data folder and chooses which day to
 * use. Day lets one caller in at a time through busy_ and idle_. It then tries yesterday and the
 * day before, taking an existing copy or calling get. get streams the HTTP body through a shared
 * Download into a randomly named temporary file and checks its size and content. It renames the
 * file into place only on success, and a scope guard discards the temporary file on every other
 * exit. After a fresh download, keepOnly removes the other archive files.
 */
#include "bust/archive.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <mutex>
#include <system_error>

#include "base/crypto.hpp"
#include "bust/bust.hpp"
#include "bust/internal.hpp"

namespace tallywick::bust {

// ErrNotPublished is what callers of Day see. errNotPublished is get's answer to a 404, which Day
// turns into trying the earlier day.
const base::Error ErrNotPublished =
    base::Error::Sentinel("QEV has not published its archive of the last two days yet");
const base::Error errNotPublished = base::Error::Sentinel("not published");

namespace {

constexpr auto downloadTime = std::chrono::minutes(5);

// Turns an errno value into an Error that carries the system's message.
base::Error sysError(int e) { return base::Error(std::generic_category().message(e)); }

// The temporary file of one download. The HTTP worker writes to it while the
// transfer runs; the caller closes it once the transfer has ended, after
// which a late write is refused.
struct Download {
  std::filesystem::path path;
  std::mutex mu;
  // Opened lazily by the first Write or by Close; closed in Close, Discard or the destructor.
  std::FILE* f = nullptr;
  // The file exists at path and this object may remove it.
  bool made = false;
  // Set by Stop or Discard; every Write after that is refused.
  bool closed = false;
  std::uint64_t written = 0;
  // The first failure, kept so each later Write and Close returns it.
  base::Error err;

  // The caller holds mu. "wbx" fails if the name already exists, so a clash is an error instead of
  // an overwrite. errno is cleared first, and EIO stands in when fopen sets none.
  base::Error openLocked() {
    if (made) return {};
    errno = 0;
    f = std::fopen(path.string().c_str(), "wbx");
    if (!f) return base::Wrap("create " + path.filename().string(), sysError(errno ? errno : EIO));
    made = true;
    return {};
  }

  // Opens the file on the first piece. written counts only pieces that were fully written.
  base::Error Write(std::string_view piece) {
    std::lock_guard lock(mu);
    if (closed) return base::Error("the download has ended");
    if (!err) err = openLocked();
    if (!err && std::fwrite(piece.data(), 1, piece.size(), f) != piece.size())
      err = base::Wrap("write", sysError(errno ? errno : EIO));
    if (!err) written += piece.size();
    return err;
  }

  // Refuses every later write; the error of an earlier one, if any.
  base::Error Stop() {
    std::lock_guard lock(mu);
    closed = true;
    return err;
  }

  // Closes the complete file (making it when the answer was empty).
  base::Error Close() {
    std::lock_guard lock(mu);
    if (!err) err = openLocked();
    if (f) {
      int rc = std::fclose(f);
      f = nullptr;
      // fclose can report a failure of buffered data; only the first error is kept.
      if (rc != 0 && !err) err = base::Wrap("close", sysError(errno ? errno : EIO));
    }
    return err;
  }

  // Closes and removes the file unless it was renamed away. A write that
  // comes later is refused, so nothing is left behind.
  void Discard() {
    std::lock_guard lock(mu);
    closed = true;
    if (f) std::fclose(f);
    f = nullptr;
    // Only a file this object made is removed. After Kept, made is false, so the renamed file
    // stays.
    if (made) {
      std::error_code ec;
      std::filesystem::remove(path, ec);
      made = false;
    }
  }

  // The destructor only closes; removing the file is Discard's job, which the guard in get calls
  // on every exit.
  ~Download() {
    if (f) std::fclose(f);
  }

  // Renamed: nothing left to remove.
  void Kept() {
    std::lock_guard lock(mu);
    made = false;
  }
};

// A plain function rather than a lambda: the path is the coroutine's own copy.
asio::awaitable<base::Error> checkOn(std::filesystem::path path) { co_return check(path); }

}  // namespace

Archive::Archive(std::filesystem::path dir, std::string url, http::Client& client, std::optional<base::Executor> work)
    : dir_(std::move(dir)), url_(std::move(url)), client_(client), work_(std::move(work)) {}

// Uses the UTC date of day, so any time within the day gives that day's name.
std::string Archive::FileName(base::Time day) { return base::FormatUTC(day, "%Y%m%d") + ".zip"; }

void Archive::keepOnly(const std::filesystem::path& keep) {
  std::error_code ec;
  std::filesystem::directory_iterator it(dir_, ec), end;
  // An error opening or stepping through the folder ends the loop without a report.
  for (; !ec && it != end; it.increment(ec)) {
    const auto name = it->path().filename();
    // Skips the file to keep and any name not shaped like an archive.
    if (name == keep.filename() || !internal::matchName("????????.zip", name.string())) continue;
    std::error_code rm;
    std::filesystem::remove(it->path(), rm);
  }
}

asio::awaitable<base::Error> Archive::get(base::Context ctx, base::Time day, std::filesystem::path path) {
  const std::string date = base::FormatUTC(day, "%Y-%m-%d");
  std::error_code ec;
  // create_directories returns true only when it made the folder, so permissions are set only on a
  // new one.
  if (std::filesystem::create_directories(dir_, ec))
    std::filesystem::permissions(dir_, std::filesystem::perms(0755), ec);
  if (ec) co_return base::Errorf("create {}: {}", dir_.string(), ec.message());

  // A random hex name keeps concurrent downloads and leftovers from colliding; with "wbx", a clash
  // would fail instead of overwriting.
  auto [random, rerr] = base::RandomBytes(8);
  if (rerr) co_return base::Wrap("QEV's archive of " + date, rerr);
  auto dl = std::make_shared<Download>();
  dl->path = dir_ / ("download-" + base::HexLower(random) + ".tmp");

  http::Request req;
  // url_ must end with its separator, because only the file name of path is appended.
  req.url = url_ + path.filename().string();
  req.timeout = downloadTime;
  // One byte over the limit is let through and then cut, so written > maxDownload reveals an
  // oversized answer without reading all of it.
  req.bodyLimit = maxDownload + 1;
  req.cutAtLimit = true;
  req.redirect = http::SameHost();
  // The sink holds its own shared pointer, so the Download outlives this frame if the worker
  // writes late.
  req.sink = [dl](std::string_view piece) { return dl->Write(piece); };
  // Runs on every co_return, errors included, and removes the temporary file unless Kept ran
  // first.
  struct Discard {
    std::shared_ptr<Download> dl;
    ~Discard() { dl->Discard(); }
  } discard{dl};
  auto [resp, err] = co_await client_.Do(ctx, std::move(req));
  // A failed copy ends the transfer with the copy's error.
  if (auto copy = dl->Stop()) co_return base::Wrap("QEV's archive of " + date, copy);
  if (err) co_return base::Wrap("QEV's archive", err);
  // Day tests for this sentinel with base::Is.
  if (resp.status == 404) co_return errNotPublished;
  if (resp.status != 200) co_return base::Errorf("QEV's archive answered {}", resp.statusText);
  // Close also creates the file when a 200 answer has an empty body, so check always has a file to
  // read.
  if (auto copy = dl->Close()) co_return base::Wrap("QEV's archive of " + date, copy);
  if (dl->written > maxDownload) co_return base::Errorf("QEV's archive of {} is over {} MB", date, maxDownload >> 20);

  base::Error bad;
  if (work_) {
    // The coroutine resumes here after check has run on the worker executor.
    bad = co_await asio::co_spawn(*work_, checkOn(dl->path), asio::use_awaitable);
  } else {
    bad = check(dl->path);
  }
  if (bad) co_return base::Wrap("QEV's archive of " + date, bad);

  // Both names are in the same folder. On failure, the guard removes the temporary file.
  std::filesystem::rename(dl->path, path, ec);
  if (ec) co_return base::Errorf("rename {} {}: {}", dl->path.string(), path.string(), ec.message());
  // From here the guard's Discard only closes the file and leaves the renamed one.
  dl->Kept();
  co_return base::Error();
}

asio::awaitable<base::Result<Archive::Dated>> Archive::Day(base::Context ctx, base::Time now) {
  // busy_ is used only on the executor's thread. A waiter parks until Release wakes it, then tests
  // busy_ again. Cancellation is checked on each wake and once more after the loop.
  while (busy_) {
    if (ctx.Cancelled()) co_return base::Result<Dated>{Dated{}, base::Wrap("QEV's archive", http::ErrCancelled)};
    co_await idle_.Park(&ctx);
  }
  if (ctx.Cancelled()) co_return base::Result<Dated>{Dated{}, base::Wrap("QEV's archive", http::ErrCancelled)};
  busy_ = true;
  // Clears busy_ and wakes every waiter on any exit from here on.
  struct Release {
    Archive* a;
    ~Release() {
      a->busy_ = false;
      a->idle_.NotifyAll();
    }
  } release{this};

  // Flooring to days gives UTC midnight of now's date; back 1 is yesterday and back 2 the day
  // before.
  const auto today = std::chrono::floor<std::chrono::days>(now);
  for (int back = 1; back <= 2; ++back) {
    const base::Time day = today - std::chrono::days(back);
    const auto path = dir_ / FileName(day);
    std::error_code ec;
    // An existing file is taken without asking the server or pruning others. An error from exists
    // counts as absent.
    if (std::filesystem::exists(path, ec)) co_return base::Result<Dated>{Dated{day, path}, {}};
    auto err = co_await get(ctx, day, path);
    // Only a 404 moves on to the earlier day; any other error ends the search.
    if (base::Is(err, errNotPublished)) continue;
    if (err) co_return base::Result<Dated>{Dated{}, err};
    keepOnly(path);
    co_return base::Result<Dated>{Dated{day, path}, {}};
  }
  // Both days answered 404.
  co_return base::Result<Dated>{Dated{}, ErrNotPublished};
}

}  // namespace tallywick::bust
