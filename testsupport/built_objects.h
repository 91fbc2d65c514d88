// What the built workstation calls, read from its objects rather than from
// how the source spells it: a rule that only one place may call something
// is checked against every object of the workstation's libraries.
#pragma once

#include <string>
#include <vector>

namespace testsupport {

// The objects of the build's libraries ("lib/libvaslab_*.a") that call
// `symbol`, a demangled name up to its opening parenthesis
// ("vaslab::read_frame"), each as "<archive>:<member>".  `read` is set to
// false when the libraries could not be read (nm missing, nothing built).
std::vector<std::string> objects_calling(const std::string& symbol, bool& read);

}  // namespace testsupport
