#pragma once

#include <string>
#include <vector>

namespace runner {

// The words of a Windows command line after the program's own, split by CommandLineToArgvW's
// rules and converted to UTF-8. A word that is not valid UTF-16 (a lone surrogate) becomes the
// empty text but keeps its place. Free of Qt, so the cross compiler can build and run it alone.
std::vector<std::string> argumentsFromCommandLine(const wchar_t* commandLine);

}  // namespace runner
