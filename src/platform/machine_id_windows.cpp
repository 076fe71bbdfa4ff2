// The machine ID on Windows: the value MachineGuid under
// HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Cryptography, read in the 64-bit view
// of the registry so that a 32-bit build sees the same value.
#ifdef _WIN32

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <algorithm>
#include <string>

#include "platform/machine_id.hpp"

namespace tallywick::platform {

namespace {

// The system's text for a Windows error code, without its trailing line break.
std::string systemText(LSTATUS code) {
  char* buf = nullptr;
  DWORD n = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, DWORD(code), 0, reinterpret_cast<LPSTR>(&buf), 0, nullptr);
  std::string text = n && buf ? std::string(buf, n) : "Windows error " + std::to_string(code);
  if (buf) LocalFree(buf);
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// UTF-16 code units up to the first NUL, as UTF-8.
std::string utf8(const wchar_t* w, std::size_t units) {
  std::size_t len = 0;
  while (len < units && w[len] != 0) ++len;
  if (len == 0) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, w, int(len), nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string out(std::size_t(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w, int(len), out.data(), n, nullptr, nullptr);
  return out;
}

}  // namespace

std::vector<std::string> MachineIDFiles() { return {}; }

base::Result<std::string> MachineID() {
  HKEY key = nullptr;
  LSTATUS st = RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Cryptography", 0,
                             KEY_READ | KEY_WOW64_64KEY, &key);
  if (st != ERROR_SUCCESS) return {std::string(), base::Error(systemText(st))};

  wchar_t buf[kMachineIDLimit / sizeof(wchar_t)] = {};
  DWORD size = sizeof(buf);
  // The value's type plays no part: whatever it holds is read as UTF-16.
  st = RegQueryValueExW(key, L"MachineGuid", nullptr, nullptr, reinterpret_cast<LPBYTE>(buf), &size);
  RegCloseKey(key);
  if (st != ERROR_SUCCESS) return {std::string(), base::Error(systemText(st))};
  return {utf8(buf, std::min<std::size_t>(size / sizeof(wchar_t), kMachineIDLimit / sizeof(wchar_t))),
          base::Error()};
}

}  // namespace tallywick::platform

#endif  // _WIN32
