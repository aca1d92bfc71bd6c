// Loading a project folder into the process state.
#include <array>
#include <charconv>
#include <cstring>
#include <limits>
#include <string_view>

#include "bus/Codes.h"
#include "link/LinkKinds.h"
#include "decode/Decode.h"
#include "project/ProjectFiles.h"
#include "project/ProjectFolder.h"
#include "project/XmlFile.h"
#include "project/XmlText.h"

namespace ms {
namespace {

std::string_view Trimmed(std::string_view s) {
    const auto first = s.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    const auto last = s.find_last_not_of(" \t\r\n");
    return s.substr(first, last - first + 1);
}

std::string Text(const pugi::xml_node& e, const char* key,
                 xmltext::StoredKind kind = xmltext::StoredKind::Text) {
    return xmltext::DecodeStored(e.attribute(key).value(), kind);
}

// A whole decimal number (or "$hh" / "0xhh" hexadecimal) with blanks around it.
bool ParseStrictInt(std::string_view text, long long& out) {
    std::string_view t = Trimmed(text);
    bool negative = false;
    if (!t.empty() && (t.front() == '-' || t.front() == '+')) {
        negative = t.front() == '-';
        t.remove_prefix(1);
    }
    int base = 10;
    if (!t.empty() && t.front() == '$') {
        base = 16;
        t.remove_prefix(1);
    } else if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
        base = 16;
        t.remove_prefix(2);
    }
    if (t.empty()) return false;
    unsigned long long magnitude = 0;
    const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), magnitude, base);
    if (ec != std::errc{} || end != t.data() + t.size()) return false;
    if (magnitude > static_cast<unsigned long long>(std::numeric_limits<long long>::max()))
        return false;
    out = negative ? -static_cast<long long>(magnitude) : static_cast<long long>(magnitude);
    return true;
}

// Reads an integer attribute into a field of its width. A missing attribute leaves the
// field as it is; a text that is no number of that width gives false.
template <class T>
bool ReadInt(const pugi::xml_node& e, const char* key, T& field) {
    const pugi::xml_attribute a = e.attribute(key);
    if (!a) return true;
    long long v = 0;
    if (!ParseStrictInt(a.value(), v)) return false;
    if (v < static_cast<long long>(std::numeric_limits<T>::min()) ||
        v > static_cast<long long>(std::numeric_limits<T>::max()))
        return false;
    field = static_cast<T>(v);
    return true;
}

long double ReadFloating(std::string_view text) {
    std::string t(Trimmed(text));
    for (char& c : t)
        if (c == ',') c = '.';
    long double v = 0;
    const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    return ec == std::errc{} && end == t.data() + t.size() ? v : 0;
}

// The code of an exact key text ("2400", "Even"), or -1.
template <class Row, std::size_t N>
int CodeOfKeyText(const std::array<Row, N>& rows, std::string_view text) {
    const Row* row = FindRow(rows, &Row::keyText, text);
    return row ? row->code : -1;
}

// Reads one VARIABLE; false when a value cannot be read.
bool ReadVariable(const pugi::xml_node& e, TstrutturaDato& r) {
    r.vifvalue = 0;
    if (!ReadInt(e, "dato_A", r.dato_A) || !ReadInt(e, "dato_B", r.dato_B)) return false;
    r.dimension = ReadFloating(e.attribute("dimension").value());
    // The data-field code the scale texts depend on is the dimension's.
    if (r.dimension >= 0 && r.dimension <= 15 &&
        r.dimension == static_cast<long double>(static_cast<int>(r.dimension)))
        r.datafield = static_cast<std::uint8_t>(r.dimension);
    if (!ReadInt(e, "function_fild", r.function_fild) ||
        !ReadInt(e, "storage_number", r.storage_number) || !ReadInt(e, "tarif", r.tarif) ||
        !ReadInt(e, "device", r.device) || !ReadInt(e, "type_data", r.type_data) ||
        !ReadInt(e, "scale", r.scale) || !ReadInt(e, "nbyte", r.nbyte) ||
        !ReadInt(e, "numdife", r.numdife) || !ReadInt(e, "numvife", r.numvife) ||
        !ReadInt(e, "vifvalue", r.vifvalue) || !ReadInt(e, "casovif", r.casovif) ||
        !ReadInt(e, "numdato", r.numdato))
        return false;
    long long prinvife = 0;
    if (ParseStrictInt(e.attribute("prinvife").value(), prinvife) &&
        prinvife >= std::numeric_limits<std::int32_t>::min() &&
        prinvife <= std::numeric_limits<std::int32_t>::max())
        r.prinvife = static_cast<std::int32_t>(prinvife);
    r.descdim = Text(e, "descdim");
    if (*e.attribute("VIF").value() != '\0' && !ReadInt(e, "VIF", r.VIF)) return false;
    r.VIFASCII = Text(e, "VIFASCII", xmltext::StoredKind::Unit);
    r.VIFE = Text(e, "VIFE");
    r.DIF = Text(e, "DIF");
    r.DIFE = Text(e, "DIFE");
    r.totdati = Text(e, "totdati");
    r.Description = Text(e, "Description");
    r.datagiorno = Text(e, "datagiorno");
    r.tempo = Text(e, "tempo");
    r.icon = Text(e, "icon");
    return true;
}

