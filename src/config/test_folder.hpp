// A fresh data folder per test, removed afterwards.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace tallywick::config::testing {

class Folder {
 public:
  // The name joins the suite, test and a random number, so repeated or parallel tests get separate
  // folders; any leftover of that name is removed first.
  Folder() {
    auto base = std::filesystem::temp_directory_path();
    // This is null outside a running test, which is when the "x" and "y" placeholders are used.
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string("tw-config-") + (info ? info->test_suite_name() : "x") + "-" +
                       (info ? info->name() : "y") + "-" + std::to_string(std::random_device{}());
    // Parameterized test names contain slashes, which would otherwise create nested paths.
    for (char& c : name)
      if (c == '/') c = '_';
    dir_ = base / name;
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  ~Folder() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(dir_, ec);
  }
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;

  std::string dir() const { return dir_.string(); }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  void write(const std::string& name, const std::string& bytes) const {
    // Truncates, so each write replaces the whole file.
    std::ofstream out(dir_ / name, std::ios::binary | std::ios::trunc);
    out << bytes;
  }
  std::string readFile(const std::string& name) const {
    std::ifstream in(dir_ / name, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  bool exists(const std::string& name) const { return std::filesystem::exists(dir_ / name); }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir_)) out.push_back(e.path().filename().string());
    // Sorted because directory iteration order is unspecified.
    std::sort(out.begin(), out.end());
    return out;
  }

 private:
  std::filesystem::path dir_;
};

}  // namespace tallywick::config::testing
