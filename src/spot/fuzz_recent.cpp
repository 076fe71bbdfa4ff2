// Any bytes as a recent-sightings file: SetRecent must answer without
// crashing; what it accepts must come back unchanged through Recent and
// SetRecent again, and what it refuses must leave no sightings.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "spot/path.hpp"

using tallywick::spot::Path;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Path p;
  auto err = p.SetRecent(std::string_view(reinterpret_cast<const char*>(data), size));
  auto [first, ferr] = p.Recent();
  if (ferr) std::abort();
  if (err) {
    if (p.Count() != 0 || first != "null") std::abort();
    return 0;
  }
  Path q;
  if (q.SetRecent(first)) std::abort();
  auto [second, serr] = q.Recent();
  if (serr || second != first || q.Count() != p.Count()) std::abort();
  return 0;
}
