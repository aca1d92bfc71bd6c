// meterscope-project: project folders on the command line, through the same loader as
// the window.
//
//   meterscope-project show DIR     the project in DIR as one line of JSON
//   meterscope-project export-config DIR --type N [-o FILE]
//                                   the gateway configuration document of type N
//   meterscope-project export-config --help
//                                   the gateway of each type number
//   meterscope-project --help | --version
//   meterscope-project readings DIR [--csv|--json]
//                                   every record's value and unit, as the window's
//                                   "Export Readings..." writes them (CSV by default)
//
// Bad input (no project, an unreadable or broken file) gives one line on standard error
// and exit status 1; a wrong command line gives the usage and exit status 2.
#include <array>
#include <charconv>
#include <filesystem>
#include <iostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ReadingsJson.h"
#include "ShowProject.h"
#include "project/ConfigExport.h"
#include "project/ProjectFiles.h"
#include "project/ProjectFolder.h"
#include "project/Readings.h"

namespace {

namespace fs = std::filesystem;

int Fail(const std::string& reason) {
    std::cerr << "meterscope-project: " << reason << '\n';
    return 1;
}

// Loads the project folder as the window does; an empty text on success.
std::string LoadFolder(const std::string& dir, ms::AppState& state) {
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) return "no such folder: " + dir;
    if (!fs::is_regular_file(fs::path(dir) / ms::kProjectFileName, ec))
        return "no project in " + dir + ": " + ms::kProjectFileName + " is missing";
    const ms::ProjectLoadResult result = ms::LoadProjectFolder(state, dir);
    return result.error;
}

int Show(std::span<const std::string_view> args) {
    if (args.size() != 1) return -1;
    ms::AppState state;
    if (const std::string error = LoadFolder(std::string(args[0]), state); !error.empty())
        return Fail(error);
    std::cout << ms::cli::ProjectJson(state) << '\n';
    std::cout.flush();
    return std::cout ? 0 : Fail("cannot write the output");
}

int ExportConfigHelp() {
    std::cout << "usage: meterscope-project export-config DIR --type N [-o FILE]\n"
                 "Writes the gateway configuration document of the project in DIR, as\n"
                 "\"File\" > \"Export Configuration Document\" does, to FILE or to standard\n"
                 "output. N is the gateway type, as in the \"Select type\" list:\n";
    for (std::size_t i = 0; i < ms::kGatewayTypeNames.size(); ++i)
        std::cout << (i < 10 ? "   " : "  ") << i << "  " << ms::kGatewayTypeNames[i] << '\n';
    std::cout.flush();
    return std::cout ? 0 : 1;
}

// export-config DIR --type N [-o FILE]: the document the window's "Export Configuration
// Document" writes for that project, to FILE (as given) or to standard output.
int ExportConfig(std::span<const std::string_view> args) {
    for (std::string_view a : args)
        if (a == "--help" || a == "-h") return ExportConfigHelp();
    std::string_view dir, type, file;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const bool hasValue = i + 1 < args.size();
        if (args[i] == "--type" && hasValue)
            type = args[++i];
        else if (args[i] == "-o" && hasValue)
            file = args[++i];
        else if (dir.empty() && !args[i].starts_with('-'))
            dir = args[i];
        else
            return -1;
    }
    if (dir.empty() || type.empty()) return -1;
    int gatewayType = -1;
    const auto [end, ec] = std::from_chars(type.data(), type.data() + type.size(), gatewayType);
    if (ec != std::errc() || end != type.data() + type.size() || gatewayType < 0 ||
        gatewayType >= ms::kGatewayTypeCount)
        return Fail("bad gateway type '" + std::string(type) + "': give a number from 0 to " +
                    std::to_string(ms::kGatewayTypeCount - 1));
    ms::AppState state;
    if (const std::string error = LoadFolder(std::string(dir), state); !error.empty())
        return Fail(error);
    // The notice the window shows before it writes; the document is written all the same.
    if (const std::string notice = ms::LeftOutNotice(state); !notice.empty())
        std::cerr << notice << '\n';
    if (!file.empty()) {
        const std::string error = ms::ExportConfiguration(state, gatewayType, std::string(file));
        return error.empty() ? 0 : Fail(error);
    }
    std::cout << ms::ConfigurationDocument(state, gatewayType);
    std::cout.flush();
    return std::cout ? 0 : Fail("cannot write the output");
}

// readings DIR [--csv|--json]: one row per record of the project's slave list.
int Readings(std::span<const std::string_view> args) {
    std::string_view dir;
    bool json = false;
    for (std::string_view a : args) {
        if (a == "--json")
            json = true;
        else if (a == "--csv")
            json = false;
        else if (dir.empty() && !a.starts_with('-'))
            dir = a;
        else
            return -1;
    }
    if (dir.empty()) return -1;
    ms::AppState state;
    if (const std::string error = LoadFolder(std::string(dir), state); !error.empty())
        return Fail(error);
    const auto rows = ms::Readings(ms::ExportedSlaveList(state));
    if (json)
        std::cout << ms::cli::ReadingsJson(rows) << '\n';
    else
        std::cout << ms::ReadingsCsv(rows);
    std::cout.flush();
    return std::cout ? 0 : Fail("cannot write the output");
}

struct Command {
    std::string_view name;
    std::string_view usage;
    int (*run)(std::span<const std::string_view> args);  // -1: wrong arguments
};

constexpr std::array kCommands = {
    Command{"show", "show DIR          print the project in folder DIR as JSON", Show},
    Command{"export-config",
            "export-config DIR --type N [-o FILE]\n"
            "                    write the gateway configuration document of type N (0..11;\n"
            "                    export-config --help lists the gateway of each number)",
            ExportConfig},
    Command{"readings",
            "readings DIR [--csv|--json]\n"
            "                    print every record with its value and unit (CSV by default)",
            Readings},
};

int Usage(std::ostream& out, int status) {
    out << "usage: meterscope-project COMMAND ARGS...\n";
    for (const Command& c : kCommands) out << "  meterscope-project " << c.usage << '\n';
    out << "  meterscope-project --help | --version\n";
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    std::ios::sync_with_stdio(false);
    if (argc < 2) return Usage(std::cerr, 2);
    const std::string_view name = argv[1];
    if (name == "-h" || name == "--help") return Usage(std::cout, 0);
    if (name == "--version") {
        std::cout << "meterscope-project " << ms::kProgramVersion << '\n';
        return 0;
    }
    std::vector<std::string_view> args(argv + 2, argv + argc);
    for (const Command& c : kCommands) {
        if (c.name != name) continue;
        const int status = c.run(args);
        return status < 0 ? Usage(std::cerr, 2) : status;
    }
    std::cerr << "meterscope-project: unknown command '" << name << "'\n";
    return Usage(std::cerr, 2);
}
