/*
 * Tests Archive::Day against fake HTTP servers in a temporary data folder. The cases are reuse of
 * an existing copy, falling back one day, error texts with no file left behind, and two concurrent
 * calls sharing one download. The fixture starts the shared client, runs Day inside a context with
 * a 20 s bound, and returns its result. Times are fixed, so yesterday and the day before are known
 * dates.
 */
#include "bust/archive.hpp"

#include <boost/asio/thread_pool.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>

#include "base/task_group.hpp"
#include "base/testing.hpp"
#include "bust/bust.hpp"
#include "bust/testzip.hpp"
#include "http/fake_server.hpp"

namespace tallywick::bust {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

// Five minutes past midnight UTC on the 14th, so Day asks for the 13th and then the 12th.
const base::Time now = sys_days(year_month_day(year(2026), month(12), day(14))) + hours(0) + minutes(5);
const base::Time yesterday = sys_days(year_month_day(year(2026), month(12), day(13)));
const base::Time dayBefore = sys_days(year_month_day(year(2026), month(12), day(12)));

// A real zip holding one CSV with a header and one row, so it passes the archive check. It is
// built in a scratch folder and returned as bytes.
std::string goodZip() {
  testing::TempDir dir;
  testing::WriteZip(dir / "a.zip",
                    {{"20261213.csv", "callsign,de_pfx,de_cont,freq,band,dx,dx_pfx,dx_cont,mode,db,date,speed,tx_mode\n"
                                      "Q9A,,,14025.0,20m,Q1AAA,,,CQ,10,2026-12-13 10:00:00,20,CW\n"}});
  return testing::ReadFile(dir / "a.zip");
}

// A canned reply for the fake server; delay holds the answer back.
http::fake::Answer answer(int status, std::string body = "", std::vector<http::Header> headers = {},
                          std::chrono::milliseconds delay = 0ms) {
  http::fake::Answer a;
  a.status = status;
  a.body = std::move(body);
  a.headers = std::move(headers);
  a.delay = delay;
  return a;
}

// Sorted file names in dir; an absent folder gives an empty list.
std::vector<std::string> files(const std::filesystem::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    out.push_back(it->path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

class ArchiveDay : public ::testing::Test {
 protected:
  void SetUp() override { client.Start(); }

  base::Result<Archive::Dated> day(Archive& a) {
    base::Result<Archive::Dated> out;
    // The coroutine writes Day's result into out, which is captured by reference.
    std::function<asio::awaitable<void>(base::Context)> body = [&](base::Context ctx) -> asio::awaitable<void> {
      out = co_await a.Day(ctx, now);
    };
    // The bound and its message fail the test if Day hangs; stopping the client is passed along
    // with them.
    base::testing::RunWithContext(body, 0ms, 20s, "Day did not end", [&] { client.Stop(); });
    return out;
  }

  testing::TempDir data;
  // The folder does not exist until Archive creates it, unless a test makes it first.
  std::filesystem::path dir = data / "archive";
  http::Client client;
};

// The server would fail any request, so success shows the copy of the 13th was used and nothing
// was asked.
TEST_F(ArchiveDay, UsesACopyWithoutAsking) {
  http::fake::Server srv([](const http::fake::Seen&) { return answer(500); });
  std::filesystem::create_directories(dir);
  testing::WriteFile(dir / "20261213.zip", "whatever was downloaded");
  Archive a(dir, srv.URL() + "/", client);
  auto [got, err] = day(a);
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(got.day, yesterday);
  EXPECT_EQ(got.path, dir / "20261213.zip");
  EXPECT_TRUE(srv.Requests().empty());
}

TEST_F(ArchiveDay, FallsBackToTheDayBeforeAndKeepsOnlyThatCopy) {
  const std::string zip = goodZip();
  http::fake::Server srv([&](const http::fake::Seen& s) {
    if (s.target == "/qev/20261212.zip") return answer(200, zip);
    return answer(404);
  });
  std::filesystem::create_directories(dir);
  testing::WriteFile(dir / "20261201.zip", "old");
  testing::WriteFile(dir / "notes.zip", "not an archive's name");
  boost::asio::thread_pool pool(1);
  Archive a(dir, srv.URL() + "/qev/", client, pool.get_executor());
  auto [got, err] = day(a);
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(got.day, dayBefore);
  EXPECT_EQ(got.path, dir / "20261212.zip");
  EXPECT_EQ(testing::ReadFile(got.path), zip);
  EXPECT_EQ(files(dir), (std::vector<std::string>{"20261212.zip", "notes.zip"}));
  auto seen = srv.Requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].target, "/qev/20261213.zip");
  EXPECT_EQ(seen[1].target, "/qev/20261212.zip");
}

TEST_F(ArchiveDay, FailuresLeaveNoFileBehind) {
  const std::string zip = goodZip();
  // One byte over the limit, which the request cuts and Day reports as too large.
  std::string tooBig(maxDownload + 1, 'x');
  http::fake::Server other([&](const http::fake::Seen&) { return answer(200, zip); });
  // A second server on another port; a redirect to it must be refused as not the same host.
  const std::string otherHost = "http://localhost:" + std::to_string(other.Port());
  std::string base;
  http::fake::Server srv([&](const http::fake::Seen& s) -> http::fake::Answer {
    std::string_view t = s.target;
    if (t.starts_with("/none/")) return answer(404);
    if (t.starts_with("/big/")) return answer(200, tooBig);
    if (t.starts_with("/junk/")) return answer(200, "not a zip");
    if (t.starts_with("/error/")) return answer(500);
    if (t.starts_with("/away/")) return answer(302, "", {{"Location", otherHost + "/x.zip"}});
    // A redirect to the same host is followed, and the file is kept under the date's name.
    if (t.starts_with("/near/")) return answer(302, "", {{"Location", base + "/file.zip"}});
    if (t == "/file.zip") return answer(200, zip);
    return answer(404);
  });
  // base is set after srv exists because the handler needs srv's own URL; the handler reads it by
  // reference.
  base = srv.URL();
  struct Case {
    std::string prefix, err;
    bool ok = false;
  };
  // Every failing case must leave the folder empty, with neither a temporary file nor a partial
  // archive. The size message shows maxDownload >> 20 as 50.
  const std::vector<Case> cases{
      {"/none/", "QEV has not published its archive of the last two days yet"},
      {"/big/", "QEV's archive of 2026-12-13 is over 50 MB"},
      {"/junk/", "QEV's archive of 2026-12-13: not a complete zip"},
      {"/error/", "QEV's archive answered 500 Internal Server Error"},
      {"/away/", "QEV's archive: sent to another address"},
      {"/near/", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.prefix);
    // Each case starts without the folder, so files from the previous case cannot count.
    std::filesystem::remove_all(dir);
    Archive a(dir, srv.URL() + c.prefix, client);
    auto [got, err] = day(a);
    if (c.ok) {
      ASSERT_FALSE(err) << err.Text();
      EXPECT_EQ(files(dir), std::vector<std::string>{"20261213.zip"});
      continue;
    }
    EXPECT_EQ(err.Text(), c.err);
    // The streamed front() is evaluated only when the check fails, which is when the list is
    // non-empty.
    EXPECT_TRUE(files(dir).empty()) << files(dir).front();
  }
  std::filesystem::remove_all(dir);
  // The 404 case returns the ErrNotPublished sentinel itself, which base::Is matches, not just its
  // text.
  EXPECT_TRUE(base::Is(day(*std::make_unique<Archive>(dir, srv.URL() + "/none/", client)).second, ErrNotPublished));
  // No request reached the other host, so the redirect was refused before it was followed.
  EXPECT_TRUE(other.Requests().empty());

  // A server that is not there.
  std::string gone;
  {
    // The server is destroyed at the end of the block, so its URL points at a closed port.
    http::fake::Server once([](const http::fake::Seen&) { return answer(404); });
    gone = once.URL();
  }
  Archive a(dir, gone + "/", client);
  // A connection failure is wrapped with the plain prefix, without a date.
  EXPECT_TRUE(day(a).second.Text().starts_with("QEV's archive: ")) << day(a).second.Text();
}

// Both calls are spawned together against a slow server. The second waits for the first, then
// finds the file on disk, so the server is asked once and both calls get the same path.
TEST_F(ArchiveDay, OneDayAtATime) {
  const std::string zip = goodZip();
  std::atomic<int> asked{0};
  http::fake::Server srv([&](const http::fake::Seen&) {
    ++asked;
    return answer(200, zip, {}, 100ms);
  });
  Archive a(dir, srv.URL() + "/", client);
  base::Result<Archive::Dated> first, second;
  std::function<asio::awaitable<void>(base::Context)> body = [&](base::Context ctx) -> asio::awaitable<void> {
    base::TaskGroup g(ctx.GetExecutor());
    g.Spawn([&]() -> asio::awaitable<void> { first = co_await a.Day(ctx, now); });
    g.Spawn([&]() -> asio::awaitable<void> { second = co_await a.Day(ctx, now); });
    co_await g.Wait();
  };
  base::testing::RunWithContext(body, 0ms, 20s, "Days did not end", [&] { client.Stop(); });
  EXPECT_FALSE(first.second) << first.second.Text();
  EXPECT_FALSE(second.second) << second.second.Text();
  EXPECT_EQ(first.first.path, second.first.path);
  EXPECT_EQ(asked.load(), 1);
}

}  // namespace
}  // namespace tallywick::bust
