#pragma once
// The three files of a project folder and the text of the two XML documents.
#include <filesystem>
#include <string>
#include <vector>

#include "AppState.h"

namespace ms {

inline constexpr const char* kProjectFileName = "ProjMeterscope.xml";
inline constexpr const char* kScanTableFileName = "listabaudpar.xml";
inline constexpr const char* kTraceFileName = "Memo_Trace.rtf";

struct ProjectFolderPaths {
    std::filesystem::path projectFile;
    std::filesystem::path scanTableFile;
    std::filesystem::path traceFile;
};
ProjectFolderPaths PathsInFolder(const std::filesystem::path& folder);

// "listabaudpar.xml": LISTABAUDPAR with 24 BAUDPAR "abilitato" children.
std::string ScanTableDocument(const ScanTable& table);

// "ProjMeterscope.xml": PROJECT with the link values, options, current combination and
// `NumberOfSlaves` of `state`, then one SLAVE per slave of `slaves` with its VARIABLE
// records. No declaration, no indentation; texts XML cannot hold are encoded.
std::string ProjectDocument(const AppState& state, const std::vector<TSlaveM_bus>& slaves);

// PROJECT's "DeviceType" for a link kind: 1 for the QD4091's UDP side, 0 for every link
// through a serial line (the QD4091's serial side, a level converter, a gateway).
int DeviceTypeOf(LinkKind kind);

// The texts of PROJECT's "BaudRate" and "parity" for a code; empty for codes without one.
std::string BaudRateKeyText(std::uint8_t code);
std::string ParityKeyText(std::uint8_t code);

}  // namespace ms
