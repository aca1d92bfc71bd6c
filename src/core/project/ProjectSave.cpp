// Saving the process state into a project folder.
#include <algorithm>

#include "project/AtomicFile.h"
#include "project/ProjectFiles.h"
#include "project/ProjectFolder.h"
#include "project/XmlText.h"

namespace ms {
namespace {

// A document holding a byte XML cannot hold would not load again: it is never written.
// The markup itself is fixed by the writer; the texts are what could go wrong.
std::string CheckStorable(const std::filesystem::path& target, std::string_view document) {
    const auto control = std::find_if(document.begin(), document.end(),
                                      [](char c) { return static_cast<unsigned char>(c) < 0x20; });
    if (control == document.end() && xmltext::IsValidUtf8(document)) return {};
    return "The file \"" + target.string() +
           "\" was not written: it would hold characters XML cannot hold";
}

}  // namespace

std::string WriteProjectFile(const std::filesystem::path& target, std::string_view content) {
    return WriteFileAtomically(target, content);
}

const std::vector<TSlaveM_bus>& ListToSave(const AppState& state) {
    return !state.SlaveList.empty() || state.ProjectSlaveList.empty() ? state.SlaveList
                                                                      : state.ProjectSlaveList;
}

std::string SaveProjectFolder(AppState& state, const std::filesystem::path& folder,
                              const std::vector<RtfLine>& trace, const ProjectFileWriter& write) {
    return SaveProjectFiles(state, folder, &trace, write);
}

std::vector<std::string> ProjectFilesIn(const std::filesystem::path& folder) {
    std::vector<std::string> found;
    for (const char* name : {kProjectFileName, kScanTableFileName, kTraceFileName}) {
        std::error_code ec;
        // Anything by that name counts, a dangling link or a folder too.
        if (std::filesystem::symlink_status(folder / name, ec).type() !=
            std::filesystem::file_type::not_found && !ec)
            found.emplace_back(name);
    }
    return found;
}

std::string SaveProjectFiles(AppState& state, const std::filesystem::path& folder,
                             const std::vector<RtfLine>* trace, const ProjectFileWriter& write) {
    TraceFileWriter writeTrace;
    if (trace)
        writeTrace = [trace, &write](const std::filesystem::path& target) {
            return write(target, WriteRtf(*trace));
        };
    return SaveProjectFiles(state, folder, writeTrace, write);
}

std::string SaveProjectFiles(AppState& state, const std::filesystem::path& folder,
                             const TraceFileWriter& writeTrace, const ProjectFileWriter& write) {
    const ProjectFolderPaths paths = PathsInFolder(folder);

    const std::string scanTable = ScanTableDocument(state.scanTable);
    if (std::string error = write(paths.scanTableFile, scanTable); !error.empty()) return error;

    const std::vector<TSlaveM_bus>& slaves = ListToSave(state);
    state.NumberOfSlaves = static_cast<int>(slaves.size());
    const std::string project = ProjectDocument(state, slaves);
    if (std::string error = CheckStorable(paths.projectFile, project); !error.empty()) return error;
    if (std::string error = write(paths.projectFile, project); !error.empty()) return error;

    if (writeTrace)
        if (std::string error = writeTrace(paths.traceFile); !error.empty()) return error;
    state.projectSaved = true;
    return {};
}

}  // namespace ms
