#pragma once
// Debian's ser2net as a child process of a test: a real serial-to-network gateway in
// front of a serial device, normally the simulator's transparent pseudo-terminal
// (meterscope-sim --pty-transparent). It ends with the test, even when the test process
// dies.
//
// What ser2net 4.3 does in front of a pseudo-terminal:
// - It takes a pty (/dev/pts/N, or a symlink to one) as a serialdev connector, opens it
//   only while a client is connected, sets the connector's setting ("2400e81") then and
//   puts the old termios back when the client leaves.
// - Linux clears PARENB on a pty (PARODD stays), so the parity of "e" or of an RFC 2217
//   SET-PARITY does not reach the far end; the baud rate does.
// - Raw accepter: bytes pass both ways unchanged. What comes from the device goes out
//   after a short wait for more (about two characters, 1 to 20 ms), so answers reach the
//   client in pieces.
// - telnet(rfc2217) accepter: on connect it sends WILL SGA, DO SGA, WILL ECHO, DONT ECHO,
//   DO BINARY, WILL BINARY and DO COM-PORT-OPTION; it answers the client's WILL
//   COM-PORT-OPTION with a NOTIFY-MODEMSTATE, answers SET-BAUDRATE, SET-DATASIZE,
//   SET-PARITY and SET-STOPSIZE with code + 100 and sets the pty at once; FFh is doubled
//   towards the client and a doubled FFh from the client reaches the device once.
// - It prints "Unable to start mdns" unless the connection says mdns: false.
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace mstest {

class Ser2Net {
  public:
    enum class Mode { Raw, Rfc2217 };

    // The ser2net program, or an empty path when it is not installed.
    static std::filesystem::path Program() {
        for (const char* p : {"/usr/sbin/ser2net", "/usr/bin/ser2net", "/usr/local/sbin/ser2net"})
            if (::access(p, X_OK) == 0) return p;
        return {};
    }

    // Writes folder/ser2net.yaml with one connection from 127.0.0.1 at a free port (or at
    // `port`: a gateway that comes back where it was) to `device` at `serialSetting` and
    // runs ser2net on it in the foreground, its output in folder/ser2net.log. started()
    // says whether the port listens.
    Ser2Net(const std::filesystem::path& folder, const std::string& device, Mode mode,
            const std::string& serialSetting = "2400e81", std::uint16_t port = 0)
        : folder_(folder) {
        const auto program = Program();
        if (program.empty()) {
            error_ = "ser2net is not installed (scripts/install-deps.sh installs it)";
            return;
        }
        // A port that was free a moment ago may be taken by the time ser2net binds it:
        // then it ends, and another port is tried.
        for (int attempt = 0; attempt < 3 && !started_; ++attempt) {
            port_ = port != 0 ? port : FreePort();
            if (port_ == 0) {
                error_ = "no free TCP port on 127.0.0.1";
                return;
            }
            const std::string accepter =
                std::string(mode == Mode::Rfc2217 ? "telnet(rfc2217)," : "") + "tcp,127.0.0.1," +
                std::to_string(port_);
            std::ofstream(folder_ / "ser2net.yaml")
                << "connection: &meterscope\n"
                << "  accepter: " << accepter << "\n"
                << "  connector: serialdev," << device << "," << serialSetting << ",local\n"
                << "  options:\n"
                << "    mdns: false\n";
            start(program);
            started_ = waitListening();
            if (!started_) stop();
        }
        if (!started_) error_ = "ser2net did not listen: " + log();
    }
    ~Ser2Net() { stop(); }
    Ser2Net(const Ser2Net&) = delete;
    Ser2Net& operator=(const Ser2Net&) = delete;

    bool started() const { return started_; }
    std::uint16_t port() const { return port_; }
    // Why it did not start.
    const std::string& error() const { return error_; }
    std::string log() const {
        std::ifstream in(folder_ / "ser2net.log");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    void stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        int status = 0;
        for (int i = 0; i < 200; ++i) {
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }

    // A TCP port on 127.0.0.1 that nobody listens on at the moment.
    static std::uint16_t FreePort() {
        const int s = ::socket(AF_INET, SOCK_STREAM, 0);
        if (s < 0) return 0;
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        std::uint16_t port = 0;
        if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &length) == 0)
            port = ntohs(a.sin_port);
        ::close(s);
        return port;
    }

  private:
    void start(const std::filesystem::path& program) {
        const std::string path = program.string(), config = (folder_ / "ser2net.yaml").string();
        // -n -d: foreground, messages to standard output; -u: no UUCP lock files.
        std::vector<std::string> args = {path, "-n", "-d", "-u", "-c", config};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        const int out = ::open((folder_ / "ser2net.log").c_str(),
                               O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const pid_t parent = ::getpid();
        pid_ = ::fork();
        if (pid_ == 0) {
            // Only async-signal-safe calls between fork and exec.
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (::getppid() != parent) ::_exit(127);
            const int null = ::open("/dev/null", O_RDONLY);
            if (null >= 0) ::dup2(null, 0);
            if (out >= 0) {
                ::dup2(out, 1);
                ::dup2(out, 2);
            }
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        if (out >= 0) ::close(out);
    }

    // True once the port listens (read from /proc/net/tcp, so that no connection is
    // made: ser2net would open the device for it); false when ser2net ended or 5 s passed.
    bool waitListening() {
        char local[32];
        std::snprintf(local, sizeof local, "0100007F:%04X", port_);
        for (int i = 0; i < 500 && pid_ > 0; ++i) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return false;
            }
            std::ifstream table("/proc/net/tcp");
            std::string line;
            while (std::getline(table, line)) {
                std::istringstream fields(line);
                std::string slot, address, remote, state;
                fields >> slot >> address >> remote >> state;
                if (address == local && state == "0A") return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    std::filesystem::path folder_;
    pid_t pid_ = -1;
    std::uint16_t port_ = 0;
    bool started_ = false;
    std::string error_;
};

}  // namespace mstest
