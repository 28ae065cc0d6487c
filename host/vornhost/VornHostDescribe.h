#pragma once
// vornhost --describe: an object's reference on the console, read from its
// registered class as the reference pages are.
#include <string>
#include <vector>

namespace vornhost {

// One line per class found in the folders (name and description). Returns
// the exit status.
int DescribeAll(const std::vector<std::string>& externalsPath);
// Attributes, messages and inlets/outlets of the object the box text makes
// ("vorn.pan~ @type binaural"); the class's own attributes when it cannot be
// made so. Returns the exit status.
int DescribeClass(const std::string& boxText, const std::vector<std::string>& externalsPath);

}  // namespace vornhost
