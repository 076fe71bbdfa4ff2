// Any bytes as the archive's CSV text, fed in pieces of a size the input
// chooses: the reader must answer without crashing or growing past its
// record limit, and row must answer for every record. The same text read in
// one piece must give the same records and the same error.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "bust/csv.hpp"
#include "bust/internal.hpp"

namespace {

using namespace tallywick::bust;

const internal::DayKey day = internal::DayKey::Of(tallywick::base::Time(std::chrono::hours(24 * 20436)));

std::string read(std::string_view data, std::size_t piece) {
  CSV csv(4096);
  std::string out;
  Spot s;
  auto emit = [&](CSV::Record r) -> tallywick::base::Error {
    for (auto f : r) out.append(f).push_back('\x1f');
    out.push_back('\x1e');
    if (internal::rowInto(r, day, s)) {
      char khz[sizeof s.khz];
      std::memcpy(khz, &s.khz, sizeof khz);
      out.append(s.spotter).append(s.call).append(khz, sizeof khz);
    }
    return {};
  };
  tallywick::base::Error err;
  for (std::size_t at = 0; at < data.size() && !err; at += piece) err = csv.Feed(data.substr(at, piece), emit);
  if (!err) err = csv.Finish(emit);
  return out + "|" + err.Text();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  std::size_t piece = 1 + data[0] % 64;
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (read(text, piece) != read(text, text.size() + 1)) std::abort();
  return 0;
}