// Reads one SLAVE; a value that cannot be read ends it with what was read so far.
TSlaveM_bus ReadSlave(const pugi::xml_node& e) {
    TSlaveM_bus s;
    s.BaudRate = 0;
    s.parity = 0;
    // The texts follow their codes, and only codes that were read.
    if (!ReadInt(e, "Primary_Addresss", s.Primary_Addresss) ||
        !ReadInt(e, "Manifacture", s.Manifacture))
        return s;
    s.descManifacture = ManufacturerLetters(s.Manifacture);
    if (!ReadInt(e, "Version", s.Version) || !ReadInt(e, "Medium", s.Medium)) return s;
    s.descmedium = MediumText(s.Medium);
    if (!ReadInt(e, "Status", s.Status)) return s;
    s.Secondary_Addresss = Text(e, "Secondary_Addresss");
    s.description = Text(e, "description");
    s.parity = static_cast<std::uint8_t>(
        std::max(0, CodeOfKeyText(kParityRows, e.attribute("parity").value())));
    s.BaudRate = static_cast<std::uint8_t>(
        std::max(0, CodeOfKeyText(kBaudRows, e.attribute("BaudRate").value())));
    for (const pugi::xml_node& v : e.children("VARIABLE")) {
        TstrutturaDato r;
        if (!ReadVariable(v, r)) break;
        s.Variables.push_back(std::move(r));
    }
    return s;
}

// The attributes this program adds to PROJECT are read strictly: a value that cannot be
// read refuses the file, naming the attribute, rather than being taken as another value
// that a later save would write back.
std::string ReadProjectValues(const pugi::xml_node& p, AppState& state) {
    const auto refuse = [&](const char* key, const std::string& why) {
        return std::string("the attribute ") + key + "=\"" + p.attribute(key).value() + "\" " + why;
    };
    auto lenient = [&](const char* key) { return ParseLenientInt(p.attribute(key).value()); };
    const int deviceType = lenient("DeviceType");
    state.linkChoice = KindOfDeviceType(deviceType);
    if (const pugi::xml_attribute kindKey = p.attribute("LinkKind")) {
        const LinkKindInfo* kind = KindOfProjectKey(kindKey.value());
        if (!kind) return refuse("LinkKind", "is no kind of link this program knows");
        // Only the QD4091's Ethernet side has a DeviceType of its own.
        if (InfoOf(state.linkChoice).deviceType != kind->deviceType)
            return refuse("LinkKind", "does not go with DeviceType=\"1\" (UDP)");
        state.linkChoice = kind->kind;
        if (kind->field == LinkField::HostPort) {
            const pugi::xml_attribute host = p.attribute("GatewayHost");
            const pugi::xml_attribute port = p.attribute("GatewayPort");
            if (!host) return "the attribute GatewayHost is missing for LinkKind=\"" +
                              std::string(kindKey.value()) + "\"";
            if (!port) return "the attribute GatewayPort is missing for LinkKind=\"" +
                              std::string(kindKey.value()) + "\"";
            const std::string_view digits = Trimmed(port.value());
            int number = 0;
            const auto [end, ec] =
                std::from_chars(digits.data(), digits.data() + digits.size(), number);
            if (digits.empty() || ec != std::errc{} || end != digits.data() + digits.size() ||
                number < 1 || number > 65535)
                return refuse("GatewayPort", "is no port number from 1 to 65535");
            state.link.gatewayHost = Text(p, "GatewayHost");
            state.link.gatewayPort = number;
        }
    }
    const pugi::xml_attribute window = p.attribute("AnswerWindow");
    if (window && std::strcmp(window.value(), "Standard") != 0 &&
        std::strcmp(window.value(), "Long") != 0)
        return refuse("AnswerWindow", "is neither \"Standard\" nor \"Long\"");
    state.link.comPort = lenient("ComPort");
    state.link.ethernetPort = lenient("EthernetPOrtTCP");
    state.NumberOfSlaves = lenient("Numslave");
    state.link.ipAddress = Text(p, "IPAddressTCP");
    state.link.subnetMask = Text(p, "SubnetMaskTCP");
    state.options.sendSndNke = std::strcmp(p.attribute("Send_SND_NKE").value(), "1") == 0;
    state.options.sendAppReset = std::strcmp(p.attribute("Send_Appl_Reset").value(), "1") == 0;
    if (const int code = CodeOfKeyText(kParityRows, p.attribute("parity").value()); code >= 0)
        state.current.parity = static_cast<std::uint8_t>(code);
    if (const int code = CodeOfKeyText(kBaudRows, p.attribute("BaudRate").value()); code >= 0)
        state.current.baud = static_cast<std::uint8_t>(code);
    // Files made on systems with numbered COM ports have the number only.
    state.link.comPortName = Text(p, "ComPortName");
    state.options.timing.window = std::strcmp(window.value(), "Standard") == 0
                                      ? AnswerWindow::Standard
                                      : AnswerWindow::Long;
    return {};
}

