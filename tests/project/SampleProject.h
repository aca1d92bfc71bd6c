#pragma once
// Slave lists for project file tests and benchmarks: every stored field set, texts
// with what XML cannot hold.
#include <string>
#include <vector>

#include "AppState.h"
#include "decode/Decode.h"

namespace mstest {

inline ms::TstrutturaDato SampleRecord(int slave, int index) {
    ms::TstrutturaDato r;
    r.dato_A = 0x1234 + slave * 7 + index;
    r.dato_B = index % 3 == 0 ? -5 : 0;
    r.dimension = index % 2 == 0 ? 4 : 13;
    r.datafield = static_cast<std::uint8_t>(r.dimension);
    r.function_fild = static_cast<std::uint16_t>(index % 4);
    r.storage_number = index == 1 ? 8589934592LL : index;
    r.tarif = static_cast<std::uint16_t>(index % 3);
    r.device = 1;
    r.type_data = 255;
    r.scale = 3;
    r.nbyte = 4;
    r.numdife = index % 2;
    r.numvife = 1;
    r.vifvalue = 0x13;
    r.casovif = index == 2 ? 101 : 0;
    r.numdato = index;
    r.prinvife = -1;
    r.descdim = "32 Bit Integer";
    r.VIF = 0x13;
    r.VIFASCII = index == 2 ? std::string("m\x01\x1F\xC3\xA9l\tb") : "";
    r.VIFE = "$3C ";
    r.DIF = "$04";
    r.DIFE = index % 2 ? "$40 " : "";
    r.totdati = "$78 $56 $34 $12 ";
    r.Description =
        index == 3 ? "Volume m3 U0S1T2 <&\"'> \\x41 \\x01 \\x5Cx41 \\xZZ \xE2\x82\xAC\r\n" : "";
    r.datagiorno = "14/12/2026";
    r.tempo = "16:30:05";
    r.icon = index == 0 ? "C:\\Program\\image\\Volume.bmp" : "";
    return r;
}

inline ms::TSlaveM_bus SampleSlave(int slave, int records) {
    ms::TSlaveM_bus s;
    s.Primary_Addresss = static_cast<std::uint16_t>(slave % 251);
    s.Secondary_Addresss = std::to_string(12345678 + slave);
    s.Manifacture = 0x0442;
    s.Version = 7;
    s.Medium = 7;
    s.Status = 0x10;
    s.BaudRate = slave % 2 ? 9 : 6;
    s.parity = static_cast<std::uint8_t>(slave % 3);
    s.descManifacture = ms::ManufacturerLetters(s.Manifacture);
    s.descmedium = ms::MediumText(s.Medium);
    s.description = slave % 2 ? "" : "Meter " + std::to_string(slave);
    for (int i = 0; i < records; ++i) s.Variables.push_back(SampleRecord(slave, i));
    return s;
}

inline std::vector<ms::TSlaveM_bus> SampleSlaves(int slaves, int records) {
    std::vector<ms::TSlaveM_bus> list;
    list.reserve(static_cast<std::size_t>(slaves));
    for (int i = 0; i < slaves; ++i) list.push_back(SampleSlave(i, records));
    return list;
}

inline void FillSampleState(ms::AppState& state, int slaves, int records) {
    state.linkChoice = ms::LinkKind::Udp;
    state.link.comPort = 3;
    state.link.comPortName = "/dev/ttyUSB3";
    state.link.ipAddress = "192.168.0.10";
    state.link.subnetMask = "255.255.255.0";
    state.link.ethernetPort = 502;
    state.options.sendSndNke = true;
    state.options.sendAppReset = false;
    // 38400 bps NONE is the first enabled entry, as a load leaves it.
    state.current = ms::Combination{9, 0};
    state.scanTable[7].enabled = 1;
    state.scanTable[23].enabled = 1;
    state.SlaveList = SampleSlaves(slaves, records);
    state.projectSaved = false;
}

}  // namespace mstest
