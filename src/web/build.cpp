/*
 * Formats the build identity from the generated revision and modified flag.
 */
#include "web/build.hpp"

#include "web/build_info.hpp"

namespace tallywick::web {

std::string buildText(std::string_view revision, bool modified) {
  // A revision of 7 or more characters keeps its first 7: "abc1234ef" gives "abc1234", or
  // "abc1234+" when modified.
  std::string out = revision.size() <= 6 ? std::string("unknown") : std::string(revision.substr(0, 7));
  if (modified) out += "+";
  return out;
}

std::string Build() { return buildText(buildinfo::kRevision, buildinfo::kModified); }

}  // namespace tallywick::web
