#pragma once
// Saving a project folder from the process state and loading it back into it. The
// window and meterscope-project use these; neither has a loader of its own.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "AppState.h"
#include "trace/Rtf.h"

namespace ms {

struct ProjectLoadOptions {
    // Larger files are refused before they are read (a project of 10,000 slaves with 20
    // records each is about 80 MiB; reading one takes about five times its size).
    std::uintmax_t maxFileBytes = std::uintmax_t{128} << 20;
};

struct ProjectLoadResult {
    std::string error;              // the first failure, naming the file; empty on success
    bool projectFileFound = false;  // "ProjMeterscope.xml" was there and was read
    bool ok() const { return error.empty(); }
};

// Loads the folder's scan table and project file into `state`:
//  - every scan-table flag is cleared, then set from "listabaudpar.xml" when it exists
//    (a broken file stops the load here);
//  - without "ProjMeterscope.xml" nothing else changes;
//  - else `ProjectSlaveList` is emptied (a broken file stops the load here), the link
//    values, options, `NumberOfSlaves` and the current combination are read, the
//    combination's scan-table entry is enabled, the slaves are read into
//    `ProjectSlaveList`, `SlaveList` is emptied, the project counts as saved, and the
//    current combination becomes the first enabled scan-table entry (300 bps, NONE, and
//    that entry enabled when there is none).
// The trace file is the caller's. Nothing on disk is changed.
ProjectLoadResult LoadProjectFolder(AppState& state, const std::filesystem::path& folder,
                                    const ProjectLoadOptions& options = {});

// LoadProjectFolder, except that a load that fails leaves `state` exactly as it was: the
// window keeps the project it had when another one cannot be read.
ProjectLoadResult LoadProjectFolderOrKeep(AppState& state, const std::filesystem::path& folder,
                                          const ProjectLoadOptions& options = {});

// One file of a project folder as read from disk (or made up by a test).
struct ProjectFileText {
    bool present = false;   // the file exists
    std::string bytes;      // its content; changed by the load
    std::string readError;  // why it could not be read, naming the file
    std::string name;       // the file as messages name it
};

// The load of LoadProjectFolder on files already read.
ProjectLoadResult LoadProjectTexts(AppState& state, ProjectFileText& scanTable,
                                   ProjectFileText& project);

// Writes one whole file, returning an empty text or the reason it failed. The default
// writes a temporary file beside the target and renames it over the target.
using ProjectFileWriter =
    std::function<std::string(const std::filesystem::path& target, std::string_view content)>;
std::string WriteProjectFile(const std::filesystem::path& target, std::string_view content);

// The list a save writes: `SlaveList` when it holds a slave or `ProjectSlaveList` is
// empty, else `ProjectSlaveList`.
const std::vector<TSlaveM_bus>& ListToSave(const AppState& state);

// Writes "listabaudpar.xml", "ProjMeterscope.xml" (from ListToSave; `NumberOfSlaves`
// becomes its size) and "Memo_Trace.rtf" into the existing folder, in this order, and
// marks the project saved. A document that would not load back is not written. On a
// failure the files written before it stay, the later ones keep their old content, the
// saved flag is left as it was and the reason is returned.
std::string SaveProjectFolder(AppState& state, const std::filesystem::path& folder,
                              const std::vector<RtfLine>& trace,
                              const ProjectFileWriter& write = WriteProjectFile);

// SaveProjectFolder; without a trace (null) the folder's trace file is left as it is.
std::string SaveProjectFiles(AppState& state, const std::filesystem::path& folder,
                             const std::vector<RtfLine>* trace,
                             const ProjectFileWriter& write = WriteProjectFile);

// Writes the whole trace file at target, returning an empty text or the reason it
// failed: for a trace too long to be held as one document.
using TraceFileWriter = std::function<std::string(const std::filesystem::path& target)>;
// SaveProjectFiles with the trace file written by writeTrace; without one the folder's
// trace file is left as it is.
std::string SaveProjectFiles(AppState& state, const std::filesystem::path& folder,
                             const TraceFileWriter& writeTrace,
                             const ProjectFileWriter& write = WriteProjectFile);

// The project files a folder holds already (ProjMeterscope.xml, listabaudpar.xml,
// Memo_Trace.rtf), by name; empty for a new or empty folder.
std::vector<std::string> ProjectFilesIn(const std::filesystem::path& folder);

}  // namespace ms
