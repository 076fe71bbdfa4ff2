// The page's files, built into the program from src/web/page.
#pragma once

#include <span>
#include <string_view>

namespace tallywick::web {

struct PageFile {
  std::string_view name;   // the file name, "index.html"
  std::string_view bytes;
};

// Every page file, sorted by name.
std::span<const PageFile> pageFiles();
// The file served for a request path ("/" is "index.html"), or none.
const PageFile* pageFile(std::string_view path);
// The Content-Type for a file name by its extension.
std::string_view contentType(std::string_view name);

}  // namespace tallywick::web
