// Test helpers: archives made on the spot. Test-only.
#pragma once

#include <zip.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace tallywick::bust::testing {

struct Member {
  std::string name;
  std::string data;
};

// Writes a zip holding the members, deflated.
inline void WriteZip(const std::filesystem::path& path, const std::vector<Member>& members) {
  int code = 0;
  zip_t* z = zip_open(path.string().c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  ASSERT_NE(z, nullptr) << code;
  for (const auto& m : members) {
    // libzip copies nothing: the data must live until zip_close.
    zip_source_t* src = zip_source_buffer(z, m.data.data(), m.data.size(), 0);
    ASSERT_NE(src, nullptr);
    zip_int64_t i = zip_file_add(z, m.name.c_str(), src, ZIP_FL_ENC_UTF_8);
    ASSERT_GE(i, 0);
    zip_set_file_compression(z, static_cast<zip_uint64_t>(i), ZIP_CM_DEFLATE, 0);
  }
  ASSERT_EQ(zip_close(z), 0) << zip_strerror(z);
}

inline std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Rewrites the unpacked size that a one-member zip declares, in the local
// header and in the central directory alike.
inline void Declare(const std::filesystem::path& path, std::uint32_t size) {
  std::string z = ReadFile(path);
  auto put = [&](std::size_t at) {
    for (int i = 0; i < 4; ++i) z[at + i] = static_cast<char>((size >> (8 * i)) & 0xFF);
  };
  ASSERT_EQ(z.compare(0, 4, "PK\x03\x04"), 0);
  put(22);
  auto cd = z.find("PK\x01\x02");
  ASSERT_NE(cd, std::string::npos);
  put(cd + 24);
  WriteFile(path, z);
}

// A fresh folder under the system's temporary folder, removed at the end.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "bust-XXXXXX").string();
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) std::abort();
    path_ = buf.data();
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& Path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

}  // namespace tallywick::bust::testing
