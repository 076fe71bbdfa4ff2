// Any bytes as a settings file: decode must give an error or a File, never
// crash, and the reader's pieces must agree with each other.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "config/decode.hpp"
#include "config/json.hpp"

using namespace tallywick;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  config::File f;
  bool given = false;
  (void)config::decode(text, f, &given);
  config::Node n;
  (void)config::decode(text, n);

  // A value the reader accepts lays out again as a value it accepts, with
  // the same layout a second time.
  auto [raw, err] = config::json::One(text);
  if (!err) {
    std::string once = config::json::Indent(raw);
    auto [again, err2] = config::json::One(once);
    if (err2 || config::json::Indent(again) != once) __builtin_trap();
  }
  return 0;
}
