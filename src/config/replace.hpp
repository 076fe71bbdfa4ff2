// Replacing a settings file in one step: a temporary file beside it is
// written, flushed to the disk and renamed over it, so that the old file
// stays whole until the new one is complete.
#pragma once

#include <string>
#include <string_view>

#include "base/error.hpp"

namespace tallywick::config {

// The file operations a replacement needs; tests put failures in any step.
class Disk {
 public:
  virtual ~Disk() = default;
  // A new empty file in dir named "settings-" + a random text + ".new",
  // readable and writable by its owner only, open for writing: its handle
  // and its path.
  virtual base::Result<int> Create(const std::string& dir, std::string& path) = 0;
  virtual base::Error Write(int fd, std::string_view bytes) = 0;
  // Flushes the file's bytes to the disk.
  virtual base::Error Sync(int fd) = 0;
  virtual base::Error Close(int fd) = 0;
  // Puts from in to's place in one step.
  virtual base::Error Rename(const std::string& from, const std::string& to) = 0;
  virtual base::Error Remove(const std::string& path) = 0;
};

// The computer's own file system (POSIX calls).
Disk& SystemDisk();

// Replaces the file at path with bytes. On any failure the old file is left
// whole and no temporary file is left behind.
base::Error replace(const std::string& path, std::string_view bytes, Disk& disk = SystemDisk());

}  // namespace tallywick::config
