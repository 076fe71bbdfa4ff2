/*
 * Tests the reference file manager against real temporary folders, a loopback file server and an
 * in-memory log. Harness builds each run: a data folder seeded with three lists (2,506 beacon
 * lines, 5 call lines, 2 pattern lines), a second folder, fake answers keyed by request target,
 * and recorders for the rows, notices and log lines the manager emits. Each run() creates a
 * manager through newFiles with config(), feeds it offers through tell(), and waits on Wait()
 * before the recorded output is checked. The expected notes and errors are built from those seeded
 * line counts and from the clock fixed at 09:41Z. Some tests call the disk helpers directly
 * without a manager.
 */
#include <boost/asio/awaitable.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "app/files.hpp"
#include "base/crypto.hpp"
#include "base/log.hpp"
#include "base/testing.hpp"
#include "base/text.hpp"
#include "http/fake_server.hpp"
#include "http/http.hpp"
#include "spot/lists.hpp"

namespace tallywick::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;

// A fresh folder per use, removed afterwards.
class Folder {
 public:
  // The test's name plus a random number keeps folders apart; '/' is replaced so the name stays
  // one path element, and any clash is removed first.
  Folder() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string("tw-files-") + (info ? info->name() : "x") + "-" + std::to_string(std::random_device{}());
    for (char& c : name)
      if (c == '/') c = '_';
    dir_ = fs::temp_directory_path() / name;
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  ~Folder() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    fs::remove_all(dir_, ec);
  }
  const fs::path& dir() const { return dir_; }
  void write(const std::string& name, const std::string& bytes) const {
    std::ofstream out(dir_ / name, std::ios::binary | std::ios::trunc);
    out << bytes;
  }
  // nullopt means the file could not be opened, which tells a missing file from an empty one.
  std::optional<std::string> read(const std::string& name) const {
    std::ifstream in(dir_ / name, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_)) out.push_back(e.path().filename().string());
    // Sorted so the listing compares equal regardless of directory order.
    std::sort(out.begin(), out.end());
    return out;
  }

 private:
  fs::path dir_;
};

// n lines, each ending in LF, made from prefix and the line number.
std::string lines(int n, const std::string& prefix) {
  std::string s;
  // Every line ends in LF, so lineCount of lines(n, ...) is exactly n; beacons(2506) matches the
  // seeded data file.
  for (int i = 0; i < n; ++i) s += prefix + std::to_string(i) + "\n";
  return s;
}
std::string beacons(int n) { return lines(n, "14100,Q1B"); }

// text equals pattern, where one "*" in pattern stands for any text.
bool like(const std::string& text, const std::string& pattern) {
  // Only the first '*' counts; the size check keeps prefix and suffix from overlapping, so "ab*ba"
  // does not match "aba".
  auto star = pattern.find('*');
  if (star == std::string::npos) return text == pattern;
  return text.size() + 1 >= pattern.size() && base::StartsWith(text, pattern.substr(0, star)) &&
         base::EndsWith(text, pattern.substr(star + 1));
}

// The parse error is dropped; the literals are known to be valid.
base::Time at(const char* rfc3339) { return base::ParseRFC3339(rfc3339).first; }

// What the node manager's install does: read the lists from the bytes, then place.
void install(std::vector<got>& downloads, const fs::path& dir) {
  // A download that already failed is skipped. Only bcn.csv and MASTER.SCP are parsed, so a parse
  // error (such as a line over 64 KiB) becomes the download's error and place is never reached;
  // Patt3Ch.lst is placed unread.
  for (auto& d : downloads) {
    if (d.err) continue;
    std::istringstream in(d.b);
    if (d.name == "bcn.csv") d.err = spot::ReadBeacons(in).second;
    if (d.name == "MASTER.SCP") d.err = spot::ReadCalls(in).second;
    if (!d.err) d.err = d.place(dir);
  }
}

// Tells the offers and waits until everything they started has ended.
// (Offers come one by one: GCC 12 cannot build a braced list in a coroutine.)
template <typename... Offers>
asio::awaitable<void> tell(files& f, const Offers&... o) {
  std::vector<qev::File> offers;
  (offers.push_back(o), ...);
  f.told(std::move(offers));
  co_await f.Wait();
}

