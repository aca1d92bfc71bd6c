/*
 * Builds the new content in a randomly named sibling of the target and swaps it in with a rename
 * as the last step. The callback form does the work: it streams, checks, syncs and renames, and
 * each failure after the temporary file is open removes it and returns a text naming the target.
 * The string form only wraps its content in such a callback.
 */
#include "project/AtomicFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <system_error>

#if defined(__unix__) || defined(__APPLE__)
#include <fcntl.h>
#include <unistd.h>
#endif

namespace ms {
namespace {

// The suffix is appended to the full target name, so both paths share a folder and the rename need
// not cross file systems. It takes 13 characters plus the terminator, within the 24 reserved.
std::filesystem::path TemporaryBeside(const std::filesystem::path& target) {
    std::random_device rd;
    char suffix[24];
    std::snprintf(suffix, sizeof suffix, ".%08x.tmp", static_cast<unsigned>(rd()));
    std::filesystem::path tmp = target;
    tmp += suffix;
    return tmp;
}

// Pushes the file's content to the disk before the rename makes it visible.
bool SyncFile(const std::filesystem::path& file) {
#if defined(__unix__) || defined(__APPLE__)
    const int fd = ::open(file.c_str(), O_RDONLY);
    if (fd < 0) return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
#else
    (void)file;
    return true;
#endif
}

}  // namespace

std::string WriteFileAtomically(const std::filesystem::path& target,
                                const std::function<bool(std::ostream&)>& produce) {
    const std::filesystem::path tmp = TemporaryBeside(target);
    const std::string name = target.string();
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out) return "Cannot create a file beside " + name + ": " + std::strerror(errno);
        const bool produced = produce(out);
        // Flushing here makes errors of buffered output show in the stream state before it is
        // tested.
        out.flush();
        if (!produced || !out) {
            // Closed before removal, because some platforms refuse to delete an open file.
            out.close();
            std::error_code ec;
            std::filesystem::remove(tmp, ec);
            return "Writing " + name + " failed";
        }
    }
    std::error_code ec;
    if (!SyncFile(tmp)) {
        std::filesystem::remove(tmp, ec);
        return "Writing " + name + " failed: the data could not be flushed to disk";
    }
    std::filesystem::rename(tmp, target, ec);
    if (ec) {
        // A separate code keeps ec intact, so the message below still gives the reason the rename
        // failed.
        std::error_code ignored;
        std::filesystem::remove(tmp, ignored);
        return "Cannot replace " + name + ": " + ec.message();
    }
    return {};
}

std::string WriteFileAtomically(const std::filesystem::path& target, std::string_view content) {
    return WriteFileAtomically(target, [content](std::ostream& out) {
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
        return static_cast<bool>(out);
    });
}

}  // namespace ms
