// Decoding throughput over the real telegrams: header + records + DescribeVif + value and
// unit per frame.
//   bench_core_decode                  Google Benchmark run, frames per second
//   bench_core_decode --passes N       N plain passes (for valgrind --tool=callgrind)
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "decode/Decode.h"
#include "decode/Value.h"

namespace {

using Frame = std::vector<std::uint8_t>;

// The CI 72h frames of the corpus.
std::vector<Frame> LoadFrames() {
    std::vector<Frame> frames;
    const std::filesystem::path dir = std::filesystem::path(METERSCOPE_TELEGRAMS_DIR) / "test-frames";
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (entry.path().extension() != ".hex") continue;
        std::ifstream in(entry.path());
        Frame f;
        for (std::string byte; in >> byte;) f.push_back(static_cast<std::uint8_t>(std::stoul(byte, nullptr, 16)));
        if (f.size() > 21 && f[0] == 0x68 && f[6] == 0x72) frames.push_back(std::move(f));
    }
    return frames;
}

const std::vector<Frame>& Frames() {
    static const std::vector<Frame> frames = LoadFrames();
    return frames;
}

// One frame as a read handles it: header and records, then the list's classification and
// the value column.
std::size_t DecodeOne(const Frame& f, ms::TSlaveM_bus& slave, ms::RecordDecoderState& state,
                      const ms::DecodeStamp* stamp) {
    if (stamp != nullptr) {
        ms::DecodeSlaveHeader(f.data(), f.size(), slave, 1, 0, true, state, ms::WalkMode::Sniffer,
                              *stamp);
    } else {
        ms::DecodeSlaveHeader(f.data(), f.size(), slave, 1, 0, true, state, ms::WalkMode::Sniffer);
    }
    std::size_t chars = 0;
    for (auto& r : slave.Variables) {
        const ms::VifDescription d = ms::DescribeVif(r);
        chars += d.quantity.size() + d.scale.size();
        const ms::RecordValue v = ms::DecodeValue(r);
        chars += v.text.size() + v.unit.size() + (v.kind == ms::RecordValue::Kind::Number);
    }
    return chars;
}

void Run(benchmark::State& st, bool fixedStamp) {
    const auto& frames = Frames();
    const ms::DecodeStamp stamp = ms::CurrentDecodeStamp();
    ms::TSlaveM_bus slave;
    ms::RecordDecoderState state;
    for (auto _ : st) {
        for (const auto& f : frames) {
            benchmark::DoNotOptimize(DecodeOne(f, slave, state, fixedStamp ? &stamp : nullptr));
        }
    }
    st.counters["frames_per_second"] = benchmark::Counter(
        static_cast<double>(st.iterations() * frames.size()), benchmark::Counter::kIsRate);
}

void BM_DecodeCorpus(benchmark::State& st) { Run(st, false); }
void BM_DecodeCorpusFixedStamp(benchmark::State& st) { Run(st, true); }
BENCHMARK(BM_DecodeCorpus);
BENCHMARK(BM_DecodeCorpusFixedStamp);

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--passes") == 0) {
        const long passes = std::stol(argv[2]);
        const auto& frames = Frames();
        ms::TSlaveM_bus slave;
        ms::RecordDecoderState state;
        std::size_t chars = 0;
        for (long p = 0; p < passes; ++p) {
            for (const auto& f : frames) chars += DecodeOne(f, slave, state, nullptr);
        }
        std::printf("%ld passes, %zu frames each, %zu frames, %zu characters\n", passes,
                    frames.size(), passes * frames.size(), chars);
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