// A data folder, a CW Skimmer folder, a file server on loopback and the
// manager's reports.
class Harness {
 public:
  // The server routes each request through answer(), and Debug level makes info lines reach the
  // sink. The seeded line counts are the "from" numbers in the expected notes.
  Harness()
      : srv([this](const http::fake::Seen& seen) { return answer(seen); }),
        log(sink.sink(), std::make_shared<base::LevelVar>(base::Level::Debug)) {
    client.Start();
    now.store(at("2026-12-15T09:41:07Z"));
    data.write("bcn.csv", beacons(2506));
    data.write("MASTER.SCP", lines(5, "Q2AA"));
    data.write("Patt3Ch.lst", "A\nB\n");
  }

  // Serves body at /name; the offer names its digest.
  qev::File serve(const std::string& name, const std::string& body) {
    http::fake::Answer a;
    a.body = body;
    answerWith("/" + name, a);
    // The digest is taken from the body, so the offer names exactly what is served unless a case
    // changes it.
    return {name, srv.URL() + "/" + name, base::MD5Hex(body)};
  }
  void answerWith(const std::string& target, http::fake::Answer a) {
    std::lock_guard lock(mu);
    answers[target] = std::move(a);
  }
  http::fake::Answer answer(const http::fake::Seen& seen) {
    std::function<void()> hook;
    http::fake::Answer a;
    {
      std::lock_guard lock(mu);
      // The hook is taken under the lock but run after it is released, because hooks such as the
      // one in RowsWhileDownloading lock mu themselves and std::mutex is not recursive. Unknown
      // targets get 404.
      hook = std::exchange(onRequest, nullptr);
      auto it = answers.find(seen.target);
      if (it == answers.end()) {
        a.status = 404;
      } else {
        a = it->second;
      }
    }
    if (hook) hook();
    return a;
  }

  FilesConfig config() {
    FilesConfig c;
    c.dir = data.dir();
    c.folder = folder;
    c.log = log;
    c.client = &client;
    // Both callbacks lock mu because the manager calls them from its own tasks while test code
    // reads the vectors.
    c.setFiles = [this](std::vector<web::File> r) {
      std::lock_guard lock(mu);
      rows.push_back(std::move(r));
    };
    c.setNotice = [this](std::string n) {
      std::lock_guard lock(mu);
      notices.push_back(std::move(n));
    };
    fs::path dir = data.dir();
    c.use = [dir](std::vector<got>& d) { install(d, dir); };
    // Reads the atomic on each call, so a test can move the clock between offers.
    c.now = [this] { return now.load(); };
    c.timeout = timeout;
    return c;
  }

  // Runs steps against a new manager, then waits for its tasks; cancelAfter
  // above zero ends the server context after so long.
  void run(std::function<asio::awaitable<void>(files&)> steps, std::chrono::milliseconds cancelAfter = 0ms) {
    // The manager pointer is published for hooks that call told() mid-download, and cleared once
    // the final Wait returns. The lambda passed after the time limit stops the client.
    std::function<asio::awaitable<void>(base::Context)> body = [&](base::Context ctx) -> asio::awaitable<void> {
      auto f = newFiles(ctx, config());
      manager.store(f.get());
      co_await steps(*f);
      co_await f->Wait();
      manager.store(nullptr);
    };
    base::testing::RunWithContext(body, cancelAfter, 20s, "the manager did not finish", [&] { client.Stop(); });
  }
  web::File row(std::string_view name) {
    std::lock_guard lock(mu);
    // Reads the latest batch only, since each batch carries every row.
    EXPECT_FALSE(rows.empty());
    if (rows.empty()) return {};
    for (const auto& r : rows.back())
      if (r.name == name) return r;
    ADD_FAILURE() << "no row " << name;
    return {};
  }
  std::vector<std::string> noticesSent() {
    std::lock_guard lock(mu);
    return notices;
  }
  std::size_t rowsSent() {
    std::lock_guard lock(mu);
    return rows.size();
  }
  // The log lines with this message.
  std::vector<std::string> logged(std::string_view msg) {
    std::vector<std::string> out;
    for (const auto& l : sink.Lines())
      if (base::Contains(l, "msg=" + base::LogValue(msg) + " ") || base::EndsWith(l, "msg=" + base::LogValue(msg) + "\n"))
        out.push_back(l);
    return out;
  }
  // Files of the data folder other than the three lists: leftovers.
  std::vector<std::string> leftovers() {
    std::vector<std::string> out;
    for (const auto& n : data.names())
      if (n != "bcn.csv" && n != "MASTER.SCP" && n != "Patt3Ch.lst") out.push_back(n);
    return out;
  }

  Folder data, skim;
  // Empty means no second folder for the manager.
  std::string folder;  // CW Skimmer's folder for the manager
  // Cases lower this before run(), since config() copies it into the manager.
  std::chrono::milliseconds timeout = 5s;
  std::atomic<base::Time> now;
  std::atomic<files*> manager{nullptr};

