// Arbitrary octets through the receive path, one at a time as the port
// delivers them: each goes into the buffer (StoreReceivedOctet), ParseFrame
// runs as often as the caller chooses, and an accepted frame clears the
// buffer, as every caller does. Checked after every step: the buffer never
// holds more than it can, positions behind RxCount stay 0, an accepted
// frame's data is exactly its n octets of the input held and its FCS
// matches, and the link gives what the plain model (rescan from position 1)
// gives for the same calls. The model lets go of octets from a full buffer
// at a cost of the whole buffer per octet, so it follows only the first
// kModelOverflow octets stored into a full buffer; from there on the link's
// own checks go on alone (that keeps the target at thousands of inputs a
// second under the sanitizers).
//
// The first input octet picks the caller:
//   bits 0-1  parse after every octet (the receive tick), every 7th, 61st or
//             997th (handlers that read all and then parse)
//   bit 2     start with the buffer nearly full of the input, written
//             straight into it, then feed the input over and over until
//             at least 600 octets went in, so that short inputs fill the
//             buffer too (and cheaply: the octets before are not parsed
//             one by one)
//   bit 3     an accepted frame is consumed, as the receive tick does (the
//             frame and what stands in front of it go, parsing repeats),
//             instead of clearing the buffer
//   bit 4     the rest of the input describes frames, which are written back
//             to back as modules send them, one flag closing a frame and
//             opening the next (now and then two flags between them); fed
//             as the receive tick reads, every frame must be reported once,
//             in order, whole
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "RxReference.h"
#include "link/CRS.h"
#include "link/SubUnit.h"
#include "platform/Ui.h"

namespace {

void Check(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "receive path: %s\n", what);
    std::abort();
}

constexpr int kModelOverflow = 24;
// Likewise the model follows only the first frames consumed: each costs it
// the whole buffer.
constexpr int kModelConsumes = 12;

class Run {
public:
    void Store(std::uint8_t b) {
        SubUnit::StoreReceivedOctet(b);
        fed_.push_back(b);
        Check(SubUnit::RxCount <= SubUnit::RxBufferSize, "more held than the buffer holds");
        if (modelOn_ && model_.count >= rxref::kSize && ++overflowStores_ > kModelOverflow) modelOn_ = false;
        if (!modelOn_) {
            if (++stores_ % 509 == 0) CompareBuffers();
            highWater_ = std::max<std::size_t>(highWater_, SubUnit::RxCount);
            return;
        }
        model_.Store(b);
        Check(SubUnit::RxCount == model_.count, "count differs from the model");
        // Appending alone touches the last position; compare all of it now
        // and then and whenever the buffer had to let go.
        Check(SubUnit::RxBuffer[SubUnit::RxCount - 1u] == model_.At(model_.count), "last octet differs");
        if (SubUnit::RxCount < lastCount_ || ++stores_ % 509 == 0) CompareBuffers();
        lastCount_ = SubUnit::RxCount;
        highWater_ = std::max<std::size_t>(highWater_, SubUnit::RxCount);
    }

    void Parse() {
        const bool got = SubUnit::ParseFrame();
        ++parses_;
        // The model rescans everything. It is compared whenever the link
        // accepts; otherwise, on a short input, after every parse while
        // little is held and every 32nd beyond, and on a long one after
        // every 256th.
        const bool often = small_ && (SubUnit::RxCount <= 512 || parses_ % 32 == 0);
        const bool compare = modelOn_ && (got || often || parses_ % 256 == 0);
        if (compare) {
            const bool want = model_.Parse();
            Check(got == want, "parse result differs from the model");
            if (got) {
                Check(SubUnit::FrameDLCI == model_.frameDLCI, "DLCI differs from the model");
                Check(SubUnit::FrameControl == model_.frameControl, "control differs from the model");
                Check(SubUnit::FrameData == model_.frameData, "data differs from the model");
            }
        }
        if (!got) return;
        CheckAccepted();
        if (consume_) {
            SubUnit::ConsumeFrame();
            if (modelOn_ && ++consumes_ > kModelConsumes) modelOn_ = false;
            if (modelOn_) model_.Consume();
            if (consumes_ <= 4 || consumes_ % 8 == 0) CompareBuffers();
            lastCount_ = SubUnit::RxCount;
            Parse();
            return;
        }
        // The flag that closed the frame, the last octet held, stays behind
        // the emptied buffer.
        const bool flagBehind = acceptedEnd_ == SubUnit::RxCount && SubUnit::RxBuffer[SubUnit::RxCount - 1u] == 0xF9;
        SubUnit::ClearRxBuffer();
        model_.Clear();
        // A model that stood aside has a buffer of its own by now: it starts
        // again from the link's state.
        if (!modelOn_) model_.flagBehind = flagBehind;
        modelOn_ = true;
        overflowStores_ = 0;
        consumes_ = 0;
        fed_.clear();
        lastCount_ = 0;
        highWater_ = 0;
    }

