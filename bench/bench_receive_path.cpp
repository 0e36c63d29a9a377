// Time per received octet on the receive path, as the receive tick drives it:
// the octet goes into the buffer (StoreReceivedOctet, which ReadIntoBuffer
// uses after its read), ParseFrame runs, and an accepted frame clears the
// buffer. At 115200 bit/s an octet (start bit, 8 data bits, stop bit) takes
// 86.8 us on the line; the buffer and parser should cost under 1 % of that.
//
//   typical   UIH frames of 1..97 octets on DLCI 1 and 2 with AT text between
//   noise     a line carrying no acceptable frame: random octets, frames with
//             a wrong FCS, flags only; the buffer fills and lets go over and
//             over
//   full      the octets that arrive while the buffer is nearly full of
//             noise (4868th to 5000th held), the dearest place to parse
//   pty       the whole path over a pseudo-terminal, read included
//             (RxQueueCount, ReadOneByte through the driver); informative,
//             the system calls dominate it
//
// The "rescan" rows time the plain model that scans from position 1 on every
// parse, for comparison.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>

#include "RxReference.h"
#include "link/SubUnit.h"
#include "platform/Serial.h"
#include "platform/Ui.h"
#include "tests/support/Oracle.h"
#include "tests/support/Pty.h"

namespace {

using Octets = std::vector<std::uint8_t>;

constexpr double kLineOctetSeconds = 10.0 / 115200.0;  // 86.8 us
constexpr double kTargetShare = 0.01;

// Frames from the test kit's oracle, the FCS over the header as the
// program's buffer checks it.
void AppendFrame(Octets& out, std::uint8_t address, std::uint8_t control, const std::string& info) {
    const Octets frame = testkit::BuildFrame(address, control, testkit::ToOctets(info), testkit::FcsOver::Header);
    out.insert(out.end(), frame.begin(), frame.end());
}

Octets TypicalStream() {
    std::mt19937 gen(115200);
    const char* texts[] = {"\r\nOK\r\n", "\r\nRING\r\n", "\r\nCONNECT 9600\r\n", "AT+CMUX=0\r", "\r\nNO CARRIER\r\n"};
    Octets s;
    while (s.size() < (1u << 18)) {
        const std::size_t n = 1 + gen() % 97;
        std::string info;
        for (std::size_t k = 0; k < n; ++k) info.push_back(static_cast<char>(0x20 + gen() % 0x5F));
        AppendFrame(s, (gen() % 2) ? 0x07 : 0x0B, 0xEF, info);
        if (gen() % 3 == 0) {
            const std::string t = texts[gen() % 5];
            s.insert(s.end(), t.begin(), t.end());
        }
    }
    return s;
}

Octets NoiseStream(int kind, std::size_t size) {
    std::mt19937 gen(86);
    Octets s;
    while (s.size() < size) {
        switch (kind) {
            case 0: s.push_back(static_cast<std::uint8_t>(gen())); break;
            case 1: {  // frames of every length with a wrong FCS, back to back
                const std::size_t n = gen() % 128;
                std::string info(n, 'z');
                AppendFrame(s, 0x07, 0xEF, info);
                s[s.size() - 2] ^= 0x5A;
                break;
            }
            default: s.push_back(0xF9); break;
        }
    }
    return s;
}

// The link's receive path, as the tick drives it.
struct Link {
    static void Reset() { SubUnit::ClearRxBuffer(); }
    static bool Octet(std::uint8_t b) {
        SubUnit::StoreReceivedOctet(b);
        if (!SubUnit::ParseFrame()) return false;
        SubUnit::ClearRxBuffer();
        return true;
    }
};

// The same with the model that rescans from position 1.
struct Rescan {
    static rxref::Model& M() {
        static rxref::Model m;
        return m;
    }
    static void Reset() { M().Clear(); }
    static bool Octet(std::uint8_t b) {
        M().Store(b);
        if (!M().Parse()) return false;
        M().Clear();
        return true;
    }
};

void SetPerOctet(benchmark::State& state, double octets) {
    state.counters["per_octet"] = benchmark::Counter(octets, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.SetItemsProcessed(static_cast<std::int64_t>(octets));
}

template <class Path>
void BM_Stream(benchmark::State& state, const Octets& stream) {
    Path::Reset();
    std::size_t frames = 0;
    for (auto _ : state)
        for (const auto b : stream) frames += Path::Octet(b);
    benchmark::DoNotOptimize(frames);
    SetPerOctet(state, static_cast<double>(stream.size()) * static_cast<double>(state.iterations()));
}

// Octets 4868..5000 of a buffer of noise; filling it is not timed.
template <class Path>
void BM_Full(benchmark::State& state, const Octets& noise) {
    const std::size_t fill = SubUnit::RxBufferSize - SubUnit::kLongestFrame;
    std::size_t frames = 0;
    for (auto _ : state) {
        Path::Reset();
        for (std::size_t k = 0; k < fill; ++k) frames += Path::Octet(noise[k]);
        const auto start = std::chrono::steady_clock::now();
        for (std::size_t k = fill; k < SubUnit::RxBufferSize; ++k) frames += Path::Octet(noise[k]);
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    benchmark::DoNotOptimize(frames);
    SetPerOctet(state, static_cast<double>(SubUnit::kLongestFrame) * static_cast<double>(state.iterations()));
}

// The whole path over a pseudo-terminal: the modem's side writes a block, the
// tick's loop reads and parses it octet by octet.
void BM_Pty(benchmark::State& state, const Octets& stream) {
    std::optional<testkit::Pty> pty;
    try {
        pty.emplace();
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    platform::SetSleepHook([](std::uint32_t) {});
    pty->MapCom(1);
    if (!SubUnit::OpenModemPort(0, 12)) {
        state.SkipWithError("cannot open the pseudo-terminal");
        return;
    }
    pty->Read(1);  // the probe octet OpenModemPort sends
    SubUnit::ClearRxBuffer();
    constexpr std::size_t kBlock = 2048;
    std::size_t at = 0, octets = 0, frames = 0;
    for (auto _ : state) {
        if (at + kBlock > stream.size()) at = 0;
        pty->Write(std::string_view(reinterpret_cast<const char*>(stream.data() + at), kBlock));
        at += kBlock;
        testkit::WaitFor([] { return SubUnit::RxQueueCount() >= static_cast<std::int32_t>(kBlock); },
                         std::chrono::seconds(2));
        const auto start = std::chrono::steady_clock::now();
        const std::int32_t k = SubUnit::RxQueueCount();
        for (std::int32_t i = 0; i < k; ++i) {
            SubUnit::ReadOneByte();
            if (SubUnit::ParseFrame()) {
                ++frames;
                SubUnit::ClearRxBuffer();
            }
        }
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        octets += static_cast<std::size_t>(k);
    }
    benchmark::DoNotOptimize(frames);
    SetPerOctet(state, static_cast<double>(octets));
    SubUnit::CloseModemPort();
    platform::SetSleepHook(nullptr);
}

const Octets& Typical() {
    static const Octets s = TypicalStream();
    return s;
}
const Octets& Noise(int kind) {
    static const Octets s[3] = {NoiseStream(0, 1 << 16), NoiseStream(1, 1 << 16), NoiseStream(2, 1 << 16)};
    return s[kind];
}
// Enough to fill the buffer twice over; the rescan is slow.
const Octets& ShortNoise(int kind) {
    static const Octets s[3] = {NoiseStream(0, 12000), NoiseStream(1, 12000), NoiseStream(2, 12000)};
    return s[kind];
}

void Register() {
    benchmark::RegisterBenchmark("typical/link", [](benchmark::State& s) { BM_Stream<Link>(s, Typical()); });
    benchmark::RegisterBenchmark("typical/rescan", [](benchmark::State& s) { BM_Stream<Rescan>(s, Typical()); });
    const char* noiseNames[] = {"random", "bad-fcs-frames", "flags"};
    for (int kind = 0; kind < 3; ++kind) {
        const std::string n = noiseNames[kind];
        benchmark::RegisterBenchmark(("noise/" + n + "/link").c_str(),
                                     [kind](benchmark::State& s) { BM_Stream<Link>(s, Noise(kind)); });
        benchmark::RegisterBenchmark(("full/" + n + "/link").c_str(),
                                     [kind](benchmark::State& s) { BM_Full<Link>(s, Noise(kind)); })
            ->UseManualTime()
            ->MinTime(0.02);  // only 133 of every 5000 octets are timed
    }
    for (int kind = 0; kind < 3; ++kind) {
        const std::string n = noiseNames[kind];
        benchmark::RegisterBenchmark(("noise/" + n + "/rescan").c_str(), [kind](benchmark::State& s) {
            BM_Stream<Rescan>(s, ShortNoise(kind));
        })->Iterations(kind == 2 ? 1 : 5);
        benchmark::RegisterBenchmark(("full/" + n + "/rescan").c_str(),
                                     [kind](benchmark::State& s) { BM_Full<Rescan>(s, ShortNoise(kind)); })
            ->UseManualTime()
            ->Iterations(kind == 2 ? 2 : 20);
    }
    benchmark::RegisterBenchmark("pty/typical/whole-path", [](benchmark::State& s) { BM_Pty(s, Typical()); })
        ->UseManualTime()
        ->Iterations(40);
}

// Keeps the time per octet of every run for the summary.
class Collector : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& r : runs) {
            const auto it = r.counters.find("per_octet");
            if (it != r.counters.end() && !r.error_occurred) perOctet[r.benchmark_name()] = it->second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> perOctet;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    Register();
    Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    benchmark::Shutdown();

    std::printf("\nReceive path, time per received octet; one octet on the line at 115200 bit/s takes %.1f us,\n"
                "the target is under %.0f %% of that (%.3f us) for the buffer and parser.\n\n",
                kLineOctetSeconds * 1e6, kTargetShare * 100, kLineOctetSeconds * kTargetShare * 1e6);
    std::printf("%-52s %10s %11s\n", "run", "us/octet", "of line");
    double worstLink = 0;
    for (const auto& [name, seconds] : collector.perOctet) {
        const double share = seconds / kLineOctetSeconds;
        const bool link = name.find("/link") != std::string::npos;
        if (link) worstLink = std::max(worstLink, seconds);
        const char* note = link                        ? (share < kTargetShare ? "within target" : "OVER TARGET")
                           : name.rfind("pty", 0) == 0 ? "whole path with the reads, informative"
                                                       : "rescan from position 1, for comparison";
        std::printf("%-52s %10.4f %10.3f%%  %s\n", name.c_str(), seconds * 1e6, share * 100, note);
    }
    if (worstLink > 0)
        std::printf("\nDearest link figure: %.4f us per octet, %.3f %% of the line time.\n", worstLink * 1e6,
                    worstLink / kLineOctetSeconds * 100);
    return 0;
}
