// The diagnostics report: a plain-text summary of the whole server that the
// page asks for and the log keeps, with every password and the join code
// replaced by "[hidden]" before it leaves the program.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/log.hpp"
#include "base/timefmt.hpp"
#include "node/records.hpp"
#include "web/records.hpp"

namespace tallywick::app {

// When the process started; fixed when the program initialises.
base::Time started();

// The time from started to now, to the nearest minute: "42 m", "3 h 5 m".
std::string since(base::Time started, base::Time now);

// One input of a node as the report shows it.
std::string input(const node::InputStatus& in);

// The report, for the page port, the system ("linux/amd64"), the time now, the
// process's start, the recent problems (lastProblems) and the hub's snapshot.
// Every line ends with a line feed.
std::string report(int port, std::string_view system, base::Time now, base::Time started,
                   const std::vector<std::string>& problems, const web::Snapshot& snap);

// text with every occurrence of a secret (in any letter case, also in its
// quoted and escaped form) replaced by "[hidden]"; a secret shorter than three
// bytes only where it stands as a whole word.
std::string hide(std::string_view text, const std::vector<std::string>& secrets);

// What the report must not show, read afresh from the data folder: the
// password of every telnet input of every node (none when the configuration
// does not read), then the join code as written and without its dashes.
std::vector<std::string> secrets(const std::string& dataDir);

// The whole of the page's diagnostics request: the report with the log's last
// problems and the data folder's secrets hidden, also written to log as
// "diagnostics report, as shown in the page" and one "diagnostics: " record
// per line. Never fails.
std::string diagnostics(const web::Snapshot& snap, const std::string& dataDir, int port, base::Time now,
                        const base::Logger& log);

}  // namespace tallywick::app
