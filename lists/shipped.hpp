// The reference lists shipped inside the program, and writing out the ones
// that are missing from the data folder.
#pragma once

#include <filesystem>
#include <span>
#include <string_view>
#include <utility>

#include "base/error.hpp"

namespace tallywick::lists {

struct ShippedFile {
  std::string_view name;
  std::string_view bytes;
};

// The shipped lists in byte order of their names: MASTER.SCP, Patt3Ch.lst, bcn.csv.
std::span<const ShippedFile> Shipped();
// The shipped bytes of one list, and whether there is such a list.
std::pair<std::string_view, bool> ShippedBytes(std::string_view name);

// Writes each shipped list that folder lacks (through name.new and a rename),
// in byte order of names. A file that exists, whatever it holds, is left
// alone; so is one whose lookup fails. The first error is returned at once.
base::Error Lists(const std::filesystem::path& folder);

}  // namespace tallywick::lists
