/*
 * Replaces a file in one step through an injectable Disk. replace asks the Disk for a new
 * temporary file in the target's directory, then writes the bytes, syncs and closes it, and
 * renames it over the target. If any step fails, the temporary file is removed and the error is
 * returned. systemDisk carries out each step with POSIX calls. reason turns errno text into the
 * lower-case form the messages use.
 */
#include "config/replace.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

namespace tallywick::config {

namespace {

// Lowers only a leading capital that is not followed by another capital, so a sentence-like text
// starts in lower case while a leading acronym stays as it is.
std::string reason(int errnum) {
  std::string s = std::strerror(errnum);
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z' && !(s.size() > 1 && s[1] >= 'A' && s[1] <= 'Z'))
    s[0] = static_cast<char>(s[0] - 'A' + 'a');
  return s;
}

class systemDisk final : public Disk {
 public:
  base::Result<int> Create(const std::string& dir, std::string& path) override {
    // The six X's come right before the four-character ".new" suffix, which is why mkostemps is
    // given 4.
    std::string name = (std::filesystem::path(dir) / "settings-XXXXXX.new").string();
    // mkostemps rewrites the X's in place, so it needs a writable, NUL-terminated buffer rather
    // than the string's own storage.
    std::vector<char> tmpl(name.begin(), name.end());
    tmpl.push_back('\0');
    // mkostemps makes the file with mode 0600 and O_EXCL, the X's random.
    int fd = ::mkostemps(tmpl.data(), 4, O_CLOEXEC);
    // The message names the template, X's included, because no file name was chosen.
    if (fd < 0) return {-1, base::Errorf("create {}: {}", name, reason(errno))};
    path.assign(tmpl.data());
    return {fd, {}};
  }

  base::Error Write(int fd, std::string_view bytes) override {
    while (!bytes.empty()) {
      // write may store fewer bytes than asked, so the loop drops what was written and retries;
      // EINTR is retried without counting as a failure.
      ssize_t n = ::write(fd, bytes.data(), bytes.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return base::Errorf("write: {}", reason(errno));
      }
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
  }

  base::Error Sync(int fd) override {
    if (::fsync(fd) != 0) return base::Errorf("sync: {}", reason(errno));
    return {};
  }

  base::Error Close(int fd) override {
    if (::close(fd) != 0) return base::Errorf("close: {}", reason(errno));
    return {};
  }

  base::Error Rename(const std::string& from, const std::string& to) override {
    if (::rename(from.c_str(), to.c_str()) != 0) return base::Errorf("rename {} {}: {}", from, to, reason(errno));
    // Make the new name itself durable; a failure here leaves a complete
    // file under one of the two names, so it is not worth an error.
    auto dir = std::filesystem::path(to).parent_path();
    // A bare file name has an empty parent, so the current directory is synced instead.
    int dfd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
      ::fsync(dfd);
      ::close(dfd);
    }
    return {};
  }

  base::Error Remove(const std::string& path) override {
    // ENOENT counts as success, so removing a file that is already gone does not fail.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return base::Errorf("remove {}: {}", path, reason(errno));
    return {};
  }
};

}  // namespace

Disk& SystemDisk() {
  // Constructed once on first call and shared by every caller.
  static systemDisk disk;  // stateless
  return disk;
}

base::Error replace(const std::string& path, std::string_view bytes, Disk& disk) {
  auto parent = std::filesystem::path(path).parent_path();
  // For "a.config.json" the parent is empty, so the temporary file goes in ".".
  std::string dir = parent.empty() ? std::string(".") : parent.string();
  std::string tmp;
  auto [fd, err] = disk.Create(dir, tmp);
  if (err) return err;
  std::vector<base::Error> errs;
  // Sync runs only after a good write, but Close always runs so the descriptor is released even
  // when writing failed.
  errs.push_back(base::Wrap(tmp, disk.Write(fd, bytes)));
  if (errs.back().Ok()) errs.push_back(base::Wrap(tmp, disk.Sync(fd)));
  errs.push_back(base::Wrap(tmp, disk.Close(fd)));
  if (auto failed = base::Join(errs)) {
    // Remove's own error is dropped so the step failure is what the caller sees.
    disk.Remove(tmp);
    return failed;
  }
  if (auto rerr = disk.Rename(tmp, path)) {
    // The target has not been touched, so removing the temporary file restores the state from
    // before the call.
    disk.Remove(tmp);
    return rerr;
  }
  return {};
}

}  // namespace tallywick::config