    void ConsumeAccepted(bool on) { consume_ = on; }
    // A buffer that already holds octets nobody parsed, as after a command
    // that read everything waiting.
    void Prefill(const std::uint8_t* data, std::size_t size, std::size_t count) {
        for (std::size_t k = 0; k < count; ++k) {
            SubUnit::StoreReceivedOctet(data[k % size]);
            model_.Store(data[k % size]);
            fed_.push_back(data[k % size]);
        }
        lastCount_ = SubUnit::RxCount;
        highWater_ = std::max<std::size_t>(highWater_, SubUnit::RxCount);
    }
    void Small(bool on) { small_ = on; }

    // Behind the most ever held since the buffer was last cleared nothing
    // was written: the comparisons stop there.
    void CompareBuffers() {
        static const std::array<std::uint8_t, SubUnit::RxBufferSize> zeros{};
        const std::size_t end = std::max<std::size_t>(highWater_, SubUnit::RxCount);
        Check(std::memcmp(&SubUnit::RxBuffer[SubUnit::RxCount], zeros.data(), end - SubUnit::RxCount) == 0,
              "octet behind the held ones");
        if (!modelOn_) return;
        Check(std::memcmp(SubUnit::RxBuffer.data(), model_.buffer.data(), end) == 0, "buffer differs from the model");
        Check(SubUnit::FindOK() == model_.FindOK(), "FindOK differs from the model");
    }

private:
    // The frame reported is whole in the held octets, which are octets of the
    // input in the order they came.
    void CheckAccepted() {
        // The first acceptable frame in the octets held now, found by the
        // plain search over a copy of them.
        rxref::Model& held = scratch_;
        std::memcpy(held.buffer.data(), SubUnit::RxBuffer.data(), SubUnit::RxCount);
        held.count = SubUnit::RxCount;
        int stop = 0;
        int p = held.Search(stop);
        const auto at = [](int q) { return SubUnit::RxBuffer[static_cast<std::size_t>(q - 1)]; };
        // Or the frame on the flag in front of position 1, which closed the
        // frame taken out before it.
        if (SubUnit::RxCount >= 5 && FrameOnFlagBehind()) p = 0;
        Check(p >= 0 && (p > 0 || SubUnit::RxCount >= 5), "accepted with no frame held");
        const int n = at(p + 3) >> 1;
        acceptedEnd_ = p + n + 5;
        Check(p == 0 || at(p) == 0xF9, "frame does not start on a flag");
        Check(p > 0 || at(n + 5) == 0xF9, "frame on the flag behind without its closing flag");
        Check(p + n + 5 <= SubUnit::RxCount, "frame not complete");
        Check(SubUnit::FrameData.size() == static_cast<std::size_t>(n), "data is not n octets");
        Check(std::memcmp(SubUnit::FrameData.data(), &SubUnit::RxBuffer[static_cast<std::size_t>(p + 3)],
                          static_cast<std::size_t>(n)) == 0,
              "data is not the info octets held");
        Check(CRS::CalcFCS(&SubUnit::RxBuffer[static_cast<std::size_t>(p)], 3) == at(p + n + 4), "FCS does not match");
        Check(testkit::OracleFcs(&SubUnit::RxBuffer[static_cast<std::size_t>(p)], 3) == at(p + n + 4),
              "FCS does not match its definition");
        Check(SubUnit::FrameDLCI == at(p + 1) >> 2 && SubUnit::FrameControl == (at(p + 2) & 0xEF),
              "address or control not the frame's");
        if (fed_.size() > 2048) return;  // the search is quadratic in the worst case
        const auto first = SubUnit::RxBuffer.begin();
        Check(std::search(fed_.begin(), fed_.end(), first, first + SubUnit::RxCount) != fed_.end(),
              "held octets are not a run of the input");
    }

    // The frame reported is the one that begins at position 1, behind the
    // flag that closed the frame before.
    static bool FrameOnFlagBehind() {
        const auto at = [](int q) { return SubUnit::RxBuffer[static_cast<std::size_t>(q - 1)]; };
        const int n = at(3) >> 1;
        return at(1) != 0xF9 && n + 5 <= SubUnit::RxCount && at(n + 5) == 0xF9 && SubUnit::FrameDLCI == at(1) >> 2 &&
               SubUnit::FrameControl == (at(2) & 0xEF) && SubUnit::FrameData.size() == static_cast<std::size_t>(n) &&
               std::memcmp(SubUnit::FrameData.data(), &SubUnit::RxBuffer[3], static_cast<std::size_t>(n)) == 0 &&
               testkit::OracleFcs(&SubUnit::RxBuffer[0], 3) == at(n + 4);
    }

