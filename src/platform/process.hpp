// Starting programs that live on their own: a browser window, a background
// copy of this program.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/error.hpp"

namespace tallywick::platform {

// Starts the program at path with args, detached: in a session and process
// group of its own (a console's interrupt does not reach it), its standard
// streams on the null device, no other open file of this program inherited,
// every signal at its default. A thread of its own waits for its end, so that
// no finished child is left behind, and then calls ended (when given) with its
// exit error: none for exit code 0, else "exit status 3", "signal: killed".
// Returns the process ID. Error: "fork/exec <path>: <the system's text>".
base::Result<int> StartDetached(const std::string& path, const std::vector<std::string>& args,
                                std::function<void(base::Error)> ended = {});

// The path of this program's own executable file.
base::Result<std::string> Executable();

// True when path names a regular file that this user may run.
bool IsExecutable(const std::string& path);

// The first file called name in the folders of a search path (as in the PATH
// variable: folders separated by ':' here, ';' on Windows) that IsExecutable.
// Relative folders are skipped, so that the working directory never decides
// what runs. "" when there is none.
std::string LookPath(const std::string& name, const std::string& searchPath);

}  // namespace tallywick::platform
