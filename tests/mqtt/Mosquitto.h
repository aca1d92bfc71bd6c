#pragma once
// Debian's Mosquitto broker as a child process of a test, on 127.0.0.1 and a port the test
// picks, with its configuration in a temporary folder; and a small libmosquitto client that
// collects what the broker sends it. The broker ends with the test, even when the test
// process dies.
#include <fcntl.h>
#include <mosquitto.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Ser2Net.h"

namespace mstest {

inline constexpr const char* kMosquitto = "/usr/sbin/mosquitto";

class MosquittoBroker {
  public:
    // `extra` is appended to the listener's configuration ("allow_anonymous true" ...).
    MosquittoBroker(std::filesystem::path folder, std::uint16_t port, std::string extra)
        : folder_(std::move(folder)), port_(port), extra_(std::move(extra)) {}
    ~MosquittoBroker() { stop(); }
    MosquittoBroker(const MosquittoBroker&) = delete;
    MosquittoBroker& operator=(const MosquittoBroker&) = delete;

    std::uint16_t port() const { return port_; }
    std::string log() const {
        std::ifstream in(folder_ / "mosquitto.log");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    // True once the broker listens.
    bool start() {
        const std::filesystem::path config = folder_ / "mosquitto.conf";
        {
            std::ofstream out(config);
            out << "per_listener_settings false\n"
                << "persistence false\n"
                << "log_dest stderr\n"
                << "log_type error\nlog_type warning\nlog_type notice\nlog_type information\n";
            // As root Mosquitto would become the "mosquitto" user and lose the test's files.
            if (::geteuid() == 0) out << "user root\n";
            out << "listener " << port_ << " 127.0.0.1\n" << extra_ << "\n";
        }
        const std::string program = kMosquitto, conf = config.string();
        std::vector<std::string> args = {program, "-c", conf};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        const int out = ::open((folder_ / "mosquitto.log").c_str(),
                               O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        const pid_t parent = ::getpid();
        pid_ = ::fork();
        if (pid_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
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
        return waitListening();
    }

    void stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        int status = 0;
        for (int i = 0; i < 300; ++i) {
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

    static std::uint16_t FreePort() { return Ser2Net::FreePort(); }

  private:
    bool waitListening() {
        for (int i = 0; i < 500 && pid_ > 0; ++i) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return false;
            }
            const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a.sin_port = htons(port_);
            const bool up = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
            ::close(s);
            if (up) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    std::filesystem::path folder_;
    std::uint16_t port_;
    std::string extra_;
    pid_t pid_ = -1;
};

// Subscribes to the given filters and keeps every message, retained or not, in order.
class Subscriber {
  public:
    struct Message {
        std::string topic;
        std::string payload;
        bool retained = false;
    };

    // With a CA file the connection is TLS.
    Subscriber(std::uint16_t port, std::vector<std::string> filters, const std::string& caFile = {})
        : filters_(std::move(filters)) {
        mosquitto_lib_init();
        mosq_ = mosquitto_new(nullptr, true, this);
        if (!caFile.empty()) mosquitto_tls_set(mosq_, caFile.c_str(), nullptr, nullptr, nullptr, nullptr);
        mosquitto_connect_callback_set(mosq_, [](mosquitto* m, void* self, int rc) {
            if (rc != 0) return;
            for (const auto& f : static_cast<Subscriber*>(self)->filters_)
                mosquitto_subscribe(m, nullptr, f.c_str(), 1);
        });
        mosquitto_message_callback_set(mosq_, [](mosquitto*, void* self, const mosquitto_message* m) {
            auto* s = static_cast<Subscriber*>(self);
            std::lock_guard lock(s->mutex_);
            s->messages_.push_back({m->topic,
                                    std::string(static_cast<const char*>(m->payload),
                                                static_cast<std::size_t>(m->payloadlen)),
                                    m->retain});
            s->changed_.notify_all();
        });
        mosquitto_reconnect_delay_set(mosq_, 1, 1, false);
        mosquitto_connect_async(mosq_, "127.0.0.1", port, 30);
        mosquitto_loop_start(mosq_);
    }
    ~Subscriber() {
        mosquitto_disconnect(mosq_);
        mosquitto_loop_stop(mosq_, true);
        mosquitto_destroy(mosq_);
    }

    std::vector<Message> messages() const {
        std::lock_guard lock(mutex_);
        return messages_;
    }
    // The latest payload on a topic once `accept` takes it; empty after 10 s without.
    std::string waitFor(const std::string& topic,
                        const std::function<bool(const std::string&)>& accept = {}) const {
        std::unique_lock lock(mutex_);
        std::string found;
        changed_.wait_for(lock, std::chrono::seconds(10), [&] {
            for (auto it = messages_.rbegin(); it != messages_.rend(); ++it)
                if (it->topic == topic) {
                    if (!accept || accept(it->payload)) {
                        found = it->payload;
                        return true;
                    }
                    return false;
                }
            return false;
        });
        return found;
    }
    std::vector<Message> onTopicPrefix(const std::string& start) const {
        std::lock_guard lock(mutex_);
        std::vector<Message> out;
        for (const auto& m : messages_)
            if (m.topic.rfind(start, 0) == 0) out.push_back(m);
        return out;
    }

  private:
    std::vector<std::string> filters_;
    mosquitto* mosq_ = nullptr;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<Message> messages_;
};

}  // namespace mstest
