// A stand-in for Serflash: writes its arguments, one a line, to the file named by
// SERFLASH_STANDIN_RECORD (beside the program when unset: "arguments.txt"), then
// stays for SERFLASH_STANDIN_STAY_MS milliseconds.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

int main(int argc, char** argv) {
    const char* record = std::getenv("SERFLASH_STANDIN_RECORD");
    const char* stay = std::getenv("SERFLASH_STANDIN_STAY_MS");
    {
        std::ofstream out(record ? record : "arguments.txt");
        for (int i = 1; i < argc; ++i) out << argv[i] << '\n';
    }
    if (stay) std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(stay)));
    return 0;
}
