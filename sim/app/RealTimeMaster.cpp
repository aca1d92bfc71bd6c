/*
 * Serves the simulated bus in real time: input from the pseudo-terminal, the UDP socket or a TCP
 * gateway goes to a handler that passes it to the engine, and answers become events in a map
 * ordered by due time. run() alternates between sending what is due and sleeping in ppoll() until
 * the next event or input, all on the calling thread, so the shared state has no locks. Times are
 * microseconds since construction. An open function that fails may leave descriptors behind; the
 * destructor closes them.
 */
#include "RealTimeMaster.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <vector>

#include "Wire.h"

namespace simapp {
namespace {

// Reads errno, so it has to follow the failed call directly, before another call can change the
// value.
std::string SystemError(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

// Bits per second of a termios speed; 0 for one not listed.
int RateOfSpeed(speed_t speed) {
    // The B constants are codes and need not equal the rate they stand for, hence a table instead
    // of a cast.
    static constexpr std::pair<speed_t, int> kSpeeds[] = {
        {B50, 50},       {B75, 75},         {B110, 110},      {B134, 134},     {B150, 150},
        {B200, 200},     {B300, 300},       {B600, 600},      {B1200, 1200},   {B1800, 1800},
        {B2400, 2400},   {B4800, 4800},     {B9600, 9600},    {B19200, 19200}, {B38400, 38400},
        {B57600, 57600}, {B115200, 115200}, {B230400, 230400}};
    for (const auto& [s, rate] : kSpeeds)
        if (s == speed) return rate;
    return 0;
}

}  // namespace

RealTimeMaster::RealTimeMaster(sim::BusModel& bus, std::FILE* log)
    : engine_(bus), log_(log), startUs_(0) {
    // With startUs_ still 0, nowUs() returns the plain clock reading, which then becomes the
    // origin.
    startUs_ = nowUs();
}

RealTimeMaster::~RealTimeMaster() {
    if (!linkPath_.empty()) {
        char target[PATH_MAX];
        const ssize_t n = ::readlink(linkPath_.c_str(), target, sizeof target - 1);
        // readlink() adds no terminating zero, so the length bounds the text. The link is removed
        // only while it still names our terminal; another process may have replaced it since.
        if (n > 0 && std::string(target, static_cast<std::size_t>(n)) == ptyPath_)
            ::unlink(linkPath_.c_str());
    }
    if (ptySlave_ >= 0) ::close(ptySlave_);
    if (ptyMaster_ >= 0) ::close(ptyMaster_);
    if (udp_ >= 0) ::close(udp_);
    for (auto& gateway : tcp_) {
        if (gateway.client >= 0) ::close(gateway.client);
        if (gateway.listener >= 0) ::close(gateway.listener);
    }
}

// The steady clock does not jump when the system time is set; a jump would hold events back or
// release them all at once.
std::int64_t RealTimeMaster::nowUs() const {
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count() - startUs_;
}

std::string RealTimeMaster::openPty(const std::string& linkPath, bool transparent) {
    ptyTransparent_ = transparent;
    // O_NONBLOCK lets a write to a full terminal fail with EAGAIN instead of stalling the whole
    // loop.
    ptyMaster_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (ptyMaster_ < 0) return SystemError("posix_openpt");
    // Both must succeed before the far end can be opened below.
    if (::grantpt(ptyMaster_) != 0 || ::unlockpt(ptyMaster_) != 0)
        return SystemError("grantpt/unlockpt");
    const char* name = ::ptsname(ptyMaster_);
    if (!name) return SystemError("ptsname");
    ptyPath_ = name;
    // Our own handle on the far end keeps the pty alive while the program closes and
    // reopens it; otherwise every read on this side would fail with EIO meanwhile.
    ptySlave_ = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (ptySlave_ < 0) return SystemError("open " + ptyPath_);
    if (transparent) {
        // A converter's port until the program sets its own: 2400 bps 8E1 (the parity
        // bit does not stay on a pseudo-terminal).
        termios t{};
        if (::tcgetattr(ptySlave_, &t) == 0) {
            ::cfmakeraw(&t);
            // cfmakeraw() clears PARENB, so parity goes in after it; PARENB without PARODD means
            // even.
            t.c_cflag |= CLOCAL | CREAD | PARENB;
            ::cfsetispeed(&t, B2400);
            ::cfsetospeed(&t, B2400);
            ::tcsetattr(ptySlave_, TCSANOW, &t);
        }
    }
    keepPtyRaw();
    if (!linkPath.empty()) {
        // lstat() looks at the link itself, so a dangling one left by an earlier run is found and
        // replaced, while a real file or device is refused.
        struct stat st {};
        if (::lstat(linkPath.c_str(), &st) == 0) {
            if (!S_ISLNK(st.st_mode)) return linkPath + " exists and is not a symlink";
            ::unlink(linkPath.c_str());
        }
        if (::symlink(ptyPath_.c_str(), linkPath.c_str()) != 0)
            return SystemError("symlink " + linkPath);
        // Set only once the link exists, so the destructor leaves alone a path that was refused.
        linkPath_ = linkPath;
    }
    return {};
}

// The program's serial port may leave its own settings behind when it closes; the
// link stays a raw byte pipe (no echo, no line editing, no CR/LF translation). As a
// level converter it keeps the baud rate and parity the program set.
void RealTimeMaster::keepPtyRaw() {
    termios t{};
    if (::tcgetattr(ptySlave_, &t) != 0) return;
    termios raw = t;
    ::cfmakeraw(&raw);
    raw.c_cflag |= CLOCAL | CREAD;
    if (ptyTransparent_) {
        // Taken from the settings before cfmakeraw(), which has cleared PARENB in raw.
        raw.c_cflag |= t.c_cflag & (PARENB | PARODD);
        ::cfsetispeed(&raw, ::cfgetispeed(&t));
        ::cfsetospeed(&raw, ::cfgetospeed(&t));
    } else {
        ::cfsetispeed(&raw, B115200);
        ::cfsetospeed(&raw, B115200);
    }
    // Writes only if one of these flags is back on. A terminal that is raw already keeps its
    // speed, even one other than 115200.
    if ((t.c_lflag & (ECHO | ICANON | ISIG)) || (t.c_iflag & (ICRNL | IXON)) || (t.c_oflag & OPOST))
        ::tcsetattr(ptySlave_, TCSANOW, &raw);
}

// The bus behind the level converter runs at the rate the program set on its end of
// the pseudo-terminal, read afresh for every request.
sim::LineSetting RealTimeMaster::ptyLine() const {
    sim::LineSetting line;
    line.parityHeard = false;
    termios t{};
    if (::tcgetattr(ptySlave_, &t) != 0) return line;
    auto code = sim::BaudCodeForRate(RateOfSpeed(::cfgetospeed(&t)));
    if (!code) return line;
    // 0 is none, 1 odd, 2 even: 8E1 has PARENB set and PARODD clear, giving 2. An unreadable or
    // unlisted speed has returned above with the default combination.
    const std::uint8_t parity = !(t.c_cflag & PARENB) ? 0 : (t.c_cflag & PARODD) ? 1 : 2;
    line.combination = ms::Combination{*code, parity};
    return line;
}

std::string RealTimeMaster::openUdp(const std::string& address, std::uint16_t port,
                                    const std::string& peer) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    if (::inet_pton(AF_INET, address.c_str(), &local.sin_addr) != 1)
        return "not an IPv4 address: " + address;
    if (!peer.empty()) {
        if (::inet_pton(AF_INET, peer.c_str(), &peer_) != 1) return "not an IPv4 address: " + peer;
        hasPeer_ = true;
    }
    // Non-blocking because a datagram that poll() announced can still be discarded before it is
    // read.
    udp_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    if (udp_ < 0) return SystemError("socket");
    if (::bind(udp_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)
        return SystemError("bind " + address + ":" + std::to_string(port));
    return {};
}

void RealTimeMaster::log(sim::Direction direction, sim::LinkSide link, const ms::Bytes& bytes) {
    if (!log_) return;
    const auto line = sim::FormatLogLine({nowUs() / 1000, direction, link, bytes});
    std::fprintf(log_, "%s\n", line.c_str());
    std::fflush(log_);
}

void RealTimeMaster::schedule(std::int64_t atUs, Event event) {
    // The sequence number keeps events with equal times apart and in order of scheduling: two at
    // 5000 become (5000, 7) and (5000, 8). With the time alone as key, emplace() would drop the
    // second.
    events_.emplace(std::make_pair(atUs, sequence_++), std::move(event));
}

void RealTimeMaster::readPty() {
    std::uint8_t buffer[4096];
    const ssize_t n = ::read(ptyMaster_, buffer, sizeof buffer);
    if (n <= 0) {
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
        // run() leaves the terminal out of the poll set until then; a lasting hang-up would
        // otherwise wake it without pause.
        ptyPausedUntilUs_ = nowUs() + 50000;  // far end in trouble: look again shortly
        return;
    }
    const std::int64_t now = nowUs();
    std::vector<ms::Bytes> received;
    if (ptyTransparent_) {
        const sim::LineSetting line = ptyLine();
        auto outputs = engine_.transparentInput(ptyLink_, now, buffer, static_cast<std::size_t>(n),
                                                line, received);
        for (auto& unit : received) log(sim::Direction::FromPc, sim::LinkSide::Serial, unit);
        termios t{};
        const int echoRate = ::tcgetattr(ptySlave_, &t) == 0 ? RateOfSpeed(::cfgetospeed(&t)) : 0;
        scheduleTransparent(now, Side::Pty, 0, 0, ms::Bytes(buffer, buffer + n), echoRate,
                            std::move(outputs));
        return;
    }
    const auto outputs = engine_.serialInput(now, buffer, static_cast<std::size_t>(n), received);
    for (auto& unit : received) log(sim::Direction::FromPc, sim::LinkSide::Serial, unit);
    for (auto& out : outputs) {
        // One event per byte reproduces the pace of the line. With byteUs 1000, 2000, 3000 the
        // bytes leave at those offsets from now, and only the third carries the whole answer for
        // the log.
        for (std::size_t i = 0; i < out.bytes.size(); ++i) {
            Event e;
            e.bytes = {out.bytes[i]};
            if (i + 1 == out.bytes.size()) e.logged = out.bytes;
            schedule(now + out.byteUs[i], std::move(e));
        }
    }
}

void RealTimeMaster::readUdp() {
    std::uint8_t buffer[65536];
    sockaddr_in from{};
    socklen_t fromLength = sizeof from;
    const ssize_t n =
        ::recvfrom(udp_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
    // Zero is no error here: an empty datagram is logged and handed to the engine.
    if (n < 0) return;
    if (hasPeer_ && from.sin_addr.s_addr != peer_.s_addr) return;
    const std::int64_t now = nowUs();
    log(sim::Direction::FromPc, sim::LinkSide::Udp, ms::Bytes(buffer, buffer + n));
    pc_ = from;
    knowPc_ = true;
    const auto outputs = engine_.datagramInput(now, buffer, static_cast<std::size_t>(n));
    // One microsecond after the last answer is due, or now without answers: a last delay of 20000
    // gives now + 20001.
    noteFunction(outputs.empty() ? now : now + outputs.back().delayUs + 1);
    for (auto& out : outputs) {
        Event e;
        e.side = Side::Udp;
        e.bytes = out.bytes;
        e.logged = out.bytes;
        // Each answer keeps its own destination, so a later datagram from another sender, which
        // changes pc_, cannot redirect it.
        e.to = from;
        schedule(now + out.delayUs, std::move(e));
    }
}

void RealTimeMaster::runDueEvents() {
    bool rawChecked = false;
    // The clock is read again on each pass, so events that fall due during sending go out too.
    while (!events_.empty() && events_.begin()->first.first <= nowUs()) {
        Event e = std::move(events_.begin()->second);
        events_.erase(events_.begin());
        if (e.side == Side::Tcp) {
            sendTcp(e.tcp, e);
        } else if (e.side == Side::Pty) {
            if (ptyMaster_ < 0) continue;
            // Once per call, before the first write: with echo switched on at the far end, our own
            // bytes would come back as input.
            if (!rawChecked) {
                keepPtyRaw();
                rawChecked = true;
            }
            // A full pty (nobody reading) drops bytes, as a line would.
            if (::write(ptyMaster_, e.bytes.data(), e.bytes.size()) < 0 && errno != EAGAIN)
                continue;
            // Bytes dropped with EAGAIN get here as well, so the answer is logged even if nobody
            // read it.
            if (!e.logged.empty()) log(sim::Direction::ToPc, sim::LinkSide::Serial, e.logged);
        } else {
            if (e.overheard && !passOnDatagram(e)) continue;
            ::sendto(udp_, e.bytes.data(), e.bytes.size(), 0,
                     reinterpret_cast<const sockaddr*>(&e.to), sizeof e.to);
            log(sim::Direction::ToPc, sim::LinkSide::Udp, e.logged);
        }
    }
}

void RealTimeMaster::run(const sigset_t& waitMask, const volatile std::sig_atomic_t& stop) {
    while (!stop) {
        if (other_ && nowUs() >= otherUs_) overhear();
        runDueEvents();
        std::vector<pollfd> fds;
        const std::int64_t now = nowUs();
        const bool watchPty = ptyMaster_ >= 0 && now >= ptyPausedUntilUs_;
        if (watchPty) fds.push_back({ptyMaster_, POLLIN, 0});
        if (udp_ >= 0) fds.push_back({udp_, POLLIN, 0});
        for (const auto& gateway : tcp_) {
            fds.push_back({gateway.listener, POLLIN, 0});
            if (gateway.client >= 0) fds.push_back({gateway.client, POLLIN, 0});
        }
        std::int64_t waitUs = 1000000;
        // The first key is the earliest event. It may have fallen due since runDueEvents(), so a
        // negative wait becomes 0.
        if (!events_.empty())
            waitUs =
                std::min(waitUs, std::max<std::int64_t>(0, events_.begin()->first.first - now));
        if (!watchPty && ptyMaster_ >= 0) waitUs = std::min(waitUs, ptyPausedUntilUs_ - now);
        if (other_) waitUs = std::min(waitUs, std::max<std::int64_t>(0, otherUs_ - now));
        // Splits microseconds into seconds and nanoseconds: 1250000 becomes 1 s and 250000000 ns.
        timespec timeout{static_cast<time_t>(waitUs / 1000000),
                         static_cast<long>((waitUs % 1000000) * 1000)};
        const int ready = ::ppoll(fds.data(), fds.size(), &timeout, &waitMask);
        // Timeout or signal: going round again sends due events and tests stop.
        if (ready <= 0) continue;
        for (const auto& p : fds) {
            if (!(p.revents & (POLLIN | POLLHUP | POLLERR))) continue;
            if (p.fd == ptyMaster_) {
                readPty();
            } else if (p.fd == udp_) {
                readUdp();
            } else {
                // The poll entries carry no gateway index, so the descriptor is matched. An absent
                // client is -1, which no entry reaching this point has.
                for (std::size_t i = 0; i < tcp_.size(); ++i) {
                    if (p.fd == tcp_[i].listener) acceptTcp(tcp_[i]);
                    if (p.fd == tcp_[i].client) readTcp(i);
                }
            }
        }
    }
}

}  // namespace simapp
