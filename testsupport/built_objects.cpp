#include "testsupport/built_objects.h"

#include <cstdio>

namespace testsupport {

std::vector<std::string> objects_calling(const std::string& symbol, bool& read) {
  std::vector<std::string> callers;
  const std::string command = std::string("nm -A -C ") + VASLAB_BUILD_DIR + "/lib/libvaslab_*.a 2>/dev/null";
  FILE* nm = ::popen(command.c_str(), "r");
  read = false;
  if (!nm) return callers;
  // "<archive>:<member>:                 U <symbol>(<arguments>)"
  const std::string undefined = " U " + symbol + "(";
  int symbols = 0;
  char line[4096];
  while (std::fgets(line, sizeof line, nm)) {
    ++symbols;
    const std::string l = line;
    if (l.find(undefined) == std::string::npos) continue;
    const std::size_t end = l.rfind(':', l.find(' '));
    callers.push_back(l.substr(0, end));
  }
  // A build's libraries hold thousands of symbols: fewer is no reading.
  read = ::pclose(nm) == 0 && symbols > 1000;
  return callers;
}

}  // namespace testsupport
