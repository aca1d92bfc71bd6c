#pragma once
// Whole-file writes that never leave a half-written file behind: the content goes to a
// temporary file in the target's folder, is flushed to disk and then renamed over the
// target. On any failure the target keeps its previous content.
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>

namespace ms {

// Writes what `produce` streams into the file. `produce` returns false (or leaves the
// stream failed) to abandon the write. Returns an empty text on success, else the
// reason, naming the file.
std::string WriteFileAtomically(const std::filesystem::path& target,
                                const std::function<bool(std::ostream&)>& produce);

std::string WriteFileAtomically(const std::filesystem::path& target, std::string_view content);

}  // namespace ms