    rxref::Model model_;
    rxref::Model scratch_;
    bool modelOn_ = true;
    int overflowStores_ = 0;
    int consumes_ = 0;
    bool consume_ = false;
    bool small_ = true;
    std::vector<std::uint8_t> fed_;
    std::uint16_t lastCount_ = 0;
    int acceptedEnd_ = 0;  // the closing flag's position of the frame accepted last
    std::size_t highWater_ = 0;
    std::uint64_t stores_ = 0;
    std::uint64_t parses_ = 0;
};

}  // namespace

// Frames back to back on shared flags, read as the receive tick reads
// them: each one is reported once, in order, with its own data. Info octets
// hold no flag (nothing in a frame's info marks where it ends, so a frame
// inside another's info would be found by any parser).
void SharedFlagStream(const std::uint8_t* data, std::size_t size, bool consume) {
    struct Sent {
        std::uint8_t dlci, control;
        std::string info;
    };
    std::vector<Sent> sent;
    std::vector<std::uint8_t> line{0xF9};
    std::size_t i = 0;
    while (i < size && sent.size() < 200) {
        const std::uint8_t shape = data[i++];
        const std::uint8_t address = static_cast<std::uint8_t>(((shape & 0x03) << 2) | 0x03);
        const std::uint8_t control = (shape & 0x04) ? 0x73 : 0xEF;
        const std::size_t n = std::min<std::size_t>(shape >> 3, size - i);
        std::string info;
        for (std::size_t k = 0; k < n; ++k) info.push_back(static_cast<char>(data[i + k] == 0xF9 ? 0x7E : data[i + k]));
        i += n;
        const std::uint8_t header[3] = {address, control, static_cast<std::uint8_t>(n * 2 + 1)};
        line.insert(line.end(), header, header + 3);
        line.insert(line.end(), info.begin(), info.end());
        line.push_back(testkit::OracleFcs(header, 3));
        line.push_back(0xF9);
        if ((shape & 0xC0) == 0xC0 && control == 0xEF) line.push_back(0xF9);  // now and then a flag of its own
        sent.push_back({static_cast<std::uint8_t>(address >> 2), static_cast<std::uint8_t>(control & 0xEF), info});
    }
    SubUnit::CloseModemPort();
    SubUnit::ClearRxBuffer();
    std::size_t got = 0;
    for (const std::uint8_t b : line) {
        SubUnit::StoreReceivedOctet(b);
        while (SubUnit::ParseFrame()) {
            Check(got < sent.size(), "a frame reported that was never sent");
            Check(SubUnit::FrameDLCI == sent[got].dlci && SubUnit::FrameControl == sent[got].control &&
                      SubUnit::FrameData == sent[got].info,
                  "a frame on a shared flag lost, doubled or out of order");
            ++got;
            if (consume) {
                SubUnit::ConsumeFrame();
            } else {
                SubUnit::ClearRxBuffer();
                break;
            }
        }
    }
    Check(got == sent.size(), "a frame on a shared flag never reported");
    SubUnit::ClearRxBuffer();
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    // Time plays no part here: a clock that stands still costs nothing.
    static const bool clockSet = [] {
        platform::SetClockHook([] { return platform::Clock::time_point{}; });
        return true;
    }();
    (void)clockSet;
    static const std::size_t cadences[4] = {1, 7, 61, 997};
    const std::size_t cadence = cadences[data[0] & 3];
    const bool repeat = data[0] & 4;
    const bool consume = data[0] & 8;
    const bool sharedFlags = data[0] & 16;
    ++data;
    --size;
    if (sharedFlags) {
        SharedFlagStream(data, size, consume);
        return 0;
    }
    // The octets stored one by one: the input once, or, behind a nearly
    // full buffer, the input over and over until at least 600 went in.
    const std::size_t total = repeat ? std::max<std::size_t>(size, 600) : size;
    const std::size_t prefill = repeat ? rxref::kSize - 200 - data[size / 2] : 0;

    // Each input is a line of its own: nothing of the one before, not even
    // the flag it may have ended on.
    SubUnit::CloseModemPort();
    SubUnit::ClearRxBuffer();
    Run run;
    run.ConsumeAccepted(consume);
    run.Small(!repeat && size <= 256);
    if (prefill > 0) run.Prefill(data, size, prefill);
    for (std::size_t k = 0; k < total; ++k) {
        run.Store(data[(prefill + k) % size]);
        if ((k + 1) % cadence == 0) run.Parse();
    }
    run.Parse();
    run.CompareBuffers();
    SubUnit::ClearRxBuffer();
    return 0;
}
