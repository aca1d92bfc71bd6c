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

// The document with the values of "descManifacture" and "descmedium" left out.
std::string WithoutDerivedTexts(std::string doc) {
    for (const char* key : {" descManifacture=\"", " descmedium=\""}) {
        for (std::size_t at = doc.find(key); at != std::string::npos; at = doc.find(key, at)) {
            at += std::strlen(key);
            const std::size_t end = doc.find('"', at);
            if (end == std::string::npos) break;
            doc.erase(at, end - at);
        }
    }
    return doc;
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

    // What this program writes always loads back to the same documents. The texts of
    // the manufacturer and the medium are not read but follow their codes: a slave whose
    // header was cut short has none, and gets them once its written codes are read.
    const std::string projectDoc = ms::ProjectDocument(state, state.ProjectSlaveList);
    const std::string tableDoc = ms::ScanTableDocument(state.scanTable);
    ms::AppState again;
    ms::ProjectFileText project2 = Text(projectDoc, ms::kProjectFileName);
    ms::ProjectFileText table2 = Text(tableDoc, ms::kScanTableFileName);
    if (!ms::LoadProjectTexts(again, table2, project2).ok()) std::abort();
    const std::string againDoc = ms::ProjectDocument(again, again.ProjectSlaveList);
    if (WithoutDerivedTexts(againDoc) != WithoutDerivedTexts(projectDoc)) std::abort();
    if (ms::ScanTableDocument(again.scanTable) != tableDoc) std::abort();

    ms::AppState third;
    ms::ProjectFileText project3 = Text(againDoc, ms::kProjectFileName);
    ms::ProjectFileText table3 = Text(tableDoc, ms::kScanTableFileName);
    if (!ms::LoadProjectTexts(third, table3, project3).ok()) std::abort();
    if (ms::ProjectDocument(third, third.ProjectSlaveList) != againDoc) std::abort();
    return 0;
}
