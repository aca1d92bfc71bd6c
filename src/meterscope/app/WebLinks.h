#pragma once
// The web pages the about box opens. Placeholders on the maker's example domain;
// change them here only.
#include <QString>

namespace ms::weblinks {

inline const QString kSoftwareDownload = "https://www.korvex.example/download/qs4091";
inline const QString kManual = "https://www.korvex.example/manuals/qm4091";
inline const QString kHomePage = "https://www.korvex.example/";
inline const QString kHomePageText = "www.korvex.example";

}  // namespace ms::weblinks
