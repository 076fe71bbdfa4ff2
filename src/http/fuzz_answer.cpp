// Feeds the fuzzer's bytes to the answer reader as a server's answer, in
// pieces of the sizes the first bytes pick, the way the client feeds it from
// the socket, and ends with the connection's end.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "http/answer.hpp"

using tallywick::http::internal::Answer;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  bool head = data[0] & 1;
  bool cut = data[0] & 2;
  bool sinking = data[0] & 4;
  std::size_t limit = static_cast<std::size_t>(data[1]) * 64;
  std::size_t step = 1 + (data[0] >> 3) * 97;
  data += 2;
  size -= 2;

  std::size_t sunk = 0;
  tallywick::http::BodySink sink = [&](std::string_view piece) {
    sunk += piece.size();
    if (sunk > limit) __builtin_trap();  // the limit holds for the sink too
    return tallywick::base::Error();
  };
  Answer a(head, limit, cut, sinking ? &sink : nullptr);
  auto s = Answer::Step::more;
  std::size_t at = 0;
  while (s == Answer::Step::more && at < size) {
    auto [room, n] = a.Room();
    std::size_t take = std::min({n, step, size - at});
    if (take > 0) std::memcpy(room, data + at, take);
    at += take;
    s = a.Took(take);
  }
  if (s == Answer::Step::more) s = a.Ended();
  if (s == Answer::Step::done && a.Got().body.size() > limit) __builtin_trap();
  return 0;
}
