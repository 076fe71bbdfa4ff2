/*
 * Names the build's target system and processor from compiler macros, chosen at compile time. An
 * unrecognized half reads "unknown", as in "linux/unknown".
 */
#include "platform/system.hpp"

namespace tallywick::platform {

std::string SystemText() {
#if defined(_WIN32)
  std::string os = "windows";
#elif defined(__APPLE__)
  std::string os = "darwin";
#elif defined(__linux__)
  std::string os = "linux";
#elif defined(__FreeBSD__)
  std::string os = "freebsd";
#else
  std::string os = "unknown";
#endif
#if defined(__x86_64__) || defined(_M_X64)
  const char* arch = "amd64";
#elif defined(__aarch64__) || defined(_M_ARM64)
  const char* arch = "arm64";
#elif defined(__i386__) || defined(_M_IX86)
  const char* arch = "386";
#elif defined(__arm__) || defined(_M_ARM)
  const char* arch = "arm";
#else
  const char* arch = "unknown";
#endif
  return os + "/" + arch;
}

}  // namespace tallywick::platform
