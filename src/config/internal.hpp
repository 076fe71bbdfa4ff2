// The config module's inner steps, shared by its files and its tests.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "config/config.hpp"
#include "config/object.hpp"
#include "config/replace.hpp"

namespace tallywick::config {

// What loading hands to the settings editor.
struct source {
  std::string name;                // path of the own file; empty when there is none
  std::optional<std::string> own;  // the own file's bytes as read
  std::string def;                 // config.json's bytes, or the built-in text
};

struct loaded {
  File file;
  source src;
};

// Reading and layering, without checks.
base::Result<loaded> load(const std::string& dataDir);
// Reads path and decodes it into into; decoding errors come behind the path.
base::Result<std::string> read(const std::string& path, File& into, bool* nodesGiven = nullptr);

// Defaults, server-wide checks, node checks and duplicate checks; changes f.
base::Error check(File& f);
base::Error check(LocalTelnet& lt);
base::Error checkLog(std::string& log);
void check(config::Node& n);
void checkPorts(File& f);

bool isSpotterID(std::string_view id);
// A spotter ID as part of a file name: every "/" and "\" becomes "_".
std::string fileName(std::string_view spotterID);

// The position of the node that the change names.
base::Result<int> find(const File& f, const Change& c);

// The own file as an object, and the node list that load used.
struct rawView {
  object file;
  std::vector<object> nodes;
};
base::Result<rawView> raw(const source& src);

// Applying a change to the raw objects.
struct putResult {
  std::vector<std::string> faults;
  base::Error err;
};
putResult put(const Form& form, object& node, const config::Node& was);
base::Result<LocalTelnet> put(const Global& g, object& file, const LocalTelnet& stored);
base::Error put(const Filters& now, object& file, const Filters& stored);
base::Error putLog(object& file, const std::string& now, const std::string& stored);
base::Error putFolder(object& file, const std::string& now, const std::string& stored);
base::Error putNetwork(object& file, bool now, std::optional<bool> stored);

// Save with the file operations given.
base::Result<config::Node> save(const std::string& dataDir, const Change& change, Disk& disk);

// The shortest plain decimal text of v: 1 gives "1", 1e-7 "0.0000001".
std::string plainDecimal(double v);

}  // namespace tallywick::config
