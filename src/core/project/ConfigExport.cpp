/*
 * Turns the slave list into the XML document of a gateway and writes it to disk.
 * ConfigurationDocument has the slaves sorted into passes by baud rate and parity, then feeds them
 * one by one to a DocumentBuilder, which numbers the registers as it goes; the order of the slaves
 * therefore decides every register address. ExportConfiguration checks the gateway type, parses
 * the finished text again and hands it to the atomic writer. The notice about left-out slaves
 * relies on the same pass test as the document, so the two agree.
 */
#include "project/ConfigExport.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <pugixml.hpp>

#include "project/AtomicFile.h"
#include "project/ExportCodes.h"
#include "project/XmlText.h"

namespace ms {

namespace {

using exportcodes::GatewayGroup;

constexpr std::uint16_t kSkippedType = 255;   // a record without a quantity class
constexpr std::uint16_t kPlainTextType = 21;  // a record with a plain-text VIF

// The document as written must load again: only allowed characters, and well-formed.
bool IsWellFormed(const std::string& document) {
    if (!xmltext::IsStorable(document)) return false;
    pugi::xml_document check;
    return check
               .load_buffer(document.data(), document.size(), pugi::parse_default,
                            pugi::encoding_utf8)
               .status == pugi::status_ok;
}

// An out-of-range type counts as Plain here, which keeps the table index valid for direct callers
// of ConfigurationDocument; ExportConfiguration rejects such a type beforehand.
GatewayGroup GroupOf(int gatewayType) {
    if (gatewayType < 0 || gatewayType >= kGatewayTypeCount) return GatewayGroup::Plain;
    return exportcodes::kGatewayGroups[static_cast<std::size_t>(gatewayType)];
}

// Index 0..7 of a baud-rate code among the valid codes, or -1.
int BaudIndex(std::uint8_t code) {
    const auto* at = std::find(kBaudCodes.begin(), kBaudCodes.end(), code);
    return at == kBaudCodes.end() ? -1 : static_cast<int>(at - kBaudCodes.begin());
}

// The export takes the slaves in 25 passes: first those at the current combination,
// then those at each combination of the scan table in table order (parity NONE, ODD,
// EVEN, each with the baud rates ascending). Returns the pass, 0..24, that takes the
// slave, or kUnmatched when its codes match no combination.
constexpr int kPassCount = 25;
constexpr int kUnmatched = -1;
// The current combination is tested first, so its slaves land in pass 0 and not in their table
// pass. Otherwise parity code 1 with baud index 3 gives 1 + 8 + 3 = 12, and parity code 2 with
// index 7 gives the last pass, 24.
int ExportPass(const TSlaveM_bus& slave, Combination current) {
    if (slave.BaudRate == current.baud && slave.parity == current.parity) return 0;
    const int baud = BaudIndex(slave.BaudRate);
    if (baud < 0 || slave.parity > 2) return kUnmatched;
    return 1 + slave.parity * 8 + baud;
}

// The place of a slave that no pass takes: a record with nothing in it (primary address
// 0, empty texts, no records, both codes 0), so the gateway learns no rate for it.
const TSlaveM_bus& EmptyEntry() {
    // Static, because the export order holds pointers to this one object, possibly several times.
    static const TSlaveM_bus empty = [] {
        TSlaveM_bus s;
        s.BaudRate = 0;
        s.parity = 0;
        return s;
    }();
    return empty;
}

// The export list: the slaves pass by pass, stable within a pass (slave-list order), then
// one empty entry for each slave that no pass took.
std::vector<const TSlaveM_bus*> ExportOrder(const std::vector<TSlaveM_bus>& slaves,
                                            Combination current) {
    // One bucket per pass; appending in list order is what keeps each pass stable. The buckets
    // hold pointers into the caller's vector, which must not change while the result is in use.
    std::array<std::vector<const TSlaveM_bus*>, kPassCount> passes;
    std::size_t unmatched = 0;
    for (const TSlaveM_bus& s : slaves) {
        const int pass = ExportPass(s, current);
        if (pass == kUnmatched)
            ++unmatched;
        else
            passes[static_cast<std::size_t>(pass)].push_back(&s);
    }
    std::vector<const TSlaveM_bus*> order;
    order.reserve(slaves.size());
    for (const auto& pass : passes) order.insert(order.end(), pass.begin(), pass.end());
    // With these the result has as many entries as the slave list. They share the same codes, so
    // in a concentrator document they fall into a single group.
    order.insert(order.end(), unmatched, &EmptyEntry());
    return order;
}

std::string CodeText(std::uint8_t code, bool known, const std::string& text,
                     const char* what) {
    if (known) return text;
    return "unknown " + std::string(what) + " (code " + std::to_string(code) + ")";
}

// Maximum and minimum swap their numbers in the document. Null tells the caller to write the
// function number unchanged, so 0 stays 0 and 3 stays 3.
const char* FunctionFieldText(std::uint16_t function) {
    switch (function) {
        case 1:
            return "2";  // maximum
        case 2:
            return "1";  // minimum
        default:
            return nullptr;
    }
}

// Collects the document in memory. Call addSlave once per entry in export order, then text; the
// register counter and the open group carry over from one call to the next.
class DocumentBuilder {
  public:
    DocumentBuilder(const AppState& state, GatewayGroup group)
        : group_(group),
          sndNke_(state.options.sendSndNke ? "1" : "0"),
          appReset_(state.options.sendAppReset ? "1" : "0") {
        // The version comment is appended to the document after the root element, so it closes the
        // file however many slaves are added to the root later.
        root_ = doc_.append_child("M-Bus_Network");
        doc_.append_child(pugi::node_comment)
            .set_value(("QS4091_VERSION = " + std::string(kProgramVersion)).c_str());
    }

