#include "ShowProject.h"

#include "json/JsonWriter.h"
#include "RecordJson.h"
#include "link/LinkKinds.h"
#include "project/ProjectFiles.h"

namespace ms::cli {

std::string ProjectJson(const AppState& state) {
    json::Writer w;
    const LinkSettings& link = state.link;
    w.beginObject()
        .key("project")
        .beginObject()
        .field("DeviceType", DeviceTypeOf(state.linkChoice))
        .field("ComPort", link.comPort)
        .field("ComPortName", link.comPortName)
        .field("EthernetPOrtTCP", link.ethernetPort)
        .field("IPAddressTCP", link.ipAddress)
        .field("SubnetMaskTCP", link.subnetMask)
        .field("Numslave", state.NumberOfSlaves)
        .field("Send_SND_NKE", state.options.sendSndNke ? 1 : 0)
        .field("Send_Appl_Reset", state.options.sendAppReset ? 1 : 0)
        .field("parity", state.current.parity)
        .field("BaudRate", state.current.baud)
        .field("parity_text", ParityKeyText(state.current.parity))
        .field("BaudRate_text", BaudRateKeyText(state.current.baud))
        .field("AnswerWindow",
               state.options.timing.window == AnswerWindow::Standard ? "Standard" : "Long");
    // The kinds beyond the QD4091's two, as the project file names them.
    if (const LinkKindInfo& kind = InfoOf(state.linkChoice); !kind.projectKey.empty()) {
        w.field("LinkKind", std::string(kind.projectKey));
        if (kind.field == LinkField::HostPort)
            w.field("GatewayHost", link.gatewayHost).field("GatewayPort", link.gatewayPort);
    }
    w.endObject();
    w.key("scan_table").beginArray();
    for (const ScanEntry& e : state.scanTable) w.value(static_cast<std::int64_t>(e.enabled));
    w.endArray();
    w.key("slaves").beginArray();
    const RecordJsonOptions records{/*stamp=*/true, /*defaultIcon=*/false};
    for (const TSlaveM_bus& s : state.ProjectSlaveList) {
        w.beginObject().key("slave").beginObject();
        WriteSlaveHeaderFields(w, s);
        w.field("description", s.description)
            .field("parity", s.parity)
            .field("BaudRate", s.BaudRate)
            .endObject();
        w.key("records").beginArray();
        for (const TstrutturaDato& r : s.Variables) WriteRecord(w, r, records);
        w.endArray().endObject();
    }
    w.endArray().endObject();
    return w.text();
}

}  // namespace ms::cli
