// Processor time of the Serflash program: idle (engineering panel, no job) and while
// its worker waits for an acknowledgement that does not come.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// User plus system time of a process in seconds, from /proc.
double CpuSeconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(text.substr(close + 2));
    std::string f;
    std::vector<std::string> v;
    while (fields >> f) v.push_back(f);
    if (v.size() < 13) return -1;
    return (std::stod(v[11]) + std::stod(v[12])) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

pid_t Start(const std::vector<std::string>& args) {
    const pid_t pid = fork();
    if (pid == 0) {
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        ::execv(argv[0], argv.data());
        std::_Exit(127);
    }
    return pid;
}

void Stop(pid_t pid) {
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
}

// Processor share of `pid` over `seconds`, after `settle` seconds.
double Share(pid_t pid, double settle, double seconds) {
    std::this_thread::sleep_for(std::chrono::duration<double>(settle));
    const double a = CpuSeconds(pid);
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const double b = CpuSeconds(pid);
    return (b - a) / seconds * 100;
}

}  // namespace

int main() {
    const std::string bin = METERSCOPE_BIN_DIR;
    const fs::path dir = fs::temp_directory_path() / ("serflash-cpu-" + std::to_string(::getpid()));
    fs::create_directories(dir);

    const pid_t idle = Start({bin + "/Serflash"});
    const double idleShare = Share(idle, 1.5, 5);
    Stop(idle);

    // The protection answer comes, then the device stays silent: the first write block
    // waits up to 11 s for its acknowledgement.
    const std::string tty = (dir / "tty").string();
    const pid_t sim = Start({bin + "/meterscope-bootsim", "--link", tty, "--fault", "silent,0,1"});
    while (!fs::exists(tty)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ofstream((dir / "fw.sim"), std::ios::binary) << std::string(4096, 'x');
    const pid_t waiting = Start({bin + "/Serflash", tty, "FW", "FR", "NO", "NO",
                                 (dir / "fw.sim").string(), dir.string() + "/"});
    const double waitShare = Share(waiting, 3, 6);
    Stop(waiting);
    Stop(sim);
    fs::remove_all(dir);

    std::printf("Serflash idle:                 %.2f %% of a core (target < 1 %%)\n", idleShare);
    std::printf("Serflash waiting for an answer: %.2f %% of a core (target < 1 %%)\n", waitShare);
    return 0;
}
