// Row 1 in instructions: the line rate counted in instructions, which a busy
// machine does not skew as it skews CPU time. It runs under callgrind, as
// scripts/bench.sh starts it:
//   CMUX_BENCH_CALLGRIND_DIR=DIR valgrind --tool=callgrind --instr-atstart=no
//     --collect-atstart=no --callgrind-out-file=DIR/window.out
//     bench_window --benchmark_filter=window/instructions
// and counts the user-space instructions of the whole process, every thread,
// over the measured stretch only, per octet of the frames that reached the
// boxes in it, for CMUX_BENCH_INSTRUCTIONS_SECONDS (20) at
// CMUX_BENCH_INSTRUCTIONS_RATE octets a second a channel (5760). Beside it,
// in the same run, `cat` and (when installed) picocom read the same streams
// under callgrind, counted over their whole run (their start-up is a few
// hundred thousand instructions) per octet they passed on. Under callgrind
// everything runs some 50 times slower; octets_per_s against
// line_octets_per_s tells whether the program still kept up with the line.
//
//   instructions             as the program runs, beside cat and picocom
//   instructions_tapped      with --capture and --trace on
//   instructions_glyph_runs  with no word pictures in the receive boxes
#include <QTemporaryDir>
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>
#include <valgrind/callgrind.h>

#include "bench/window/Streams.h"
#include "window/SessionTap.h"
#include "window/qt/LinePainter.h"

namespace {

using bench::SetCounter;

std::string CallgrindDir() {
    const char* d = std::getenv("CMUX_BENCH_CALLGRIND_DIR");
    return d ? d : "";
}

// The instructions a callgrind output file counted; -1 without one.
double CallgrindTotal(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    double total = -1;
    while (std::getline(in, line))
        if (line.rfind("summary: ", 0) == 0 || line.rfind("totals: ", 0) == 0)
            total = std::strtod(line.c_str() + line.find(' '), nullptr);
    return total;
}

bool OnPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "";
    for (std::size_t from = 0; from <= dirs.size();) {
        const std::size_t to = std::min(dirs.find(':', from), dirs.size());
        if (::access((dirs.substr(from, to - from) + "/" + program).c_str(), X_OK) == 0) return true;
        from = to + 1;
    }
    return false;
}

enum class Variant { Plain, Tapped, GlyphRuns };

// Tapped: with --capture and --trace on (to files), and no peers beside it:
// what seeing the line costs an octet. GlyphRuns: the receive boxes draw
// every line as its glyphs, no word pictures: what the pictures save.
void Instructions(benchmark::State& state, Variant variant) {
    const bool tapped = variant == Variant::Tapped;
    const bool peers = variant == Variant::Plain;
    const std::string dir = CallgrindDir();
    if (!RUNNING_ON_VALGRIND || dir.empty()) {
        state.SkipWithError(
            "counts instructions only under callgrind with CMUX_BENCH_CALLGRIND_DIR (see scripts/bench.sh)");
        return;
    }
    const double seconds = bench::EnvNumber("CMUX_BENCH_INSTRUCTIONS_SECONDS", 20);
    const auto rate = static_cast<std::uint32_t>(bench::EnvNumber("CMUX_BENCH_INSTRUCTIONS_RATE", 5760));
    auto counted = [&dir](const std::string& name, std::vector<std::string> command) {
        command.insert(command.begin(),
                       {"valgrind", "--tool=callgrind", "--callgrind-out-file=" + dir + "/" + name + ".out"});
        return bench::Reader{command, dir + "/" + name + ".data"};
    };
    std::vector<bench::Reader> readers;
    if (peers) readers.push_back(counted("cat", {"cat"}));
    const bool picocom = peers && OnPath("picocom");
    if (picocom) readers.push_back(counted("picocom", {"picocom", "-q", "-b", "115200", "--nolock", "{}"}));
    QTemporaryDir files;
    std::unique_ptr<MainUnit::SessionTap> tap;
    if (tapped)
        tap = std::make_unique<MainUnit::SessionTap>(
            tap::TapOptions{files.filePath(QStringLiteral("line.pcap")).toStdString(),
                            files.filePath(QStringLiteral("line.trace")).toStdString()},
            "cmux-demo");
    // Each measured stretch is dumped to the next numbered file.
    static int dumps = 0;
    const int dump = ++dumps;
    bench::StreamRun run;
    qtface::LinePainter::UseWordPictures(variant != Variant::GlyphRuns);
    for (auto _ : state) {
        const bool ran = bench::RunStreams(state, rate, seconds, false, readers, run, [](bool start) {
            if (start) {
                CALLGRIND_START_INSTRUMENTATION;
                CALLGRIND_ZERO_STATS;
                CALLGRIND_TOGGLE_COLLECT;
            } else {
                CALLGRIND_TOGGLE_COLLECT;
                CALLGRIND_DUMP_STATS_AT("line rate");
                CALLGRIND_STOP_INSTRUMENTATION;
            }
        });
        if (!ran) break;
        state.SetIterationTime(run.seconds);
    }
    qtface::LinePainter::UseWordPictures(true);
    if (state.error_occurred()) return;
    double octets = 0;
    for (const auto& a : run.arrivals) octets += static_cast<double>(a.octets.size() + 6);
    const double lineOctets = run.LineOctets();
    const double instructions = CallgrindTotal(dir + "/window.out." + std::to_string(dump));
    auto perOctet = [](double count, double octets) { return count > 0 && octets > 0 ? count / octets : -1; };
    SetCounter(state, "octets_received", octets);
    SetCounter(state, "octets_per_s", octets / run.seconds);
    SetCounter(state, "line_octets_per_s", lineOctets / run.seconds);
    SetCounter(state, "instructions", instructions);
    SetCounter(state, "instructions_per_octet", perOctet(instructions, octets));
    if (!peers) return;
    SetCounter(state, "cat_instructions_per_octet", perOctet(CallgrindTotal(dir + "/cat.out"), run.readerOctets.at(0)));
    SetCounter(state, "picocom_instructions_per_octet",
               picocom ? perOctet(CallgrindTotal(dir + "/picocom.out"), run.readerOctets.at(1)) : -1);
}
void BM_Instructions(benchmark::State& state) { Instructions(state, Variant::Plain); }
void BM_InstructionsTapped(benchmark::State& state) { Instructions(state, Variant::Tapped); }
void BM_InstructionsGlyphRuns(benchmark::State& state) { Instructions(state, Variant::GlyphRuns); }

}  // namespace

BENCHMARK(BM_Instructions)->Name("window/instructions")->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_InstructionsTapped)->Name("window/instructions_tapped")->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_InstructionsGlyphRuns)
    ->Name("window/instructions_glyph_runs")
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);