void FollowScanTable(AppState& state) {
    if (const auto first = FirstTicked(state.scanTable)) {
        state.current = *first;
        return;
    }
    state.current = Combination{1, 0};
    state.scanTable[0].enabled = 1;
}

}  // namespace

ProjectLoadResult LoadProjectTexts(AppState& state, ProjectFileText& scanTable,
                                   ProjectFileText& project) {
    ProjectLoadResult result;
    // The parser's reason, naming the file.
    const auto parse = [](ProjectFileText& file, pugi::xml_document& doc) -> std::string {
        if (!file.readError.empty()) return file.readError;
        const std::string reason = ParseXmlBytes(file.bytes, doc);
        return reason.empty() ? reason : "Error reading \"" + file.name + "\": " + reason;
    };

    for (ScanEntry& e : state.scanTable) e.enabled = 0;
    if (scanTable.present) {
        pugi::xml_document doc;
        result.error = parse(scanTable, doc);
        if (!result.ok()) return result;
        std::size_t i = 0;
        for (const pugi::xml_node& child : doc.document_element().children()) {
            if (child.type() != pugi::node_element) continue;
            if (i == state.scanTable.size()) break;
            state.scanTable[i++].enabled = ParseLenientInt(child.attribute("abilitato").value());
        }
    }

    if (!project.present) return result;
    state.ProjectSlaveList.clear();
    pugi::xml_document doc;
    result.error = parse(project, doc);
    if (!result.ok()) return result;
    result.projectFileFound = true;

    const pugi::xml_node root = doc.document_element();
    if (std::string why = ReadProjectValues(root, state); !why.empty()) {
        result.projectFileFound = false;
        result.error = "Error reading \"" + project.name + "\": " + why;
        return result;
    }
    for (ScanEntry& e : state.scanTable)
        if (e.baud == state.current.baud && e.parity == state.current.parity) e.enabled = 1;

    for (const pugi::xml_node& s : root.child("SLAVES").children("SLAVE"))
        state.ProjectSlaveList.push_back(ReadSlave(s));
    state.SlaveList.clear();
    state.projectSaved = true;
    FollowScanTable(state);
    return result;
}

ProjectLoadResult LoadProjectFolder(AppState& state, const std::filesystem::path& folder,
                                    const ProjectLoadOptions& options) {
    const ProjectFolderPaths paths = PathsInFolder(folder);
    const auto read = [&](const std::filesystem::path& file) {
        ProjectFileText text;
        text.name = file.string();
        std::error_code ec;
        text.present = std::filesystem::exists(file, ec);
        if (text.present) text.readError = ReadFileBytes(file, options.maxFileBytes, text.bytes);
        return text;
    };
    ProjectFileText scanTable = read(paths.scanTableFile);
    // A broken scan table ends the load before the project file matters.
    ProjectFileText project;
    if (scanTable.readError.empty()) project = read(paths.projectFile);
    return LoadProjectTexts(state, scanTable, project);
}

ProjectLoadResult LoadProjectFolderOrKeep(AppState& state, const std::filesystem::path& folder,
                                          const ProjectLoadOptions& options) {
    // Everything a load may change. The lists are moved out: a load empties them anyway.
    const ScanTable scanTable = state.scanTable;
    const Combination current = state.current;
    const LinkKind linkKind = state.linkChoice;
    const LinkSettings link = state.link;
    const MbusOptions busOptions = state.options;
    const int numberOfSlaves = state.NumberOfSlaves;
    const bool saved = state.projectSaved;
    std::vector<TSlaveM_bus> slaves = std::move(state.SlaveList);
    std::vector<TSlaveM_bus> projectSlaves = std::move(state.ProjectSlaveList);
    state.SlaveList.clear();
    state.ProjectSlaveList.clear();

    ProjectLoadResult result = LoadProjectFolder(state, folder, options);
    if (result.ok()) {
        // A folder without a project file changes the scan table only.
        if (!result.projectFileFound) {
            state.SlaveList = std::move(slaves);
            state.ProjectSlaveList = std::move(projectSlaves);
        }
        return result;
    }
    state.scanTable = scanTable;
    state.current = current;
    state.linkChoice = linkKind;
    state.link = link;
    state.options = busOptions;
    state.NumberOfSlaves = numberOfSlaves;
    state.projectSaved = saved;
    state.SlaveList = std::move(slaves);
    state.ProjectSlaveList = std::move(projectSlaves);
    return result;
}

}  // namespace ms
