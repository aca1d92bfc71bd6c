#pragma once
#include <string>

namespace ms {

// A project name is a folder name: not empty and free of blanks, path separators and
// the other characters the project dialog refuses. The text is UTF-8.
bool IsValidProjectName(const std::string& name);

}  // namespace ms
