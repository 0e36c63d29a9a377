// The whole program under load: the real window (offscreen, the Qt face and
// its services as the program has them) over the simulated modem on a
// pseudo-terminal. Each scenario is a file of this folder and registers its
// benchmarks; each runs once and reports its figures as counters, which
// scripts/bench.sh gathers into one table (docs/benchmarks.md lists the
// rows). CMUX_BENCH_VERBOSE=1 prints what each receive box shows of its
// stream.
#include <QApplication>
#include <cstdlib>

#include <benchmark/benchmark.h>

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
