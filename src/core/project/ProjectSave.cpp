// Saving the process state into a project folder.
#include "project/AtomicFile.h"
#include "project/ProjectFiles.h"
#include "project/ProjectFolder.h"
#include "project/XmlFile.h"

namespace ms {
namespace {

// A document this program would refuse to load is never written.
std::string CheckLoads(const std::filesystem::path& target, std::string document) {
    pugi::xml_document doc;
    const std::string reason = ParseXmlBytes(document, doc);
    return reason.empty() ? reason
                          : "The file \"" + target.string() + "\" was not written: " + reason;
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
    const ProjectFolderPaths paths = PathsInFolder(folder);

    const std::string scanTable = ScanTableDocument(state.scanTable);
    if (std::string error = write(paths.scanTableFile, scanTable); !error.empty()) return error;

    const std::vector<TSlaveM_bus> slaves = ListToSave(state);
    state.NumberOfSlaves = static_cast<int>(slaves.size());
    const std::string project = ProjectDocument(state, slaves);
    if (std::string error = CheckLoads(paths.projectFile, project); !error.empty()) return error;
    if (std::string error = write(paths.projectFile, project); !error.empty()) return error;

    if (std::string error = write(paths.traceFile, WriteRtf(trace)); !error.empty()) return error;
    state.projectSaved = true;
    return {};
}

}  // namespace ms
