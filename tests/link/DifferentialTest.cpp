// The link's parser remembers how far the held octets are known to hold no
// acceptable frame; the plain model rescans from position 1 every time. Both
// get the same calls and must give the same answers and the same buffer.
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/GoldenFrames.h"
#include "RxReference.h"
#include "link/SubUnit.h"

namespace {

using golden::Octets;

// Pieces a modem line could carry, and pieces made to hit the corners:
// frames with a wrong FCS, frames cut short, lone flags, long claimed
// lengths, "OK".
class StreamMaker {
public:
    explicit StreamMaker(std::uint32_t stream) : gen_(stream) {}

    Octets Piece() {
        switch (Pick(11)) {
            case 0: return Noise(1 + Pick(40));
            case 1: return Frame();
            case 2: {  // wrong FCS
                Octets f = Frame();
                f[f.size() - 2] ^= static_cast<std::uint8_t>(1 + Pick(255));
                return f;
            }
            case 3: {  // cut short
                Octets f = Frame();
                f.resize(1 + Pick(static_cast<std::uint32_t>(f.size() - 1)));
                return f;
            }
            case 4: return Octets(1 + Pick(4), 0xF9);
            case 5: return {'O', 'K'};
            case 6: return {'\r', '\n', 'O', 'K', '\r', '\n'};
            case 7:
                return {0xF9, static_cast<std::uint8_t>(Pick(256)), static_cast<std::uint8_t>(Pick(256)),
                        static_cast<std::uint8_t>(0xF1 + Pick(15))};  // long claimed length
            case 8: return Octets(1 + Pick(300), static_cast<std::uint8_t>(Pick(3) == 0 ? 0xF9 : 'n'));
            case 9: {  // on the closing flag of whatever came before
                Octets f = Frame();
                f.erase(f.begin());
                return f;
            }
            default: return Frame();
        }
    }
    std::uint32_t Pick(std::uint32_t below) { return static_cast<std::uint32_t>(gen_() % below); }

private:
    Octets Noise(std::uint32_t count) {
        Octets o;
        for (std::uint32_t i = 0; i < count; ++i) o.push_back(static_cast<std::uint8_t>(gen_()));
        return o;
    }
    Octets Frame() {
        const std::uint8_t address = static_cast<std::uint8_t>(Pick(3) * 4 + 3);
        const std::uint8_t control = Pick(2) ? 0xEF : 0x73;
        std::string info;
        const std::uint32_t n = Pick(4) == 0 ? Pick(128) : Pick(8);
        for (std::uint32_t i = 0; i < n; ++i) info.push_back(static_cast<char>(gen_()));
        return golden::Frame(address, control, info);
    }
    std::mt19937 gen_;
};

class Differential : public ::testing::Test {
protected:
    void SetUp() override { SubUnit::ClearRxBuffer(); }
    void TearDown() override { SubUnit::ClearRxBuffer(); }

    void Store(std::uint8_t b) {
        SubUnit::StoreReceivedOctet(b);
        model_.Store(b);
    }
    void Consume() {
        SubUnit::ConsumeFrame();
        model_.Consume();
    }
    void Clear() {
        SubUnit::ClearRxBuffer();
        model_.Clear();
    }
    // Parses both and compares everything; returns the parse result.
    bool ParseAndCompare(const std::string& where) {
        const bool got = SubUnit::ParseFrame();
        const bool want = model_.Parse();
        EXPECT_EQ(got, want) << where;
        if (got && want) {
            EXPECT_EQ(SubUnit::FrameDLCI, model_.frameDLCI) << where;
            EXPECT_EQ(SubUnit::FrameControl, model_.frameControl) << where;
            EXPECT_EQ(SubUnit::FrameData, model_.frameData) << where;
        }
        CompareBuffers(where);
        return got;
    }
    void CompareBuffers(const std::string& where) {
        EXPECT_EQ(SubUnit::RxCount, model_.count) << where;
        EXPECT_EQ(std::memcmp(SubUnit::RxBuffer.data(), model_.buffer.data(), model_.buffer.size()), 0) << where;
        EXPECT_EQ(SubUnit::FindOK(), model_.FindOK()) << where;
    }

    rxref::Model model_;
};

// The receive tick: parse after each octet; an accepted frame is consumed
// (the frame and what stands in front of it go) and parsing repeats while
// frames are reported.
TEST_F(Differential, TickByTick) {
    for (std::uint32_t stream = 1; stream <= 6 && !HasFailure(); ++stream) {
        StreamMaker make(stream);
        Clear();
        std::size_t octets = 0;
        while (octets < 60000 && !HasFailure()) {
            for (const auto b : make.Piece()) {
                Store(b);
                ++octets;
                while (ParseAndCompare("stream " + std::to_string(stream) + " octet " + std::to_string(octets)) &&
                       !HasFailure())
                    Consume();
                if (HasFailure()) break;
            }
        }
    }
}

// Read all, then parse: frames found early stay in the buffer while more
// arrives, and overflow happens with and without an acceptable frame held.
// Clearing is left to chance, as is a buffer emptied and filled again with
// what it held, changed or cut short.
TEST_F(Differential, MixedCalls) {
    for (std::uint32_t stream = 100; stream < 106 && !HasFailure(); ++stream) {
        StreamMaker make(stream);
        Clear();
        for (int step = 0; step < 6000 && !HasFailure(); ++step) {
            const std::string where = "stream " + std::to_string(stream) + " step " + std::to_string(step);
            switch (make.Pick(20)) {
                case 0: Clear(); break;
                case 1: {  // emptied and filled again with one octet changed
                    if (SubUnit::RxCount == 0) break;
                    Octets held(SubUnit::RxBuffer.begin(), SubUnit::RxBuffer.begin() + SubUnit::RxCount);
                    held[make.Pick(static_cast<std::uint32_t>(held.size()))] =
                        make.Pick(2) ? 0xF9 : static_cast<std::uint8_t>(make.Pick(256));
                    Clear();
                    for (const auto b : held) Store(b);
                    break;
                }
                case 2: {  // emptied and filled again with the front part of what it held
                    const std::uint32_t count = make.Pick(SubUnit::RxCount + 1u);
                    const Octets held(SubUnit::RxBuffer.begin(), SubUnit::RxBuffer.begin() + count);
                    Clear();
                    for (const auto b : held) Store(b);
                    break;
                }
                case 3:
                case 4: ParseAndCompare(where); break;
                case 5:
                    if (ParseAndCompare(where)) Consume();
                    break;
                default:
                    for (const auto b : make.Piece()) {
                        Store(b);
                        if (make.Pick(8) == 0) ParseAndCompare(where);
                    }
                    // Long stretches without a parse fill the buffer.
                    if (make.Pick(50) == 0)
                        for (int k = 0; k < 3000; ++k) Store(static_cast<std::uint8_t>(make.Pick(4) ? 'n' : 0xF9));
                    break;
            }
            CompareBuffers(where);
        }
    }
}

}  // namespace
