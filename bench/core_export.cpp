// Configuration document of a 250-slave project (10 records each) for the Concentrator
// type: building the document alone, and the whole export to a file.
//   bench_core_export            Google Benchmark run, milliseconds per export
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "project/ConfigExport.h"

namespace {

void FillProject(ms::AppState& state) {
    state.current = {6, 2};
    state.options.sendSndNke = true;
    for (int i = 0; i < 250; ++i) {
        ms::TSlaveM_bus s;
        s.Primary_Addresss = static_cast<std::uint16_t>(i);
        s.Secondary_Addresss = std::to_string(10000000 + i * 37);
        s.description =
            "Heat meter, building " + std::to_string(i / 10) + " flat " + std::to_string(i % 10);
        // Spread over six combinations so the groups change often.
        s.BaudRate = static_cast<std::uint8_t>(i % 3 == 0 ? 6 : i % 3 == 1 ? 4 : 3);
        s.parity = static_cast<std::uint8_t>(i % 2 == 0 ? 2 : 0);
        for (int k = 0; k < 10; ++k) {
            ms::TstrutturaDato r;
            r.dimension = (k % 5 == 4) ? 13 : 1 + k % 7;
            r.nbyte = 8;
            r.type_data = static_cast<std::uint16_t>(k == 9 ? 255 : k == 4 ? 21 : k);
            r.VIF = static_cast<std::uint8_t>(k == 3 ? 0xFD : 0x80 | (0x13 + k));
            r.casovif = k == 3 ? 1 : 0;
            r.prinvife = 0x20 + k;
            r.VIFASCII = k == 4 ? "kWh" : "";
            r.function_fild = static_cast<std::uint16_t>(k % 4);
            r.storage_number = k;
            r.Description = "Value " + std::to_string(k) + " & more <of it>";
            s.Variables.push_back(r);
        }
        state.SlaveList.push_back(std::move(s));
    }
}

constexpr int kConcentrator = 4;

void BM_Document(benchmark::State& st) {
    ms::AppState state;
    FillProject(state);
    std::size_t bytes = 0;
    for (auto _ : st) {
        const std::string doc = ms::ConfigurationDocument(state, kConcentrator);
        bytes = doc.size();
        benchmark::DoNotOptimize(doc.data());
    }
    st.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_Document)->Unit(benchmark::kMillisecond);

void BM_ExportToFile(benchmark::State& st) {
    ms::AppState state;
    FillProject(state);
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / "meterscope_bench_export";
    std::filesystem::create_directories(dir);
    for (auto _ : st) {
        const std::string error = ms::ExportConfiguration(state, kConcentrator, dir / "M_Bus.xml");
        if (!error.empty()) st.SkipWithError(error.c_str());
    }
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_ExportToFile)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