    void addSlave(const TSlaveM_bus& slave, const TSlaveM_bus* previous) {
        pugi::xml_node parent = root_;
        if (group_ == GatewayGroup::Concentrator) {
            // Only the direct predecessor is compared, so slaves of one combination must arrive
            // next to each other or they would get a second group. ExportOrder ensures this; a
            // null predecessor marks the first slave and opens the first group.
            if (previous == nullptr || previous->BaudRate != slave.BaudRate ||
                previous->parity != slave.parity) {
                group_node_ = root_.append_child("Group");
                const int baud = BaudIndex(slave.BaudRate);
                // The attribute carries the index 0 to 7 rather than the code itself; a code
                // outside the table is written as 0.
                group_node_.append_attribute("Baudrate").set_value(baud < 0 ? 0 : baud);
                // Parity codes 1 and 2 are both written as "1", yet they stay in separate groups
                // because the test above compares the codes themselves.
                group_node_.append_attribute("Parity").set_value(
                    slave.parity == 1 || slave.parity == 2 ? "1" : "0");
            }
            parent = group_node_;
        }
        pugi::xml_node nodo = parent.append_child("Nodo");
        nodo.append_attribute("Node_Enable").set_value("1");
        if (group_ != GatewayGroup::Plain)
            nodo.append_attribute("ID").set_value(slave.Primary_Addresss);
        if (group_ == GatewayGroup::Concentrator)
            text(nodo, "Secondary_address", slave.Secondary_Addresss);
        nodo.append_attribute("ID_Primary").set_value(slave.Primary_Addresss);
        text(nodo, "ID_Secondary", slave.Secondary_Addresss);
        text(nodo, "Descrizione", slave.description);
        nodo.append_attribute("Send_SND_NKE").set_value(sndNke_);
        nodo.append_attribute("Reset_App").set_value(appReset_);

        int position = 0;
        for (const TstrutturaDato& r : slave.Variables) {
            // Counted before the skip, so positions match the slave's own record order: if the
            // second of three records is skipped, the others are written as 1 and 3. A skipped
            // record takes no registers.
            ++position;
            if (r.type_data == kSkippedType) continue;
            addVariable(nodo.append_child("Variabile"), r, position);
        }
    }

