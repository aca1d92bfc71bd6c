#pragma once
// A program of the project run by a test as a user runs it: a child process with its
// standard output and error collected, no shell in between.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "MiniJson.h"

namespace mstest {

using namespace std::chrono_literals;

struct ToolRun {
    int status = -1;
    std::string out, err;
};

class Child {
  public:
    // With `stdoutTo` the child's standard output is that file (e.g. /dev/full), not a pipe.
    Child(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
          const std::string& stdoutTo = {}) {
        int out[2], err[2];
        if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return;
        std::vector<std::string> argStore = args, envStore = env;
        std::vector<char*> argv, envp;
        for (auto& a : argStore) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (char** e = environ; *e; ++e) envp.push_back(*e);
        for (auto& e : envStore) envp.push_back(e.data());
        envp.push_back(nullptr);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            ::dup2(out[1], 1);
            ::dup2(err[1], 2);
            if (!stdoutTo.empty()) {
                const int file = ::open(stdoutTo.c_str(), O_WRONLY);
                if (file < 0) ::_exit(126);
                ::dup2(file, 1);
            }
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
        ::close(out[1]);
        ::close(err[1]);
        out_ = out[0];
        err_ = err[0];
    }
    ~Child() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) ::close(out_);
        if (err_ >= 0) ::close(err_);
    }
    void signal(int sig) { ::kill(pid_, sig); }
    pid_t pid() const { return pid_; }
    // Collects output while the child runs until `done` holds for what came so far
    // (true), or `limit` passed or the child closed its output (false).
    bool collectUntil(const std::function<bool(const ToolRun&)>& done, std::chrono::seconds limit = 30s) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!done(run_)) {
            if (std::chrono::steady_clock::now() >= end || !(outOpen_ || errOpen_)) return false;
            poll(100);
        }
        return true;
    }
    // Collects the output until the child ends, at most `limit`.
    ToolRun wait(std::chrono::seconds limit = 120s) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while ((outOpen_ || errOpen_) && std::chrono::steady_clock::now() < end) poll(100);
        if (outOpen_ || errOpen_) ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        run_.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return run_;
    }

  private:
    void poll(int ms) {
        pollfd p[2] = {{outOpen_ ? out_ : -1, POLLIN, 0}, {errOpen_ ? err_ : -1, POLLIN, 0}};
        if (::poll(p, 2, ms) <= 0) return;
        char buffer[4096];
        for (int i = 0; i < 2; ++i) {
            if (!p[i].revents) continue;
            const ssize_t n = ::read(p[i].fd, buffer, sizeof buffer);
            if (n <= 0)
                (i == 0 ? outOpen_ : errOpen_) = false;
            else
                (i == 0 ? run_.out : run_.err).append(buffer, static_cast<std::size_t>(n));
        }
    }

    pid_t pid_ = -1;
    int out_ = -1, err_ = -1;
    bool outOpen_ = true, errOpen_ = true;
    ToolRun run_;
};

inline std::vector<ms::test::Json> JsonLines(const std::string& out) {
    std::vector<ms::test::Json> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) lines.push_back(ms::test::ParseJson(line));
    return lines;
}

}  // namespace mstest
