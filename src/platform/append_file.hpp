// A file opened for appending, for logs: created when missing with the
// permissions asked for (where the system has such permissions), never
// inherited by programs that this one starts, and written whole or not at all
// as far as the system allows.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace tallywick::platform {

class AppendFile {
 public:
  // Who may read the file when it is created: the owner alone (0600) or
  // everyone (0644). An existing file keeps its permissions.
  enum class Access { OwnerOnly, Everyone };

  // Errors carry the system's text: "open /x/tallywick7.log: permission denied".
  static base::Result<std::unique_ptr<AppendFile>> Open(const std::string& path, Access access);

  ~AppendFile();
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;

  // Appends data; the count is what reached the file, also on error.
  base::Result<std::size_t> Write(std::string_view data);
  // The file's size now; an error when the system cannot tell.
  base::Result<std::int64_t> Size() const;
  const std::string& Path() const { return path_; }

 private:
  AppendFile(std::string path, std::intptr_t handle) : path_(std::move(path)), handle_(handle) {}
  std::string path_;
  std::intptr_t handle_;  // the system's handle
};

}  // namespace tallywick::platform
