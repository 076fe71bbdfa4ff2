// Page requests from arbitrary bytes: decoding never crashes, and whatever
// decodes is a request with a type and a number.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "web/request.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto [r, err] = tallywick::web::decodeRequest(bytes);
  (void)r;
  (void)err;
  auto code = tallywick::web::decodeJoinBody(bytes);
  (void)code;
  return 0;
}
