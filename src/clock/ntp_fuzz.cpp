// Any bytes as an NTP answer: an error or a time, never a crash.
#include <cstddef>
#include <cstdint>
#include <span>

#include "clock/ntp.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tallywick::clock;
  auto [t, err] = ReadAnswer(std::span<const std::uint8_t>(data, size));
  if (!err) {
    // Accepted answers passed every check.
    if (size < kPacketSize || (data[0] & 7) != 4 || data[0] >= 192 || data[1] < 1 || data[1] > 15) __builtin_trap();
    auto d = Offset(t, t, t);
    if (d.count() != 0) __builtin_trap();
    (void)RoundMS(t.time_since_epoch());
  } else if (!tallywick::base::Is(err, ErrNotNTP)) {
    __builtin_trap();
  }
  return 0;
}
