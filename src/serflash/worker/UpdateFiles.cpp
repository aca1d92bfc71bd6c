/*
 * Names the read-back files after the local time and compares a read-back with the file that was
 * written. The digits made from one time can serve both names. The comparison deletes the
 * read-back whatever the result, so it can be made only once per file.
 */
#include "UpdateFiles.h"

#include <chrono>
#include <ctime>
#include <fstream>

namespace sf {

LocalTime NowLocal() {
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t t = system_clock::to_time_t(now);
    std::tm tm{};
    // The reentrant form fills a local tm, so other threads cannot overwrite it.
    localtime_r(&t, &tm);
    const int ms =
        static_cast<int>(duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000);
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, ms};
}

std::string TimeStampDigits(const LocalTime& t) {
    std::string out;
    // Numbers are not padded: 5 March 2024, 7:08:09 and 12 ms gives "20243578912".
    for (int v : {t.year, t.month, t.day, t.hour, t.minute, t.second, t.millisecond})
        out += std::to_string(v);
    return out;
}

std::filesystem::path FirmwareReadBackFile(const std::filesystem::path& firmwareFile,
                                           const std::string& digits) {
    return firmwareFile.parent_path() / ("USB" + digits + ".b79");
}

std::filesystem::path ProjectReadBackFile(const std::string& projectDir,
                                          const std::string& digits) {
    // Joined as text like Orders::projectFile, so the directory must bring its own trailing
    // separator.
    return std::filesystem::path(projectDir + "ParGen_" + digits + ".b79");
}

bool SameAsWritten(const std::filesystem::path& written, const std::filesystem::path& readBack) {
    bool same = true;
    {
        // The inner scope closes both streams before the read-back is removed.
        std::ifstream a(written, std::ios::binary);
        std::ifstream b(readBack, std::ios::binary);
        if (!a || !b) {
            same = false;
        } else {
            char ba[200], bb[200];
            for (;;) {
                a.read(ba, sizeof ba);
                const auto na = a.gcount();
                // The end of the written file ends the comparison. Read-backs come in whole
                // blocks, so a 300-byte file may face 384 bytes, and the extra 84 are ignored.
                if (na <= 0) break;
                b.read(bb, na);
                if (b.gcount() < na || !std::equal(ba, ba + na, bb)) {
                    same = false;
                    break;
                }
            }
        }
    }
    std::error_code ec;
    // The error code keeps a failed removal from throwing; it does not change the result.
    std::filesystem::remove(readBack, ec);
    return same;
}

}  // namespace sf
