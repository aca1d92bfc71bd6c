// Fuzz target of the project loader: the input is a project file, optionally followed
// by a NUL byte and a scan-table file. Whatever loads is saved and loaded again, and
// must come back as the same documents.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "AppState.h"
#include "project/ProjectFiles.h"
#include "project/ProjectFolder.h"

namespace {

ms::ProjectFileText Text(std::string bytes, const char* name) {
    ms::ProjectFileText t;
    t.present = true;
    t.bytes = std::move(bytes);
    t.name = name;
    return t;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::size_t nul = input.find('\0');
    ms::ProjectFileText project = Text(input.substr(0, nul), ms::kProjectFileName);
    ms::ProjectFileText scanTable;
    if (nul != std::string::npos) scanTable = Text(input.substr(nul + 1), ms::kScanTableFileName);

    ms::AppState state;
    if (!ms::LoadProjectTexts(state, scanTable, project).ok()) return 0;

    // What this program writes always loads back to the same documents.
    const std::string projectDoc = ms::ProjectDocument(state, state.ProjectSlaveList);
    const std::string tableDoc = ms::ScanTableDocument(state.scanTable);
    ms::AppState again;
    ms::ProjectFileText project2 = Text(projectDoc, ms::kProjectFileName);
    ms::ProjectFileText table2 = Text(tableDoc, ms::kScanTableFileName);
    if (!ms::LoadProjectTexts(again, table2, project2).ok()) std::abort();
    if (ms::ProjectDocument(again, again.ProjectSlaveList) != projectDoc) std::abort();
    if (ms::ScanTableDocument(again.scanTable) != tableDoc) std::abort();
    return 0;
}