  std::mutex mu;
  std::map<std::string, http::fake::Answer> answers;
  // Taken with std::exchange in answer(), so it fires at one request only.
  std::function<void()> onRequest;  // runs once, at the next request
  std::vector<std::vector<web::File>> rows;
  std::vector<std::string> notices;

  http::fake::Server srv;
  http::Client client;
  base::MemorySink sink;
  base::Logger log;
};

// Gives TEST_F tests the harness members directly.
class Files : public ::testing::Test, public Harness {};

TEST(FilesText, LineCountAndCount) {
  struct {
    std::string_view b;
    std::int64_t lines;
  } lineCases[] = {{"", 0}, {"\n", 1}, {"a", 1}, {"a\n", 1}, {"a\nb", 2}, {"a\r\nb\r\n", 2}, {"\n\n\n", 3}};
  for (const auto& c : lineCases) EXPECT_EQ(lineCount(c.b), c.lines) << base::Quote(c.b);

  struct {
    std::int64_t n;
    std::string_view text;
  } countCases[] = {{0, "0"},         {999, "999"},         {1000, "1,000"},        {2506, "2,506"},
                    {359676, "359,676"}, {1000000, "1,000,000"}, {-1234, "-1,234"},
                    {std::numeric_limits<std::int64_t>::min(), "-9,223,372,036,854,775,808"}};
  for (const auto& c : countCases) EXPECT_EQ(count(c.n), c.text) << c.n;
}

