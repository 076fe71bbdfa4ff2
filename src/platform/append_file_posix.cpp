/*
 * Carries out AppendFile on POSIX with a plain file descriptor stored in the handle. Open opens
 * with O_APPEND, O_CREAT and O_CLOEXEC and retries when interrupted. Write loops until every byte
 * is written, and Size asks fstat. Every error names the operation and path, followed by the
 * system's text in lower case.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/append_file.hpp"

namespace tallywick::platform {

namespace {

// The system's text in the log's lower-case style: "permission denied".
std::string systemText(int code) {
  std::string text = std::generic_category().message(code);
  // Lowers the first letter only when the second is not also upper case, so "Permission denied"
  // becomes "permission denied" while a word in capitals keeps its case.
  if (text.size() > 1 && text[0] >= 'A' && text[0] <= 'Z' && !(text[1] >= 'A' && text[1] <= 'Z')) {
    text[0] = char(text[0] - 'A' + 'a');
  }
  return text;
}

}  // namespace

base::Result<std::unique_ptr<AppendFile>> AppendFile::Open(const std::string& path, Access access) {
  // The mode only matters when open creates the file, and the process umask can narrow it further.
  mode_t mode = access == Access::OwnerOnly ? 0600 : 0644;
  int fd;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return {nullptr, base::Errorf("open {}: {}", path, systemText(errno))};
  return {std::unique_ptr<AppendFile>(new AppendFile(path, fd)), base::Error()};
}

AppendFile::~AppendFile() { ::close(static_cast<int>(handle_)); }

base::Result<std::size_t> AppendFile::Write(std::string_view data) {
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(static_cast<int>(handle_), data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // The error carries done, so the caller learns how much was appended before the failure.
      return {done, base::Errorf("write {}: {}", path_, systemText(errno))};
    }
    // A write of zero bytes is reported as EIO; without this the loop could spin forever.
    if (n == 0) return {done, base::Errorf("write {}: {}", path_, systemText(EIO))};
    done += static_cast<std::size_t>(n);
  }
  return {done, base::Error()};
}

base::Result<std::int64_t> AppendFile::Size() const {
  struct stat st {};
  if (::fstat(static_cast<int>(handle_), &st) != 0) return {0, base::Errorf("stat {}: {}", path_, systemText(errno))};
  return {static_cast<std::int64_t>(st.st_size), base::Error()};
}

}  // namespace tallywick::platform
