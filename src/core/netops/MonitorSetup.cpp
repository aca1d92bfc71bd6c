/*
 * Turns a monitor's watch list and settings into a MonitorSetup and back, and keeps that setup as
 * an XML file in a folder. SetupOf takes the snapshot that SaveMonitorSetup writes;
 * LoadMonitorSetup reads it back and ApplySetup puts it into a stopped monitor. Save and load
 * share no table of names, so an attribute added to one must be added to the other: loading
 * refuses names it does not know. Failures come back as text, and an empty text means success.
 */
#include "netops/MonitorSetup.h"

#include <charconv>
#include <pugixml.hpp>
#include <sstream>

#include "project/AtomicFile.h"
#include "project/XmlFile.h"

namespace ms {
namespace {

// 4 shifted left by 20 bits is 4,194,304 bytes, the limit passed on when the file is read.
constexpr std::uintmax_t kMaxFileBytes = 4u << 20;
// 86,400,000 ms, one day, which still fits an int.
constexpr int kMaxIntervalMs = 24 * 3600 * 1000;

// Code 7 lies inside the range the caller parses (1 to 9) but is refused here.
bool ValidBaud(long code) { return (code >= 1 && code <= 6) || code == 8 || code == 9; }

bool IsEightDigits(const std::string& text) {
    if (text.size() != 8) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

// A whole decimal number within [lo, hi], or false.
bool ParseInt(const char* text, long lo, long hi, long& out) {
    // An absent attribute reads as empty text in pugixml, so a required number that is missing
    // fails here too.
    const std::string_view s(text);
    if (s.empty()) return false;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    // The end check refuses trailing text: "10s" parses as 10 but stops before the "s". A number
    // outside the range has already been stored in out by then, so out counts only after true.
    return ec == std::errc() && end == s.data() + s.size() && out >= lo && out <= hi;
}

}  // namespace

MonitorSetup SetupOf(const Monitor& monitor, const std::string& logPath) {
    MonitorSetup setup;
    setup.intervalMs = monitor.intervalMs();
    setup.telegramLimit = monitor.telegramLimit();
    setup.failuresOnly = monitor.failuresOnlyTrace();
    setup.logPath = logPath;
    for (const MonitorMeter& m : monitor.meters()) {
        MonitorSetup::Meter meter{m.target, {}};
        // Ticks live in the records once there are any, and in wantPlotted before that. Saving a
        // list before its first read therefore loses no ticks.
        if (m.records.empty()) {
            meter.plotted = m.wantPlotted;  // not read yet: the ticks it came with
        } else {
            for (const MonitorRecord& r : m.records)
                if (r.plotted) meter.plotted.push_back(r.listNumber);
        }
        setup.meters.push_back(std::move(meter));
    }
    return setup;
}

void ApplySetup(Monitor& monitor, const MonitorSetup& setup) {
    if (monitor.running()) return;
    while (!monitor.meters().empty()) monitor.removeMeter(monitor.meters().size() - 1);
    for (const auto& meter : setup.meters) {
        // A target already in the list is skipped with its ticks; going on would hand them to
        // whichever meter is last.
        if (!monitor.addMeter(meter.target)) continue;
        monitor.meters().back().wantPlotted = meter.plotted;
    }
    monitor.setIntervalMs(setup.intervalMs);
    monitor.setTelegramLimit(setup.telegramLimit);
    monitor.setFailuresOnlyTrace(setup.failuresOnly);
}

std::string SaveMonitorSetup(const std::filesystem::path& folder, const MonitorSetup& setup) {
    pugi::xml_document doc;
    auto decl = doc.append_child(pugi::node_declaration);
    decl.append_attribute("version") = "1.0";
    decl.append_attribute("encoding") = "UTF-8";
    auto root = doc.append_child("Monitor");
    root.append_attribute("version") = 1;
    root.append_attribute("interval_ms") = setup.intervalMs;
    root.append_attribute("telegrams") = setup.telegramLimit;
    // Written as 1 or 0 because pugixml writes a bool as "true" or "false", which ParseInt would
    // refuse on loading.
    root.append_attribute("failures_only") = setup.failuresOnly ? 1 : 0;
    root.append_attribute("log") = setup.logPath.c_str();
    for (const auto& meter : setup.meters) {
        auto node = root.append_child("Meter");
        node.append_attribute("read_by") = meter.target.bySecondary ? "identification" : "primary";
        node.append_attribute("primary") = meter.target.primary;
        if (meter.target.bySecondary) node.append_attribute("identification") = meter.target.secondary.c_str();
        // The 8-bit codes promote to int here, so they are written as digits and not as
        // characters.
        node.append_attribute("baud") = meter.target.baud;
        node.append_attribute("parity") = meter.target.parity;
        for (int record : meter.plotted) node.append_child("Plot").append_attribute("record") = record;
    }
    std::ostringstream out;
    doc.save(out, "  ", pugi::format_default, pugi::encoding_utf8);
    return WriteFileAtomically(folder / kMonitorFileName, out.str());
}

std::string LoadMonitorSetup(const std::filesystem::path& folder, MonitorSetup& setup, bool& found) {
    const std::filesystem::path file = folder / kMonitorFileName;
    std::error_code ec;
    found = std::filesystem::exists(file, ec);
    // No file is not an error: found is false, the text is empty and setup stays as it was.
    if (!found) return {};
    const std::string where = "The monitor settings " + file.string() + " cannot be read: ";
    std::string bytes;
    if (std::string why = ReadFileBytes(file, kMaxFileBytes, bytes); !why.empty()) return where + why;
    pugi::xml_document doc;
    if (std::string why = ParseXmlBytes(bytes, doc); !why.empty()) return where + why;
    const pugi::xml_node root = doc.document_element();
    if (std::string(root.name()) != "Monitor") return where + "its root element is not <Monitor>";
    // Filled in place of the caller's setup, so a file refused halfway changes nothing there.
    // Optional attributes that are absent keep this object's initial values.
    MonitorSetup read;
    long n = 0;
    if (!ParseInt(root.attribute("version").value(), 1, 1, n)) return where + "its version is not 1";
    for (const pugi::xml_attribute a : root.attributes()) {
        const std::string name = a.name();
        // The version was checked above, and the log path is free text taken after the loop.
        if (name == "version" || name == "log") continue;
        if (name == "interval_ms" && ParseInt(a.value(), 1, kMaxIntervalMs, n)) {
            read.intervalMs = static_cast<int>(n);
        } else if (name == "telegrams" && ParseInt(a.value(), 1, kMonitorMaxTelegramLimit, n)) {
            read.telegramLimit = static_cast<int>(n);
        } else if (name == "failures_only" && ParseInt(a.value(), 0, 1, n)) {
            read.failuresOnly = n == 1;
        } else {
            // Reached by an unknown name and by a known one with a bad value: telegrams="101" ends
            // here, as the limit is 100.
            return where + "<Monitor " + name + "=\"" + a.value() + "\"> is not valid";
        }
    }
    read.logPath = root.attribute("log").value();
    int index = 0;
    for (const pugi::xml_node node : root.children()) {
        if (node.type() != pugi::node_element) continue;
        // Counts elements only, so an XML comment between meters does not shift the number in the
        // message.
        ++index;
        const std::string at = where + "meter " + std::to_string(index) + ": ";
        if (std::string(node.name()) != "Meter") return where + "<" + node.name() + "> is not known";
        MonitorSetup::Meter meter;
        const std::string by = node.attribute("read_by").value();
        if (by != "primary" && by != "identification") return at + "read_by is neither primary nor identification";
        meter.target.bySecondary = by == "identification";
        // Required even for a meter read by identification; saving writes it for both kinds.
        if (!ParseInt(node.attribute("primary").value(), 0, 255, n)) return at + "primary is not 0 to 255";
        meter.target.primary = static_cast<std::uint16_t>(n);
        if (meter.target.bySecondary) {
            // Kept as text, so leading zeros survive: "00001234" stays 8 digits.
            meter.target.secondary = node.attribute("identification").value();
            if (!IsEightDigits(meter.target.secondary)) return at + "the identification number is not 8 digits";
        } else if (node.attribute("identification")) {
            return at + "an identification number on a meter read by primary address";
        }
        if (!ParseInt(node.attribute("baud").value(), 1, 9, n) || !ValidBaud(n)) return at + "baud is no baud-rate code";
        meter.target.baud = static_cast<std::uint8_t>(n);
        if (!ParseInt(node.attribute("parity").value(), 0, 2, n)) return at + "parity is not 0, 1 or 2";
        meter.target.parity = static_cast<std::uint8_t>(n);
        for (const pugi::xml_attribute a : node.attributes()) {
            const std::string name = a.name();
            if (name != "read_by" && name != "primary" && name != "identification" && name != "baud" &&
                name != "parity")
                return at + "the attribute " + name + " is not known";
        }
        for (const pugi::xml_node plot : node.children()) {
            if (plot.type() != pugi::node_element) continue;
            if (std::string(plot.name()) != "Plot" || !ParseInt(plot.attribute("record").value(), 1, 100000, n))
                return at + "a <Plot> needs a record number from 1";
            meter.plotted.push_back(static_cast<int>(n));
        }
        read.meters.push_back(std::move(meter));
    }
    // Reached only when the whole file was accepted.
    setup = std::move(read);
    return {};
}

}  // namespace ms
