#pragma once
// Puts the calling process into a user and network namespace of its own, as root of
// both, with only the loopback interface up: echo requests sent there never leave the
// namespace. The process must still be single-threaded (a forked child, or the start
// of main). Returns an empty text on success, else why the kernel refused.
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace mstest {

inline bool WriteProcFile(const std::string& path, const std::string& text) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return ok;
}

inline std::string EnterOwnNetNamespace() {
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0)
        return std::string("no user and network namespace of our own (unshare: ") +
               std::strerror(errno) + "; the kernel may forbid unprivileged user namespaces)";
    if (!WriteProcFile("/proc/self/setgroups", "deny") && errno != ENOENT)
        return std::string("setgroups: ") + std::strerror(errno);
    if (!WriteProcFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1\n"))
        return std::string("uid_map: ") + std::strerror(errno);
    if (!WriteProcFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1\n"))
        return std::string("gid_map: ") + std::strerror(errno);
    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) return std::string("socket: ") + std::strerror(errno);
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = ::ioctl(s, SIOCGIFFLAGS, &ifr) == 0;
    ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP);
    up = up && ::ioctl(s, SIOCSIFFLAGS, &ifr) == 0;
    const int err = errno;
    ::close(s);
    if (!up) return std::string("bringing lo up: ") + std::strerror(err);
    return {};
}

// Inside the namespace: allow the ping socket to the namespace's root group.
inline bool AllowPingSockets() {
    return WriteProcFile("/proc/sys/net/ipv4/ping_group_range", "0 0");
}

// Inside the namespace: the kernel drops every echo request, so no address answers.
inline bool DropEchoRequests() {
    return WriteProcFile("/proc/sys/net/ipv4/icmp_echo_ignore_all", "1");
}

}  // namespace mstest
