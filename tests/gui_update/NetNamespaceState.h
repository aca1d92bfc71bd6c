#pragma once
#include <string>

namespace mstest {
// Empty when the process runs in its own network namespace, else why not.
extern std::string netNamespaceRefused;
}  // namespace mstest
