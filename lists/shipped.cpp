#include "lists/shipped.hpp"

#include <array>
#include <cerrno>
#include <fstream>

#include "base/text.hpp"

namespace tallywick::lists {

// From the sources that embed.cmake generates at build time.
extern const unsigned char kMasterSCP[];
extern const std::size_t kMasterSCP_size;
extern const unsigned char kPatt3Ch[];
extern const std::size_t kPatt3Ch_size;
extern const unsigned char kBeacons[];
extern const std::size_t kBeacons_size;

namespace {

namespace fs = std::filesystem;

std::string_view bytes(const unsigned char* p, std::size_t n) { return {reinterpret_cast<const char*>(p), n}; }

const std::array<ShippedFile, 3>& files() {
  static const std::array<ShippedFile, 3> all = {{
      {"MASTER.SCP", bytes(kMasterSCP, kMasterSCP_size)},
      {"Patt3Ch.lst", bytes(kPatt3Ch, kPatt3Ch_size)},
      {"bcn.csv", bytes(kBeacons, kBeacons_size)},
  }};
  return all;
}

base::Error failed(std::string_view what, const fs::path& p, std::string_view why) {
  return base::Errorf("{} {}: {}", what, p.string(), why);
}

base::Error write(const fs::path& folder, const ShippedFile& f) {
  fs::path target = folder / fs::path(std::string(f.name));
  fs::path tmp = folder / fs::path(std::string(f.name) + ".new");
  std::error_code ec;
  // A stale name.new from an interrupted start goes first, also when it is a
  // link or read-only, so nothing but a fresh file receives the bytes.
  fs::remove(tmp, ec);
  if (ec) return failed("remove", tmp, base::ToLower(ec.message()));
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) return failed("create", tmp, base::ToLower(std::error_code(errno, std::generic_category()).message()));
    out.write(f.bytes.data(), static_cast<std::streamsize>(f.bytes.size()));
    out.close();
    if (!out) {
      fs::remove(tmp, ec);
      return failed("write", tmp, "write failed");
    }
  }
  using fs::perms;
  fs::permissions(tmp, perms::owner_read | perms::owner_write | perms::group_read | perms::others_read,
                  fs::perm_options::replace, ec);
  if (ec) {
    fs::remove(tmp, ec);
    return failed("chmod", tmp, base::ToLower(ec.message()));
  }
  fs::rename(tmp, target, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(tmp, ignored);
    return failed("rename", tmp, base::ToLower(ec.message()));
  }
  return {};
}

}  // namespace

std::span<const ShippedFile> Shipped() { return files(); }

std::pair<std::string_view, bool> ShippedBytes(std::string_view name) {
  for (const auto& f : files())
    if (f.name == name) return {f.bytes, true};
  return {{}, false};
}

base::Error Lists(const fs::path& folder) {
  for (const auto& f : files()) {
    std::error_code ec;
    // The name itself, not what a link there points to; a lookup that fails
    // for any reason but absence counts as a file that is there.
    auto st = fs::symlink_status(folder / fs::path(std::string(f.name)), ec);
    if (st.type() != fs::file_type::not_found) continue;
    if (auto err = write(folder, f)) return err;
  }
  return {};
}

}  // namespace tallywick::lists
