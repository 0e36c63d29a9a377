// Arbitrary octets through the receive path, one at a time as the port
// delivers them: each goes into the buffer (StoreReceivedOctet), ParseFrame
// runs as often as the caller chooses, and an accepted frame clears the
// buffer, as every caller does. Checked after every step: the buffer never
// holds more than it can, positions behind RxCount stay 0, an accepted
// frame's data is exactly its n octets of the input held and its FCS
// matches, and the link gives what the plain model (rescan from position 1)
// gives for the same calls.
//
// The first input octet picks the caller:
//   bits 0-1  parse after every octet (the receive tick), every 7th, 61st or
//             997th (handlers that read all and then parse)
//   bit 2     feed the input over and over until 12000 octets went in, so
//             that short inputs fill the buffer too
//   bit 3     an accepted frame is consumed, as the receive tick does (the
//             frame and what stands in front of it go, parsing repeats),
//             instead of clearing the buffer
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "RxReference.h"
#include "link/CRS.h"
#include "link/SubUnit.h"

namespace {

void Check(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "receive path: %s\n", what);
    std::abort();
}

class Run {
public:
    void Store(std::uint8_t b) {
        SubUnit::StoreReceivedOctet(b);
        model_.Store(b);
        fed_.push_back(b);
        Check(SubUnit::RxCount <= SubUnit::RxBufferSize, "more held than the buffer holds");
        Check(SubUnit::RxCount == model_.count, "count differs from the model");
        // Appending alone touches the last position; compare all of it now
        // and then and whenever the buffer had to let go.
        Check(SubUnit::RxBuffer[SubUnit::RxCount - 1u] == model_.At(model_.count), "last octet differs");
        if (SubUnit::RxCount < lastCount_ || ++stores_ % 509 == 0) CompareBuffers();
        lastCount_ = SubUnit::RxCount;
    }

    void Parse() {
        const bool got = SubUnit::ParseFrame();
        ++parses_;
        // The model rescans everything; with a large buffer it is compared
        // at every 32nd parse only, and whenever the link accepts.
        const bool compare = got || SubUnit::RxCount <= 512 || parses_ % 32 == 0;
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
            model_.Consume();
            CompareBuffers();
            lastCount_ = SubUnit::RxCount;
            Parse();
            return;
        }
        SubUnit::ClearRxBuffer();
        model_.Clear();
        fed_.clear();
        lastCount_ = 0;
    }

    void ConsumeAccepted(bool on) { consume_ = on; }

    void CompareBuffers() {
        Check(std::memcmp(SubUnit::RxBuffer.data(), model_.buffer.data(), SubUnit::RxBufferSize) == 0,
              "buffer differs from the model");
        for (std::size_t p = SubUnit::RxCount; p < SubUnit::RxBufferSize; ++p)
            Check(SubUnit::RxBuffer[p] == 0, "octet behind the held ones");
        Check(SubUnit::FindOK() == model_.FindOK(), "FindOK differs from the model");
    }

private:
    // The frame reported is whole in the held octets, which are octets of the
    // input in the order they came.
    void CheckAccepted() {
        int stop = 0;
        const int p = model_.Search(stop);
        Check(p > 0, "accepted with no frame held");
        const auto at = [](int q) { return SubUnit::RxBuffer[static_cast<std::size_t>(q - 1)]; };
        const int n = at(p + 3) >> 1;
        Check(at(p) == 0xF9, "frame does not start on a flag");
        Check(p + n + 5 <= SubUnit::RxCount, "frame not complete");
        Check(SubUnit::FrameData.size() == static_cast<std::size_t>(n), "data is not n octets");
        Check(std::memcmp(SubUnit::FrameData.data(), &SubUnit::RxBuffer[static_cast<std::size_t>(p + 3)],
                          static_cast<std::size_t>(n)) == 0,
              "data is not the info octets held");
        Check(CRS::CalcFCS(&SubUnit::RxBuffer[static_cast<std::size_t>(p)], 3) == at(p + n + 4), "FCS does not match");
        Check(rxref::BitwiseFcs(&SubUnit::RxBuffer[static_cast<std::size_t>(p)], 3) == at(p + n + 4),
              "FCS does not match its definition");
        Check(SubUnit::FrameDLCI == at(p + 1) >> 2 && SubUnit::FrameControl == (at(p + 2) & 0xEF),
              "address or control not the frame's");
        const auto held = SubUnit::RxBuffer.begin();
        Check(std::search(fed_.begin(), fed_.end(), held, held + SubUnit::RxCount) != fed_.end(),
              "held octets are not a run of the input");
    }

    rxref::Model model_;
    bool consume_ = false;
    std::vector<std::uint8_t> fed_;
    std::uint16_t lastCount_ = 0;
    std::uint64_t stores_ = 0;
    std::uint64_t parses_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    static const std::size_t cadences[4] = {1, 7, 61, 997};
    const std::size_t cadence = cadences[data[0] & 3];
    const bool repeat = data[0] & 4;
    const bool consume = data[0] & 8;
    ++data;
    --size;
    const std::size_t total = repeat ? std::max<std::size_t>(size, 12000) : size;

    SubUnit::ClearRxBuffer();
    Run run;
    run.ConsumeAccepted(consume);
    for (std::size_t k = 0; k < total; ++k) {
        run.Store(data[k % size]);
        if ((k + 1) % cadence == 0) run.Parse();
    }
    run.Parse();
    run.CompareBuffers();
    SubUnit::ClearRxBuffer();
    return 0;
}
