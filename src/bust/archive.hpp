// The network's daily archive: finding the newest published day, downloading
// it into the data folder once and keeping only that copy.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <filesystem>
#include <optional>
#include <string>

#include "base/context.hpp"
#include "base/error.hpp"
#include "base/timefmt.hpp"
#include "http/http.hpp"

namespace tallywick::bust {

namespace asio = boost::asio;

// Neither of the last two days is on the server yet.
extern const base::Error ErrNotPublished;  // "QEV has not published its archive of the last two days yet"
// The server has no file of that day (get's answer 404); Day tries the day before.
extern const base::Error errNotPublished;  // "not published"

class Archive {
 public:
  // dir: the folder "archive" in the data folder. url: the base URL, to which
  // the file name is appended as it stands. client: the shared HTTP client.
  // work: where a fresh download is checked (a worker pool), so that reading
  // it through does not hold up the calling thread; none: the caller's.
  Archive(std::filesystem::path dir, std::string url, http::Client& client,
          std::optional<base::Executor> work = std::nullopt);

  struct Dated {
    base::Time day{};  // UTC midnight
    std::filesystem::path path;
  };

  // The archive of yesterday (UTC) or, when that is not published, of the
  // day before, downloading it when there is no copy yet. One call at a
  // time: a second waits. Await it on ctx's executor.
  asio::awaitable<base::Result<Dated>> Day(base::Context ctx, base::Time now);

  // Downloads the archive of day to path: at most 5 minutes and 50 MB,
  // through a temporary file in the folder that is never left behind, and
  // only a file that check accepts takes path's place.
  asio::awaitable<base::Error> get(base::Context ctx, base::Time day, std::filesystem::path path);

  // Deletes every other archive file (eight characters and ".zip") in the
  // folder; failures are ignored.
  void keepOnly(const std::filesystem::path& keep);

  // YYYYMMDD.zip
  static std::string FileName(base::Time day);

 private:
  std::filesystem::path dir_;
  std::string url_;
  http::Client& client_;
  std::optional<base::Executor> work_;
  bool busy_ = false;  // a Day is running; the executor's thread only
  base::Waiters idle_;
};

}  // namespace tallywick::bust
