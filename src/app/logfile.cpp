#include "app/logfile.hpp"

#include <cstdio>
#include <filesystem>
#include <system_error>

namespace tallywick::app {

const base::Error ErrClosed = base::Error::Sentinel("file already closed");

namespace fs = std::filesystem;

std::string LogFile::path() const { return (fs::path(dir_) / kLogName).string(); }
std::string LogFile::oldPath() const { return (fs::path(dir_) / kOldLogName).string(); }

base::Error LogFile::open() {
  std::lock_guard lock(mu_);
  closed_ = false;
  return reopen();
}

base::Error LogFile::reopen() {
  auto [f, err] = platform::AppendFile::Open(path(), platform::AppendFile::Access::OwnerOnly);
  if (err) return err;
  auto [size, serr] = f->Size();
  size_ = serr ? 0 : size;
  f_ = std::move(f);
  return base::Error();
}

base::Error LogFile::rotate() {
  f_.reset();
  std::error_code renamed;
  fs::rename(path(), oldPath(), renamed);
  // When the new file cannot be opened, the next write tries again (without
  // moving anything aside) rather than the log staying shut for good.
  if (auto err = reopen()) return err;
  // A failed rename leaves the same file in use: count from nothing so that
  // it is not moved aside again at every write.
  if (renamed) size_ = 0;
  return base::Error();
}

base::Result<std::size_t> LogFile::Write(std::string_view data) {
  std::lock_guard lock(mu_);
  if (closed_) return {0, ErrClosed};
  const auto len = static_cast<std::int64_t>(data.size());
  if (!f_) {
    if (auto err = reopen()) return {0, err};
  } else if (size_ > 0 && size_ + len > max_) {
    if (auto err = rotate()) return {0, err};
  }
  auto [n, err] = f_->Write(data);
  size_ += static_cast<std::int64_t>(n);
  return {n, err};
}

void LogFile::Close() {
  std::lock_guard lock(mu_);
  f_.reset();
  closed_ = true;
}

base::Result<std::size_t> Both::Write(std::string_view data) const {
  std::vector<base::Error> errs;
  for (const auto& w : writers_) {
    if (auto err = w(data)) errs.push_back(err);
  }
  return {data.size(), base::Join(errs)};
}

Writer fileWriter(std::shared_ptr<LogFile> f) {
  return [f = std::move(f)](std::string_view data) { return f->Write(data).second; };
}

Writer stderrWriter() {
  return [](std::string_view data) {
    if (std::fwrite(data.data(), 1, data.size(), stderr) != data.size() || std::fflush(stderr) != 0) {
      return base::Error("write standard error: the console did not take it");
    }
    return base::Error();
  };
}

base::Result<std::shared_ptr<LogFile>> openLog(const std::string& dir) {
  auto f = std::make_shared<LogFile>(dir, kLogLimit);
  if (auto err = f->open()) return {nullptr, err};
  return {f, base::Error()};
}

base::Logger newLogger(Both out, std::shared_ptr<base::LevelVar> level, base::Clock clock) {
  // One record at a time through both writers, so that the file and the
  // console show the records in the same order.
  struct Shared {
    explicit Shared(Both b) : out(std::move(b)) {}
    std::mutex mu;
    Both out;
  };
  auto s = std::make_shared<Shared>(std::move(out));
  return base::Logger(
      [s](std::string_view line) {
        std::lock_guard lock(s->mu);
        (void)s->out.Write(line);
      },
      std::move(level), std::move(clock));
}

base::Logger newLogger(std::shared_ptr<LogFile> f, std::shared_ptr<base::LevelVar> level) {
  return newLogger(Both({fileWriter(std::move(f)), stderrWriter()}), std::move(level));
}

void setLogLevel(base::LevelVar& level, std::string_view setting) {
  level.Set(setting == "debug" ? base::Level::Debug : base::Level::Info);
}

}  // namespace tallywick::app
