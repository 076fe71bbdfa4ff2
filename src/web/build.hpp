// The build's identity as the page and the log show it.
#pragma once

#include <string>
#include <string_view>

namespace tallywick::web {

// The version-control revision the program was built from, cut to 7
// characters, with "+" when the sources had changes not committed; "unknown"
// when the build carries no revision.
std::string Build();
// The same from a revision and a modified flag: "unknown" stands for a
// revision of 6 characters or fewer.
std::string buildText(std::string_view revision, bool modified);

}  // namespace tallywick::web