TEST(FilesText, SkimmerFolder) {
  std::string roaming = "C:\\Users\\op\\AppData\\Roaming";
  std::string afreet = (fs::path(roaming) / "Afreet" / "Reference").string();
  struct {
    std::string_view system, setting, appData;
    std::string want;
  } cases[] = {
      {"windows", "", roaming, afreet},
      {"windows", "D:\\Skimmer\\Ref", roaming, "D:\\Skimmer\\Ref"},
      {"windows/amd64", "", roaming, afreet},
      {"windows", "none", roaming, ""},
      {"windows", "NONE", roaming, ""},
      {"windows", "", "", ""},
      {"linux", "", roaming, ""},
      {"linux", "/srv/skimmer", roaming, ""},
      {"linux/amd64", "", roaming, ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(skimmerFolder(c.system, c.setting, c.appData), c.want) << c.system << " " << c.setting;
}

TEST(FilesText, Notice) {
  notice n;
  // A notice with no names is empty, which is also what dismiss sends.
  EXPECT_EQ(n.text(), "");
  n.names = {"bcn.csv"};
  n.at = at("2026-12-15T09:41:59Z");
  EXPECT_EQ(n.text(), "Reference files: bcn.csv updated 09:41Z");
  n.names = {"bcn.csv", "MASTER.SCP", "Patt3Ch.lst"};
  n.restart = true;
  EXPECT_EQ(n.text(), "Reference files: bcn.csv and MASTER.SCP and Patt3Ch.lst updated 09:41Z, restart Skimmer to use it");
}

// Before any offer the manager reports each list from disk alone: lines, bytes and the file time's
// date, with zeros for a missing file. It makes no request, and at start it removes a temp name
// with 12 hex digits while keeping one that does not match.
TEST_F(Files, RowsAtStartAreUncheckedWithOurFacts) {
  data.write("Patt3Ch.lst", "A\nB");  // the last line needs no LF
  data.write(".bcn.csv-0123456789ab", "half");  // left by a kill before its rename
  data.write(".bcn.csv-notours", "kept");
  fs::remove(data.dir() / "MASTER.SCP");
  fs::last_write_time(data.dir() / "bcn.csv", std::chrono::file_clock::from_sys(at("2026-12-14T23:59:59Z")));
  // An empty step list just lets the start-up work run.
  run([](files&) -> asio::awaitable<void> { co_return; });

  ASSERT_EQ(rowsSent(), 1u);
  std::vector<web::File> want = {
      {"bcn.csv", "unchecked", "2026-12-14", 2506, static_cast<std::int64_t>(beacons(2506).size()), "", "", ""},
      {"MASTER.SCP", "unchecked", "", 0, 0, "", "", ""},
      {"Patt3Ch.lst", "unchecked", row("Patt3Ch.lst").date, 2, 3, "", "", ""},
  };
  std::lock_guard lock(mu);
  EXPECT_EQ(rows.back(), want);
  EXPECT_EQ(rows.back()[2].date.size(), 10u);
  EXPECT_TRUE(srv.Requests().empty());
  EXPECT_EQ(leftovers(), std::vector<std::string>{".bcn.csv-notours"});
}

// Offers that end well: the row, the note, the notice, what reached the disk.
TEST(FilesOffers, ThatInstall) {
  struct Case {
    const char* what;
    std::string name;
    std::optional<std::string> ours;  // none: no copy of ours
    std::string served;
    bool capitals = false;  // the offer's digest in capital letters
    std::size_t requests;
    std::string note;
    std::string notice;
  };
  const std::string big(10485760, 'x');
  Case cases[] = {
      {"equal digest in capitals", "bcn.csv", beacons(2506), beacons(2506), true, 0, "", ""},
      {"missing file", "MASTER.SCP", std::nullopt, lines(1234, "Q3C"), false, 1, "Added: 1,234 lines",
       "Reference files: MASTER.SCP updated 09:41Z"},
      {"exactly 10 MB", "Patt3Ch.lst", "A\nB\n", big, false, 1, "Updated: 2 to 1 lines. Skimmer still has its own copy",
       "Reference files: Patt3Ch.lst updated 09:41Z"},
      {"half the lines", "bcn.csv", beacons(2506), beacons(1253), false, 1, "Updated: 2,506 to 1,253 lines",
       "Reference files: bcn.csv updated 09:41Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Harness h;  // each case its own folders and server
    if (c.ours) {
      h.data.write(c.name, *c.ours);
    } else {
      fs::remove(h.data.dir() / c.name);
    }
    qev::File offer = h.serve(c.name, c.served);
    if (c.capitals) offer.md5 = base::ToUpper(offer.md5);
    // One offer only; requests counts the downloads it caused.
    h.run([&offer](files& f) { return tell(f, offer); });

    EXPECT_EQ(h.srv.Requests().size(), c.requests);
    auto r = h.row(c.name);
    EXPECT_EQ(r.state, "current");
    EXPECT_EQ(r.note, c.note);
    EXPECT_EQ(r.error, "");
    // The row's size comes from the installed bytes, not from our earlier copy.
    EXPECT_EQ(r.size, static_cast<std::int64_t>(c.served.size()));
    EXPECT_EQ(h.data.read(c.name), c.served);
    EXPECT_EQ(h.leftovers(), std::vector<std::string>{});
    if (c.notice.empty()) {
      EXPECT_TRUE(h.noticesSent().empty());
    } else {
      EXPECT_EQ(h.noticesSent(), std::vector<std::string>{c.notice});
      auto info = h.logged("reference file downloaded");
      ASSERT_EQ(info.size(), 1u);
      EXPECT_THAT(info[0], HasSubstr("file=" + base::LogValue(c.name) + " what=" + base::LogValue(c.note)));
    }
    EXPECT_TRUE(h.logged("reference file not downloaded").empty());
  }
}

// Offers that fail: our file stays as it was, the row says why, the warning
// is logged once although each offer tries again.
TEST(FilesOffers, ThatFail) {
  struct Case {
    const char* what;
    std::function<qev::File(Harness&)> offer;
    std::string error;  // the row's error; a "*" stands for any text
    std::size_t requests;  // per offer
  };
  // Over 100 characters, so the message quotes it shortened by base::Quote(longURL, 100).
  const std::string longURL = "ftp://127.0.0.1/" + std::string(120, 'x');
  Case cases[] = {
      {"ftp scheme", [](Harness&) { return qev::File{"bcn.csv", "ftp://127.0.0.1/bcn.csv", base::MD5Hex("x")}; },
       "\"ftp://127.0.0.1/bcn.csv\" is not a web address", 0},
      {"no host", [](Harness&) { return qev::File{"bcn.csv", "http://", base::MD5Hex("x")}; },
       "\"http://\" is not a web address", 0},
      {"long address", [&](Harness&) { return qev::File{"bcn.csv", longURL, base::MD5Hex("x")}; },
       base::Quote(longURL, 100) + " is not a web address", 0},
      {"404",
       [](Harness& h) {
         return qev::File{"bcn.csv", h.srv.URL() + "/gone.csv", base::MD5Hex("x")};
       },
       "the server answered 404 Not Found", 1},
      {"redirect to another host",
       [](Harness& h) {
         auto o = h.serve("bcn.csv", beacons(2600));
         http::fake::Answer a;
         a.status = 302;
         a.headers = {{"Location", "http://localhost:" + std::to_string(h.srv.Port()) + "/bcn.csv"}};
         h.answerWith("/moved.csv", a);
         o.url = h.srv.URL() + "/moved.csv";
         return o;
       },
       "sent to another address", 1},
      {"10 MB and one byte",
       [](Harness& h) { return h.serve("bcn.csv", beacons(2506) + std::string(10485761 - beacons(2506).size(), '#')); },
       "larger than 10 MB", 1},
      {"wrong bytes",
       [](Harness& h) {
         auto o = h.serve("bcn.csv", beacons(2600));
         o.md5 = base::MD5Hex(beacons(2601));
         return o;
       },
       "not the file QEV named: its hash is different", 1},
      {"shrunk", [](Harness& h) { return h.serve("bcn.csv", beacons(1000)); },
       "not installed: 1,000 lines, ours has 2,506", 1},
      {"reads badly", [](Harness& h) { return h.serve("bcn.csv", beacons(2600) + std::string(70000, 'Q') + "\n"); },
       "line 2601 is longer than 64 KiB", 1},
      {"a server that never answers",
       [](Harness& h) {
         auto o = h.serve("bcn.csv", beacons(2600));
         http::fake::Answer a;
         a.hang = true;
         h.answerWith("/bcn.csv", a);
         // Set before run() so config() passes 100ms to the manager.
         h.timeout = 100ms;
         return o;
       },
       "Get \"http://*timed out after 100ms", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Harness h;
    qev::File offer = c.offer(h);
    auto start = std::chrono::steady_clock::now();
    h.run([&offer](files& f) -> asio::awaitable<void> {
      co_await tell(f, offer);
      co_await tell(f, offer);
    });
    // Both tries of the silent server end in well under 5s, so the timeout cut them.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);  // nothing waits for the silent server

    EXPECT_EQ(h.srv.Requests().size(), 2 * c.requests);
    auto r = h.row("bcn.csv");
    EXPECT_EQ(r.state, "update");
    EXPECT_TRUE(like(r.error, c.error)) << r.error;
    EXPECT_EQ(r.note, "");
    EXPECT_EQ(h.data.read("bcn.csv"), beacons(2506));
    EXPECT_EQ(h.leftovers(), std::vector<std::string>{});
    EXPECT_TRUE(h.noticesSent().empty());
    auto warned = h.logged("reference file not downloaded");
    ASSERT_EQ(warned.size(), 1u);
    // The logged err is the row's error text, quoted as in the log.
    EXPECT_THAT(warned[0], HasSubstr("file=bcn.csv err=" + base::LogValue(r.error)));
  }
}

TEST_F(Files, StoppingEndsADownloadAtOnce) {
  auto offer = serve("bcn.csv", beacons(2600));
  http::fake::Answer a;
  a.hang = true;
  answerWith("/bcn.csv", a);
  auto start = std::chrono::steady_clock::now();
  // The context ends after 100ms while the server hangs; the download must end at once with
  // ErrStopping's text, leaving our file and no temporary file.
  run([&](files& f) { return tell(f, offer); }, 100ms);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_EQ(row("bcn.csv").error, "the server is stopping");
  EXPECT_EQ(data.read("bcn.csv"), beacons(2506));
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

// The hook fires at the first request and names a new digest while that download is open. The
// first is dropped without warning, the new one is fetched and installed, and only that one is
// logged and noticed.
TEST_F(Files, ANewDigestDuringADownloadDropsItQuietlyAndFetchesTheNewOne) {
  auto first = serve("bcn.csv", beacons(2600));
  std::string second = beacons(2700);
  qev::File next = {"bcn.csv", srv.URL() + "/next.csv", base::MD5Hex(second)};
  {
    http::fake::Answer a;
    a.body = second;
    answerWith("/next.csv", a);
  }
  // The server names the next version while the first is on its way.
  onRequest = [this, next] { manager.load()->told({next}); };
  run([&](files& f) { return tell(f, first); });

  auto seen = srv.Requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].target, "/bcn.csv");
  EXPECT_EQ(seen[1].target, "/next.csv");
  EXPECT_EQ(data.read("bcn.csv"), second);
  auto r = row("bcn.csv");
  EXPECT_EQ(r.state, "current");
  EXPECT_EQ(r.note, "Updated: 2,506 to 2,700 lines");
  EXPECT_TRUE(logged("reference file not downloaded").empty());
  auto info = logged("reference file downloaded");
  ASSERT_EQ(info.size(), 1u);
  EXPECT_THAT(info[0], HasSubstr("2,700"));
  EXPECT_EQ(noticesSent(), std::vector<std::string>{"Reference files: bcn.csv updated 09:41Z"});
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

// A new Patt3Ch.lst and CW Skimmer's folder.
TEST(FilesOffers, PattCopiedIntoSkimmersFolder) {
  const std::string older = "A\nB\n", newer = "A\nB\nC\n";
  struct Case {
    const char* what;
    std::function<std::string(Harness&)> folder;  // sets the folder up, gives its path
    std::string skimmer;                          // the row's text; "*" ends a prefix
    std::string note;
    std::string notice;
    std::optional<std::string> theirs;  // CW Skimmer's copy afterwards
    bool warned;
  };
  Case cases[] = {
      {"holds our new copy",
       [&](Harness& h) {
         h.skim.write("Patt3Ch.lst", newer);
         return h.skim.dir().string();
       },
       "current", "Updated: 2 to 3 lines", "Reference files: Patt3Ch.lst updated 09:41Z", newer, false},
      {"holds an older copy",
       [&](Harness& h) {
         h.skim.write("Patt3Ch.lst", older);
         return h.skim.dir().string();
       },
       "updated 09:41Z, restart Skimmer to use it", "Updated: 2 to 3 lines. Restart Skimmer for it to take effect",
       "Reference files: Patt3Ch.lst updated 09:41Z, restart Skimmer to use it", newer, false},
      {"holds none", [&](Harness& h) { return h.skim.dir().string(); }, "updated 09:41Z, restart Skimmer to use it",
       "Updated: 2 to 3 lines. Restart Skimmer for it to take effect",
       "Reference files: Patt3Ch.lst updated 09:41Z, restart Skimmer to use it", newer, false},
      {"no folder", [&](Harness&) { return std::string(); }, "", "Updated: 2 to 3 lines. Skimmer still has its own copy",
       "Reference files: Patt3Ch.lst updated 09:41Z", std::nullopt, false},
      {"missing folder", [&](Harness& h) { return (h.skim.dir() / "nope").string(); },
       "not written: stat *", "Updated: 2 to 3 lines. Not written to Skimmer's folder: stat *",
       "Reference files: Patt3Ch.lst updated 09:41Z", std::nullopt, true},
      {"a file, not a folder",
       [&](Harness& h) {
         h.skim.write("plain", "x");
         return (h.skim.dir() / "plain").string();
       },
       "not written: * is not a folder", "Updated: 2 to 3 lines. Not written to Skimmer's folder: * is not a folder",
       "Reference files: Patt3Ch.lst updated 09:41Z", std::nullopt, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Harness h;
    h.data.write("Patt3Ch.lst", older);
    h.folder = c.folder(h);
    auto offer = h.serve("Patt3Ch.lst", newer);
    h.run([&offer](files& f) -> asio::awaitable<void> {
      co_await tell(f, offer);
      co_await tell(f, offer);  // the copy is not tried again, nor logged again
    });

    auto r = h.row("Patt3Ch.lst");
    EXPECT_EQ(r.state, "current");
    EXPECT_TRUE(like(r.note, c.note)) << r.note;
    // After a copy the next offer finds CW Skimmer's copy current.
    std::string skimmer = base::StartsWith(c.skimmer, "updated") ? "current" : c.skimmer;
    EXPECT_TRUE(like(r.skimmer, skimmer)) << r.skimmer;
    EXPECT_EQ(h.noticesSent(), std::vector<std::string>{c.notice});
    EXPECT_EQ(h.data.read("Patt3Ch.lst"), newer);
    if (c.theirs) {
      EXPECT_EQ(h.skim.read("Patt3Ch.lst"), c.theirs);
    }
    auto warned = h.logged("Patt3Ch.lst not written to Skimmer's folder");
    EXPECT_EQ(warned.size(), c.warned ? 1u : 0u);
    if (c.warned && !warned.empty()) {
      EXPECT_THAT(warned[0], HasSubstr("file=skimmer err="));
    }
    // No name starting with '.' may remain, so every temporary file was renamed or removed.
    for (const auto& n : h.skim.names()) EXPECT_FALSE(base::StartsWith(n, ".")) << n;
  }
}

// After a single offer the row keeps the text of the copy just made.
TEST_F(Files, SkimmerTextRightAfterTheCopy) {
  data.write("Patt3Ch.lst", "A\n");
  folder = skim.dir().string();
  auto offer = serve("Patt3Ch.lst", "A\nB\n");
  run([&](files& f) { return tell(f, offer); });
  EXPECT_EQ(row("Patt3Ch.lst").skimmer, "updated 09:41Z, restart Skimmer to use it");
  EXPECT_EQ(skim.read("Patt3Ch.lst"), "A\nB\n");
}

// Our copy already matches the offer, so nothing downloads; setting the folder alone copies it and
// sends the restart notice.
TEST_F(Files, SetFolderCopiesTheCurrentVersion) {
  auto offer = serve("Patt3Ch.lst", "A\nB\n");  // equal to ours: nothing to download
  run([&](files& f) -> asio::awaitable<void> {
    co_await tell(f, offer);
    EXPECT_EQ(row("Patt3Ch.lst").skimmer, "");
    f.setFolder(skim.dir().string());
    co_await f.Wait();
  });
  EXPECT_TRUE(srv.Requests().empty());
  EXPECT_EQ(skim.read("Patt3Ch.lst"), "A\nB\n");
  EXPECT_EQ(row("Patt3Ch.lst").skimmer, "updated 09:41Z, restart Skimmer to use it");
  EXPECT_EQ(noticesSent(), std::vector<std::string>{"Reference files: Patt3Ch.lst updated 09:41Z, restart Skimmer to use it"});
}

TEST_F(Files, NoticeGathersUpdatesUntilDismissed) {
  auto bcn = serve("bcn.csv", beacons(2507));
  auto scp = serve("MASTER.SCP", lines(6, "Q2AA"));
  auto patt = serve("Patt3Ch.lst", "A\nB\nC\n");
  run([&](files& f) -> asio::awaitable<void> {
    co_await tell(f, bcn);
    now.store(at("2026-12-15T09:42:30Z"));
    co_await tell(f, bcn, scp);
    f.dismiss();
    now.store(at("2026-12-15T10:05:00Z"));
    co_await tell(f, bcn, scp, patt);
  });
  std::vector<std::string> want = {
      "Reference files: bcn.csv updated 09:41Z",
      "Reference files: bcn.csv and MASTER.SCP updated 09:42Z",
      "",
      "Reference files: Patt3Ch.lst updated 10:05Z",
  };
  EXPECT_EQ(noticesSent(), want);
  for (const auto& text : {want[0], want[1], want[3]})
    EXPECT_EQ(logged(text).size(), 1u) << text;
}

// Two batches in all: the start-up rows and the change to current. Repeated equal offers send
// nothing, and a name outside the kept lists is ignored without a request.
TEST_F(Files, RowsGoToTheHubOnlyWhenTheyChange) {
  auto offer = serve("bcn.csv", beacons(2506));  // our own version
  qev::File other{"other.txt", srv.URL() + "/other.txt", "00"};  // a name we do not keep
  run([&](files& f) -> asio::awaitable<void> {
    co_await tell(f, offer);
    co_await tell(f, offer);
    co_await tell(f, offer, other);
  });
  EXPECT_EQ(rowsSent(), 2u);  // unchecked at start, then current
  EXPECT_EQ(row("bcn.csv").state, "current");
  EXPECT_EQ(row("MASTER.SCP").state, "unchecked");
  EXPECT_TRUE(srv.Requests().empty());
}

TEST_F(Files, RowsWhileDownloading) {
  auto offer = serve("bcn.csv", beacons(2600));
  std::vector<web::File> during;
  // Captures the rows sent at the moment of the request: the downloading file alone is
  // "downloading".
  onRequest = [&] {
    std::lock_guard lock(mu);
    during = rows.back();
  };
  run([&](files& f) { return tell(f, offer); });
  ASSERT_EQ(during.size(), 3u);
  EXPECT_EQ(during[0].state, "downloading");
  EXPECT_EQ(during[1].state, "unchecked");
  EXPECT_EQ(row("bcn.csv").state, "current");
}

// A 503 leaves the error on the row; serving the body again and re-offering installs it and clears
// the error.
TEST_F(Files, AFailedDownloadIsTriedAgainAndItsErrorClearsOnSuccess) {
  auto offer = serve("bcn.csv", beacons(2600));
  http::fake::Answer broken;
  broken.status = 503;
  answerWith("/bcn.csv", broken);
  run([&](files& f) -> asio::awaitable<void> {
    co_await tell(f, offer);
    EXPECT_EQ(row("bcn.csv").error, "the server answered 503 Service Unavailable");
    serve("bcn.csv", beacons(2600));
    co_await tell(f, offer);
  });
  auto r = row("bcn.csv");
  EXPECT_EQ(r.state, "current");
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.note, "Updated: 2,506 to 2,600 lines");
}

// With use unset there is no parsing step, and tell's Wait is enough before the context ends.
TEST_F(Files, PlaceWithoutTheNodeManager) {
  // No install callback: downloads are placed in the data folder as they are.
  auto offer = serve("MASTER.SCP", lines(7, "Q2AA"));
  std::function<asio::awaitable<void>(base::Context)> body = [&](base::Context ctx) -> asio::awaitable<void> {
    auto c = config();
    c.use = nullptr;
    auto f = newFiles(ctx, c);
    co_await tell(*f, offer);
  };
  base::testing::RunWithContext(body, 0ms, 10s, "the manager did not finish", [&] { client.Stop(); });
  EXPECT_EQ(data.read("MASTER.SCP"), lines(7, "Q2AA"));
  EXPECT_EQ(row("MASTER.SCP").note, "Updated: 5 to 7 lines");
}

TEST(FilesDisk, WriteInto) {
  Folder dir;
  // Writing twice replaces the content and leaves no temporary file; a falsy error means success.
  ASSERT_FALSE(writeInto(dir.dir(), "Patt3Ch.lst", "one\n"));
  ASSERT_FALSE(writeInto(dir.dir(), "Patt3Ch.lst", "two\n"));
  EXPECT_EQ(dir.read("Patt3Ch.lst"), "two\n");
  EXPECT_EQ(dir.names(), std::vector<std::string>{"Patt3Ch.lst"});

  auto missing = dir.dir() / "nope";
  // Both failures are found before any temporary file is made.
  EXPECT_EQ(writeInto(missing, "x", "y").Text(), "stat " + missing.string() + ": no such file or directory");
  EXPECT_EQ(writeInto(dir.dir() / "Patt3Ch.lst", "x", "y").Text(),
            (dir.dir() / "Patt3Ch.lst").string() + " is not a folder");
}

// 1252 and 1253 sit either side of half of 2506. A refusal keeps our file and the temporary file;
// the accepted case renames it away, so only bcn.csv remains.
TEST(FilesDisk, PlaceRefusesAShrinkAndKeepsThePresentFile) {
  Folder dir;
  dir.write("bcn.csv", beacons(2506));
  struct {
    int lines;
    std::string err, note;
  } cases[] = {
      {1000, "not installed: 1,000 lines, ours has 2,506", ""},
      {1252, "not installed: 1,252 lines, ours has 2,506", ""},
      {1253, "", "Updated: 2,506 to 1,253 lines"},
  };
  for (const auto& c : cases) {
    // Rewrites the temporary file each time, since a refused place leaves it in place.
    dir.write(".bcn.csv-tmp", beacons(c.lines));
    got g{"bcn.csv", beacons(c.lines), dir.dir() / ".bcn.csv-tmp", "", {}, false};
    auto err = g.place(dir.dir());
    EXPECT_EQ(err.Text(), c.err);
    EXPECT_EQ(g.note, c.note);
    if (err) {
      EXPECT_TRUE(base::Is(err, ErrShrunk));
      EXPECT_EQ(dir.read("bcn.csv"), beacons(2506));
      EXPECT_EQ(g.tmp, dir.dir() / ".bcn.csv-tmp");
    } else {
      EXPECT_EQ(dir.read("bcn.csv"), beacons(c.lines));
      EXPECT_TRUE(g.tmp.empty());
    }
  }
  EXPECT_EQ(dir.names(), std::vector<std::string>{"bcn.csv"});
}

// "a\nb\nc" is 3 lines in 5 bytes, and its time is when the test wrote it. A missing file gives
// ErrNotExist; a folder of that name gives an error that is not ErrNotExist.
TEST(FilesDisk, OursReadsTheFactsOrTheError) {
  Folder dir;
  dir.write("MASTER.SCP", "a\nb\nc");
  auto [c, err] = ours(dir.dir(), "MASTER.SCP");
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(c.sum, base::MD5Hex("a\nb\nc"));
  EXPECT_EQ(c.lines, 3);
  EXPECT_EQ(c.size, 5);
  EXPECT_LT(std::chrono::abs(c.at - base::Now()), std::chrono::minutes(5));

  auto [none, nerr] = ours(dir.dir(), "bcn.csv");
  EXPECT_TRUE(base::Is(nerr, spot::ErrNotExist)) << nerr.Text();
  fs::create_directory(dir.dir() / "Patt3Ch.lst");
  auto [folder, ferr] = ours(dir.dir(), "Patt3Ch.lst");
  EXPECT_TRUE(ferr);
  EXPECT_FALSE(base::Is(ferr, spot::ErrNotExist));
}

}  // namespace
}  // namespace tallywick::app
