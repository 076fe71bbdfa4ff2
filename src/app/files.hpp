// The reference file manager: keeps bcn.csv, MASTER.SCP and Patt3Ch.lst in
// the data folder equal to the versions that the central server names in its
// ID replies, copies Patt3Ch.lst into CW Skimmer's reference folder, and shows
// the state of each file as a row on the page with a notice of what changed.
//
// A downloaded file never reaches the disk or a node unless it is complete,
// is exactly the file the server named (MD5), and has at least half the lines
// of the copy it replaces; it is written beside its target and renamed into
// place in one step, so a kill at any moment leaves the old or the new file.
//
// Threads: the tasks run on the network thread (the executor of the server
// context); reading, hashing and writing files run on a worker executor, so
// the network thread never waits on the disk. Every public operation may be
// called from any thread. One mutex guards the offers, errors, notes, folder
// and notice, and is never held across a download, a file copy or a hub call.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"
#include "base/log.hpp"
#include "base/task_group.hpp"
#include "base/timefmt.hpp"
#include "qev/records.hpp"
#include "web/records.hpp"

namespace tallywick::http {
class Client;
}

namespace tallywick::app {

namespace asio = boost::asio;

// The managed files, in the order of the page rows.
inline constexpr std::array<std::string_view, 3> fileNames = {"bcn.csv", "MASTER.SCP", "Patt3Ch.lst"};
inline constexpr std::string_view pattName = "Patt3Ch.lst";

// The time limit of one download, redirects included.
inline constexpr std::chrono::seconds getTimeout{60};
// The largest file accepted, in bytes (10 MB).
inline constexpr std::size_t maxFileSize = 10 << 20;

// Fixed errors, recognised with base::Is.
extern const base::Error ErrTooBig;    // "larger than 10 MB"
extern const base::Error ErrDigest;    // "not the file QEV named: its hash is different"
extern const base::Error ErrStopping;  // "the server is stopping"
extern const base::Error ErrShrunk;    // carried by "not installed: %s lines, ours has %s"
// The server named another version while this one downloaded; such a
// download is dropped quietly and fetched again, so this is never shown.
extern const base::Error errStale;     // "QEV has named another since"

// One finished download, as the install callback receives it.
struct got {
  std::string name;
  std::string b;              // the bytes downloaded
  std::filesystem::path tmp;  // the temporary file holding them beside the target; empty when none
  std::string note;           // for the page and the log: "Added: ..." or "Updated: ..."
  base::Error err;
  bool stale = false;

  // Installs the download as folder/name: refuses one with fewer than half
  // the lines of the present copy (the present file stays), else sets note
  // and renames tmp onto the target in one step (tmp is then empty). The
  // error is the refusal, the present copy's reading error or the rename's.
  base::Error place(const std::filesystem::path& folder);
};

// The facts of a file on disk.
struct copied {
  std::string sum;  // lower-case hexadecimal MD5 of the content
  std::int64_t lines = 0;
  std::int64_t size = 0;
  base::Time at{};  // modification time
};

// The facts of folder/name, or the error of reading it (carrying
// spot::ErrNotExist when the file is not there).
base::Result<copied> ours(const std::filesystem::path& folder, std::string_view name);

// The number of LF bytes, plus one when b is not empty and does not end in LF.
std::int64_t lineCount(std::string_view b);
// n with a comma every three digits from the right: 359676 gives "359,676".
std::string count(std::int64_t n);

// CW Skimmer's reference folder for the system ("windows", or
// platform::SystemText's "windows/amd64"; anything else is not Windows), the folder
// setting and the value of the APPDATA environment variable: only on Windows
// and when the setting is not "none" (letter case ignored); the setting when
// not empty, else Afreet\Reference in APPDATA when that is set. Empty: no
// copying into CW Skimmer's folder.
std::string skimmerFolder(std::string_view system, std::string_view setting, std::string_view appData);

// Writes bytes to folder/name through a temporary file in folder and a rename.
// The folder must exist (else the system's error) and be a folder ("%s is not
// a folder"); the temporary file is gone afterwards in every case.
base::Error writeInto(const std::filesystem::path& folder, std::string_view name, std::string_view bytes);

// Removes the temporary files that writing a managed file leaves in folder
// when the program is killed before its rename (".bcn.csv-" and 12 hex digits).
void sweep(const std::filesystem::path& folder);

// What copying Patt3Ch.lst into CW Skimmer's folder gave.
struct pattCopy {
  std::string text;  // the page's Skimmer text: "", "current", "updated ...", "not written: ..."
  bool made = false;
  base::Error err;
};
// Copies our Patt3Ch.lst (from dir) into folder when it is the version that
// offer names and the folder holds another; now gives the time of the text.
pattCopy copyPatt(const std::filesystem::path& dir, const std::filesystem::path& folder, const qev::File& offer,
                  base::Time now);

// The notice of updated files: "Reference files: A and B updated hh:mmZ", and
// ", restart Skimmer to use it" when restart.
struct notice {
  std::vector<std::string> names;  // in order of first update
  base::Time at{};
  bool restart = false;

  // "" when no name is listed.
  std::string text() const;
};

// Where the manager reports and what it uses.
struct FilesConfig {
  std::filesystem::path dir;   // the data folder
  std::string folder;          // CW Skimmer's reference folder, "" for none (skimmerFolder)
  base::Logger log;
  http::Client* client = nullptr;  // downloads; the redirect rule is http::SameHost()
  // The hub's SetFiles and SetNotice; called from any thread, one at a time each.
  std::function<void(std::vector<web::File>)> setFiles;
  std::function<void(std::string)> setNotice;
  // Installs finished downloads (the node manager's useFiles): sets err on
  // those it does not install. Called on the worker executor, never on the
  // network thread, one batch at a time. Empty: each download without error
  // is installed with place into dir, and nothing else.
  std::function<void(std::vector<got>&)> use;
  // Runs file reading, hashing and writing; empty: a thread of the manager's own.
  asio::any_io_executor work;
  base::Clock now = base::SystemClock();
  std::chrono::milliseconds timeout = getTimeout;  // one download; tests shorten it
};

class files {
 public:
  // The manager for the server context ctx (its executor is the network
  // thread's); clears what an earlier run left half-written and shows the
  // three rows at once. client must outlive it.
  files(base::Context ctx, FilesConfig cfg);
  // Destroy only after Wait has completed.
  ~files();
  files(const files&) = delete;
  files& operator=(const files&) = delete;

  // The offers of an accepted ID reply of any node: keeps the latest per
  // name, then copies to CW Skimmer's folder, updates the rows and starts
  // downloads as needed. Any thread.
  void told(std::vector<qev::File> offers);
  // A new CW Skimmer folder ("" for none). Any thread.
  void setFolder(std::string folder);
  // Clears the notice. Any thread.
  void dismiss();

  // Completes once no task of the manager runs (the node manager awaits it
  // at shutdown). Network thread.
  asio::awaitable<void> Wait();

  struct state;

 private:
  std::shared_ptr<state> s_;
};

// newFiles makes the manager (see files).
std::unique_ptr<files> newFiles(base::Context ctx, FilesConfig cfg);

}  // namespace tallywick::app
