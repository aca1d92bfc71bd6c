// Save and load of a project folder: the three files written through temporary files,
// the two XML documents read back into the process state.
//   bench_core_project      Google Benchmark run; "slaves/records" per size, with the
//                           project file's size and the process's peak memory so far
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <filesystem>
#include <string>

#include "../tests/project/SampleProject.h"
#include "project/ProjectFiles.h"
#include "project/ProjectFolder.h"

namespace {

namespace fs = std::filesystem;

fs::path FolderFor(const benchmark::State& st) {
    const fs::path dir =
        fs::temp_directory_path() /
        ("ms_bench_project_" + std::to_string(st.range(0)) + "_" + std::to_string(st.range(1)));
    fs::create_directories(dir);
    return dir;
}

double PeakRssMb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
}

const std::vector<ms::RtfLine> kTrace(200, ms::RtfLine{"Tx: 10 5B 01 5C 16", {0, 0, 255}});

void Counters(benchmark::State& st, const fs::path& dir) {
    const auto slaves = static_cast<double>(st.range(0));
    st.counters["slaves"] = slaves;
    st.counters["file_MB"] =
        static_cast<double>(fs::file_size(dir / ms::kProjectFileName)) / (1024.0 * 1024.0);
    st.counters["peak_rss_MB"] = PeakRssMb();
}

void BM_SaveProject(benchmark::State& st) {
    const fs::path dir = FolderFor(st);
    ms::AppState state;
    mstest::FillSampleState(state, static_cast<int>(st.range(0)), static_cast<int>(st.range(1)));
    for (auto _ : st) {
        const std::string error = ms::SaveProjectFolder(state, dir, kTrace);
        if (!error.empty()) st.SkipWithError(error.c_str());
    }
    Counters(st, dir);
}

void BM_LoadProject(benchmark::State& st) {
    const fs::path dir = FolderFor(st);
    {
        ms::AppState state;
        mstest::FillSampleState(state, static_cast<int>(st.range(0)),
                                static_cast<int>(st.range(1)));
        ms::SaveProjectFolder(state, dir, kTrace);
    }
    for (auto _ : st) {
        ms::AppState state;
        const ms::ProjectLoadResult r = ms::LoadProjectFolder(state, dir);
        if (!r.ok()) st.SkipWithError(r.error.c_str());
        benchmark::DoNotOptimize(state.ProjectSlaveList.data());
    }
    Counters(st, dir);
    fs::remove_all(dir);
}

void Sizes(benchmark::internal::Benchmark* b) {
    b->Args({250, 10});
    for (int slaves : {1250, 2500, 5000, 10000}) b->Args({slaves, 20});
    b->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(BM_SaveProject)->Apply(Sizes);
BENCHMARK(BM_LoadProject)->Apply(Sizes);

}  // namespace

BENCHMARK_MAIN();