    std::string text() const {
        struct Writer : pugi::xml_writer {
            std::string out;
            void write(const void* data, std::size_t size) override {
                out.append(static_cast<const char*>(data), size);
            }
        } writer;
        // Raw output without indentation or XML declaration.
        doc_.save(writer, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
        // The text is a member of the local writer, so it would be copied without the explicit
        // move.
        return std::move(writer.out);
    }

  private:
    void addVariable(pugi::xml_node v, const TstrutturaDato& r, int position) {
        const RegisterSize size = SizeOfVariable(r.dimension, r.nbyte);
        v.append_attribute("Position").set_value(position);
        v.append_attribute("Enable").set_value("1");
        text(v, "Desc", r.Description);
        v.append_attribute("Type").set_value(r.type_data);
        // The attribute is present on every variable, but empty unless the record has a plain-text
        // VIF.
        text(v, "VIF_ASCII", r.type_data == kPlainTextType ? r.VIFASCII : std::string());
        if (const char* fun = FunctionFieldText(r.function_fild))
            v.append_attribute("Fun_Field").set_value(fun);
        else
            v.append_attribute("Fun_Field").set_value(r.function_fild);
        if (r.dimension == exportcodes::kVariableLength)
            v.append_attribute("Length").set_value(r.nbyte);
        else
            v.append_attribute("Length").set_value("0");
        // Written before the counter advances, so it is the variable's first register. Starting at
        // 1, a 32-bit integer takes registers 1 and 2 and the next variable begins at 3.
        v.append_attribute("ModReg").set_value(static_cast<long long>(registerCounter_));
        registerCounter_ += size.registers;
        v.append_attribute("Dim").set_value(size.dim);
        v.append_attribute("Unit").set_value(r.device);
        v.append_attribute("StoNumber").set_value(static_cast<long long>(r.storage_number));
        v.append_attribute("Tariff").set_value(r.tarif);
        v.append_attribute("VIFE").set_value(VifeCode(r.VIF, r.casovif, r.prinvife));
        v.append_attribute("ModScale").set_value("0");
        v.append_attribute("BCDtoINT").set_value("0");
        v.append_attribute("SWAP").set_value("0");
    }

    // Free text goes through EncodeStored before it becomes an attribute. pugixml copies the
    // value, so the temporary string may end with the statement.
    static void text(pugi::xml_node node, const char* name, const std::string& value) {
        node.append_attribute(name).set_value(xmltext::EncodeStored(value).c_str());
    }

    pugi::xml_document doc_;
    pugi::xml_node root_;
    // The Group opened last; stays a null node unless the gateway is a concentrator.
    pugi::xml_node group_node_;
    GatewayGroup group_;
    const char* sndNke_;
    const char* appReset_;
    std::int64_t registerCounter_ = 1;  // runs across all slaves of the document
};

}  // namespace

// Returns a reference into the state, so pointers taken from it hold only while that list is
// unchanged.
const std::vector<TSlaveM_bus>& ExportedSlaveList(const AppState& state) {
    return !state.SlaveList.empty() || state.ProjectSlaveList.empty() ? state.SlaveList
                                                                      : state.ProjectSlaveList;
}

// Uses the test that ExportOrder applies, so the result has one slave for each empty entry in the
// document.
std::vector<const TSlaveM_bus*> LeftOutSlaves(const AppState& state) {
    std::vector<const TSlaveM_bus*> left;
    for (const TSlaveM_bus& s : ExportedSlaveList(state))
        if (ExportPass(s, state.current) == kUnmatched) left.push_back(&s);
    return left;
}

std::string LeftOutNotice(const AppState& state) {
    const std::vector<const TSlaveM_bus*> left = LeftOutSlaves(state);
    if (left.empty()) return {};
    std::string text =
        left.size() == 1
            ? "Attention! 1 slave is left out of the configuration document"
            : "Attention! " + std::to_string(left.size()) +
                  " slaves are left out of the configuration document";
    text +=
        ": their baud rate and parity match none of the combinations (300 to 38400 bps, "
        "NONE, ODD or EVEN), so the document holds an empty entry for each at its end. "
        "Correct the rows in the slave list and export again.";
    // Rate and parity are judged separately, so the line shows which of the two is unknown. A
    // left-out slave has at least one unknown code.
    for (const TSlaveM_bus* s : left) {
        text += "\nPrimary address " + std::to_string(s->Primary_Addresss) +
                ", identification number " +
                (s->Secondary_Addresss.empty() ? std::string("(none)") : s->Secondary_Addresss) +
                ": " + CodeText(s->BaudRate, BaudIndex(s->BaudRate) >= 0,
                                BaudCodeText(s->BaudRate), "baud rate") +
                ", " + CodeText(s->parity, s->parity <= 2, ParityCodeText(s->parity), "parity");
    }
    return text;
}

// The search covers the whole name: "a.xml.bak" stays as it is, while "a.XML" becomes "a.XML.xml".
std::string WithXmlExtension(std::string name) {
    if (name.find(".xml") == std::string::npos) name += ".xml";
    return name;
}

RegisterSize SizeOfVariable(long double dimension, std::int32_t nbyte) {
    // The data-field code is held as a floating value; anything but a whole 0..15 is
    // no known size.
    if (!(dimension >= 0 && dimension <= 15) || std::floor(dimension) != dimension)
        return {exportcodes::kUnknownSize.dim, 0};
    // The range test above is written as a negation so that NaN fails it too; only then is the
    // cast to an index below 16 valid.
    const auto code = static_cast<std::size_t>(dimension);
    const exportcodes::SizeRow row = exportcodes::kSizes[code];
    if (code != exportcodes::kVariableLength) return {row.dim, row.registers};
    // (nbyte + 1) / 2 registers, a half rounded to the even neighbour. A negative byte
    // count (a damaged record) takes no register rather than moving the counter back.
    const std::int64_t n = nbyte;
    if (n < 0) return {row.dim, 0};
    // Worked examples: 5 bytes take 3 registers, 4 bytes take 2 (2.5 rounded to even) and 6 bytes
    // take 4 (3.5 rounded to even). The 64-bit n keeps n + 1 from overflowing at the largest byte
    // count.
    if (n % 2 == 1) return {row.dim, (n + 1) / 2};
    const std::int64_t half = n / 2;  // (n + 1) / 2 = half + 0.5
    return {row.dim, half % 2 == 0 ? half : half + 1};
}

int VifeCode(std::uint8_t vif, std::uint8_t casovif, std::int32_t prinvife) {
    // Dropping the extension bit also keeps the index within the 128 entries of each table, even
    // for a negative value.
    const auto e = static_cast<std::size_t>(prinvife & 0x7F);
    // For these two VIFs casovif picks the table, not the VIF itself. With casovif 1 and a first
    // VIFE of 88h, e is 8 and the code is 3.
    if (vif == 0xFD || vif == 0xFB) {
        if (casovif == 1) return exportcodes::kE1Codes[e];
        if (casovif == 2) return exportcodes::kE2Codes[e];
        return 0;
    }
    // Must come before the extension-bit test, since FEh and FFh have that bit set and would
    // otherwise be looked up in the third table.
    if (vif == 0xFE || vif == 0xFF) return 0;
    // For example, VIF 93h with a first VIFE of 20h gives code 70.
    if ((vif & 0x80) != 0) return exportcodes::kE3Codes[e];
    return 0;
}

std::string ConfigurationDocument(const AppState& state, int gatewayType) {
    DocumentBuilder builder(state, GroupOf(gatewayType));
    const TSlaveM_bus* previous = nullptr;
    // The predecessor is passed along so that the builder can tell where a new group starts. The
    // entries point into the state's list, which must stay unchanged during the loop.
    for (const TSlaveM_bus* slave : ExportOrder(ExportedSlaveList(state), state.current)) {
        builder.addSlave(*slave, previous);
        previous = slave;
    }
    return builder.text();
}

std::string ExportConfiguration(const AppState& state, int gatewayType,
                                const std::filesystem::path& file) {
    if (gatewayType < 0 || gatewayType >= kGatewayTypeCount)
        return "Unknown gateway type " + std::to_string(gatewayType);
    const std::string document = ConfigurationDocument(state, gatewayType);
    // Checked before the file is touched, so a document that would not load again leaves an
    // existing file as it was.
    if (!IsWellFormed(document))
        return "The configuration document is not well-formed XML; " + file.string() +
               " was not written";
    return WriteFileAtomically(file, document);
}

}  // namespace ms
