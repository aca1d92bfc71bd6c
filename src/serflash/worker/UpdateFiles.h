#pragma once
// Files of the automatic sequence: read-back file names and the comparison of a
// written file with what was read back.
#include <filesystem>
#include <string>

namespace sf {

struct LocalTime {
    int year, month, day, hour, minute, second, millisecond;
};

LocalTime NowLocal();

// Year, month, day, hour, minute, second and millisecond in decimal, no leading zeros,
// no separators: 2024-03-07 09:05:00.042 gives "20243795042".
std::string TimeStampDigits(const LocalTime& t);

// "<folder of the firmware file>/USB<digits>.b79".
std::filesystem::path FirmwareReadBackFile(const std::filesystem::path& firmwareFile,
                                           const std::string& digits);
// "<project directory>ParGen_<digits>.b79" (the directory text ends with a separator).
std::filesystem::path ProjectReadBackFile(const std::string& projectDir, const std::string& digits);

// True when the read-back file holds the written file's bytes at its start (extra
// bytes at its end are the padding of the last block). The read-back file is deleted
// whatever the outcome.
bool SameAsWritten(const std::filesystem::path& written, const std::filesystem::path& readBack);

}  // namespace sf
