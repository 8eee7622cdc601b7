// norvi edit IN OUT [operations...]: edits a recording through the editing engine library
// and saves the result as a new recording.
#pragma once

#include <string>
#include <vector>

namespace norvi::tool {

// 0 on success, 1 on failure (one line on stderr; OUT is not written), 2 for bad arguments
// (*usageError says what is wrong).
int runEdit(const std::vector<std::string>& args, std::string* usageError);

} // namespace norvi::tool
