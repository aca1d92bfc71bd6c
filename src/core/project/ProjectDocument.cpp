#include <charconv>
#include <cmath>
#include <string_view>

#include "bus/Codes.h"
#include "project/ProjectFiles.h"
#include "project/XmlText.h"
#include "link/LinkKinds.h"

namespace ms {
namespace {

class ElementWriter {
  public:
    explicit ElementWriter(std::string& out) : out_(out) {}

    void open(std::string_view name) {
        out_ += '<';
        out_ += name;
    }
    void text(std::string_view key, std::string_view value,
              xmltext::StoredKind kind = xmltext::StoredKind::Text) {
        out_ += ' ';
        out_ += key;
        out_ += "=\"";
        xmltext::AppendAttributeValue(out_, xmltext::EncodeStored(value, kind));
        out_ += '"';
    }
    void number(std::string_view key, long long value) {
        char buf[24];
        const auto end = std::to_chars(buf, buf + sizeof buf, value).ptr;
        attribute(key, std::string_view(buf, static_cast<std::size_t>(end - buf)));
    }
    void floating(std::string_view key, long double value) {
        char buf[64];
        const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
        attribute(key, ec == std::errc{}
                           ? std::string_view(buf, static_cast<std::size_t>(end - buf))
                           : std::string_view("0"));
    }
    // Ends the start tag; an element without children is closed at once.
    void endStart(bool hasChildren) { out_ += hasChildren ? ">" : "/>"; }
    void close(std::string_view name) {
        out_ += "</";
        out_ += name;
        out_ += '>';
    }

  private:
    void attribute(std::string_view key, std::string_view plain) {
        out_ += ' ';
        out_ += key;
        out_ += "=\"";
        out_ += plain;
        out_ += '"';
    }
    std::string& out_;
};

void WriteVariable(ElementWriter& w, const TstrutturaDato& r) {
    w.open("VARIABLE");
    w.number("dato_A", r.dato_A);
    w.number("dato_B", r.dato_B);
    w.floating("dimension", r.dimension);
    w.number("function_fild", r.function_fild);
    w.number("storage_number", r.storage_number);
    w.number("tarif", r.tarif);
    w.number("device", r.device);
    w.number("type_data", r.type_data);
    w.number("scale", r.scale);
    w.number("nbyte", r.nbyte);
    w.number("numdife", r.numdife);
    w.number("numvife", r.numvife);
    w.number("vifvalue", r.vifvalue);
    w.number("casovif", r.casovif);
    w.number("numdato", r.numdato);
    w.number("prinvife", r.prinvife);
    w.text("descdim", r.descdim);
    w.number("VIF", r.VIF);
    w.text("VIFASCII", r.VIFASCII, xmltext::StoredKind::Unit);
    w.text("VIFE", r.VIFE);
    w.text("DIF", r.DIF);
    w.text("DIFE", r.DIFE);
    w.text("totdati", r.totdati);
    w.text("Description", r.Description);
    w.text("datagiorno", r.datagiorno);
    w.text("tempo", r.tempo);
    w.text("icon", r.icon);
    w.endStart(false);
}

void WriteSlave(ElementWriter& w, const TSlaveM_bus& s) {
    w.open("SLAVE");
    w.number("Primary_Addresss", s.Primary_Addresss);
    w.number("Manifacture", s.Manifacture);
    w.number("Version", s.Version);
    w.number("Medium", s.Medium);
    w.number("Status", s.Status);
    w.text("Secondary_Addresss", s.Secondary_Addresss);
    w.text("descManifacture", s.descManifacture);
    w.text("descmedium", s.descmedium);
    w.text("description", s.description);
    if (const std::string p = ParityKeyText(s.parity); !p.empty()) w.text("parity", p);
    if (const std::string b = BaudRateKeyText(s.BaudRate); !b.empty()) w.text("BaudRate", b);
    w.endStart(!s.Variables.empty());
    if (s.Variables.empty()) return;
    for (const TstrutturaDato& r : s.Variables) WriteVariable(w, r);
    w.close("SLAVE");
}

}  // namespace

ProjectFolderPaths PathsInFolder(const std::filesystem::path& folder) {
    return {folder / kProjectFileName, folder / kScanTableFileName, folder / kTraceFileName};
}

int DeviceTypeOf(LinkKind kind) { return InfoOf(kind).deviceType; }

std::string BaudRateKeyText(std::uint8_t code) {
    const BaudRow* row = BaudRowOf(code);
    return row ? row->keyText : std::string();
}

std::string ParityKeyText(std::uint8_t code) {
    const ParityRow* row = ParityRowOf(code);
    return row ? row->keyText : std::string();
}

std::string ScanTableDocument(const ScanTable& table) {
    std::string out = "<LISTABAUDPAR>";
    ElementWriter w(out);
    for (const ScanEntry& e : table) {
        w.open("BAUDPAR");
        w.number("abilitato", e.enabled);
        w.endStart(false);
    }
    out += "</LISTABAUDPAR>";
    return out;
}

std::string ProjectDocument(const AppState& state, const std::vector<TSlaveM_bus>& slaves) {
    std::string out;
    out.reserve(256 + slaves.size() * 300);
    ElementWriter w(out);
    const LinkSettings& link = state.link;
    w.open("PROJECT");
    // The QD4091's two sides keep their numbers; the other kinds are named further on.
    w.number("DeviceType", DeviceTypeOf(state.linkChoice));
    w.number("ComPort", link.comPort);
    w.number("EthernetPOrtTCP", link.ethernetPort);
    w.text("IPAddressTCP", link.ipAddress);
    w.text("SubnetMaskTCP", link.subnetMask);
    w.number("Numslave", state.NumberOfSlaves);
    w.text("Send_SND_NKE", state.options.sendSndNke ? "1" : "0");
    w.text("Send_Appl_Reset", state.options.sendAppReset ? "1" : "0");
    if (const std::string p = ParityKeyText(state.current.parity); !p.empty()) w.text("parity", p);
    if (const std::string b = BaudRateKeyText(state.current.baud); !b.empty())
        w.text("BaudRate", b);
    // The full device name: on systems without COM numbers the number alone names nothing.
    w.text("ComPortName", link.comPortName);
    // Our answer timing, only when it is not the long one (a file without it loads so).
    if (state.options.timing.window == AnswerWindow::Standard) w.text("AnswerWindow", "Standard");
    // A level converter or a gateway: only then, so that the QD4091's projects stay as they were.
    if (const LinkKindInfo& kind = InfoOf(state.linkChoice); !kind.projectKey.empty()) {
        w.text("LinkKind", std::string(kind.projectKey));
        if (kind.field == LinkField::HostPort) {
            w.text("GatewayHost", link.gatewayHost);
            w.number("GatewayPort", link.gatewayPort);
        }
    }
    w.endStart(true);
    w.open("SLAVES");
    w.endStart(!slaves.empty());
    if (!slaves.empty()) {
        for (const TSlaveM_bus& s : slaves) WriteSlave(w, s);
        w.close("SLAVES");
    }
    w.close("PROJECT");
    return out;
}

}  // namespace ms
