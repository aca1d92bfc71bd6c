// A 128 KiB firmware write and its read-back through the bootloader simulator on a
// pseudo-terminal paced at 115200 baud, against the wire time of the same traffic.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "BootServer.h"
#include "PosixBootPort.h"
#include "Tarm_SER.h"

namespace fs = std::filesystem;

// Exit status 0 needs both transfers to finish with the full block count and the read-back file to
// equal the image. The time ratios and the device memory comparison are printed but do not change
// the status.
int main() {
    constexpr double kBaud = 115200;
    constexpr int kBlocks = 1024;
    // The process id keeps the folders of runs at the same time apart.
    const fs::path dir =
        fs::temp_directory_path() / ("serflash-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::string image(131072, '\0');
    // 131 is odd, so 256 successive bytes take 256 different values, and neighbouring 128-byte
    // blocks differ in every byte (128 * 131 mod 256 = 128). Two neighbouring blocks swapped would
    // therefore show.
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(i * 131 + 7);
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the worker opens it.
    std::ofstream(dir / "fw.sim", std::ios::binary) << image;

    bootsim::Pty pty;
    bootsim::BootDevice device;
    std::atomic<bool> stop{false};
    // The thread holds references to pty, device and stop, so it must be joined before they go out
    // of scope.
    std::thread server([&] { bootsim::ServeBoot(pty.master(), device, {}, stop); });
    sf::Tarm_SER worker(std::make_unique<sf::PosixBootPort>());
    worker.start(pty.path());
    while (worker.portOpen() < 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));

    const auto t0 = std::chrono::steady_clock::now();
    worker.startWrite(sf::AreaId::Firmware, dir / "fw.sim");
    worker.waitIdle(600000);
    const auto t1 = std::chrono::steady_clock::now();
    const bool written = !worker.failed() && worker.blocks() == kBlocks;
    worker.startRead(sf::AreaId::Firmware, 0, dir / "back.b79");
    worker.waitIdle(600000);
    // Taken before the file is loaded, so that the comparison does not count as transfer time.
    const auto t2 = std::chrono::steady_clock::now();
    const bool read = !worker.failed() && worker.blocks() == kBlocks;
    std::ifstream in(dir / "back.b79", std::ios::binary);
    const std::string back((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

    // Characters on the wire: write request 273 + acknowledgement 9; read request 15 +
    // block answer 258; 10 bits each.
    const double writeWire = kBlocks * (273.0 + 9.0) * 10 / kBaud;
    // 1024 * 273 * 10 / 115200 = 24.27 s; the write comes to 25.07 s in the same way.
    const double readWire = kBlocks * (15.0 + 258.0) * 10 / kBaud;
    const double writeS = std::chrono::duration<double>(t1 - t0).count();
    const double readS = std::chrono::duration<double>(t2 - t1).count();
    std::printf("write    %7.2f s  wire %6.2f s  ratio %.3f\n", writeS, writeWire,
                writeS / writeWire);
    std::printf("read     %7.2f s  wire %6.2f s  ratio %.3f\n", readS, readWire, readS / readWire);
    std::printf("together %7.2f s  wire %6.2f s  ratio %.3f  (target <= 1.3)\n", writeS + readS,
                writeWire + readWire, (writeS + readS) / (writeWire + readWire));
    std::printf("device memory equal to the image: %s; read-back equal: %s\n",
                written && std::equal(image.begin(), image.end(), device.program().begin() + 0x4000,
                                      [](char a, std::uint8_t b) {
                                          // Where char is signed, the image's second byte, 138,
                                          // would compare as -118 without the cast.
                                          return static_cast<std::uint8_t>(a) == b;
                                      })
                    ? "yes"
                    : "NO",
                read && back == image ? "yes" : "NO");
    // The flag comes before the join, which waits for ServeBoot to return.
    stop = true;
    server.join();
    fs::remove_all(dir);
    return written && read && back == image ? 0 : 1;
}
