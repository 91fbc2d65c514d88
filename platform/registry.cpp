#include "platform/registry.h"

#include <sstream>

#include "platform/file_io.h"
#include "platform/paths.h"

namespace platform {
namespace {

constexpr std::size_t kMaxRegistryBytes = 1 << 20;

std::string trimmed(const std::string& s) {
  const auto first = s.find_first_not_of(" \t\r");
  if (first == std::string::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t\r") - first + 1);
}

}  // namespace

std::string registry_file() { return root() + "/registry.ini"; }

std::optional<std::string> registry_value(const std::string& key_path, const std::string& name) {
  // Read as every stored file is: a FIFO or a device in its place reads as
  // no file, and a registry is a few lines, never megabytes.
  const auto bytes = read_file(registry_file(), kMaxRegistryBytes);
  if (!bytes) return std::nullopt;
  std::istringstream in(std::string(bytes->begin(), bytes->end()));
  bool in_key = false;
  for (std::string line; std::getline(in, line);) {
    line = trimmed(line);
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    if (line.front() == '[' && line.back() == ']') {
      in_key = same_name(trimmed(line.substr(1, line.size() - 2)), key_path);
      continue;
    }
    const auto eq = line.find('=');
    if (in_key && eq != std::string::npos && same_name(trimmed(line.substr(0, eq)), name))
      return trimmed(line.substr(eq + 1));
  }
  return std::nullopt;
}

}  // namespace platform
