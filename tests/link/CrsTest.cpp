#include <cstdint>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/Oracle.h"
#include "link/CRS.h"

namespace {

// The table against its definition: entry i is i put eight times through
// "shift right, XOR 0xE0 when a 1 fell out".
TEST(FcsTable, EveryEntryFollowsTheBitwiseDefinition) {
    for (int i = 0; i < 256; ++i) {
        std::uint8_t v = static_cast<std::uint8_t>(i);
        for (int bit = 0; bit < 8; ++bit) {
            const bool out = v & 1;
            v = static_cast<std::uint8_t>(v >> 1);
            if (out) v ^= 0xE0;
        }
        EXPECT_EQ(CRS::FcsTable[static_cast<std::size_t>(i)], v) << "entry " << i;
    }
}

TEST(FcsTable, BeginsWithThePublishedEntries) {
    const std::uint8_t published[8] = {0x00, 0x91, 0xE3, 0x72, 0x07, 0x96, 0xE4, 0x75};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(CRS::FcsTable[static_cast<std::size_t>(i)], published[i]) << "entry " << i;
    // The last entry closes the published table.
    EXPECT_EQ(CRS::FcsTable[255], 0xCF);
}

struct FcsCase {
    const char* name;
    std::vector<std::uint8_t> octets;
    std::uint8_t fcs;
};

TEST(CalcFCS, KnownHeaders) {
    const FcsCase cases[] = {
        {"SABM on DLCI 0", {0x03, 0x3F, 0x01}, 0x1C},       {"SABM on DLCI 1", {0x07, 0x3F, 0x01}, 0xDE},
        {"SABM on DLCI 2", {0x0B, 0x3F, 0x01}, 0x59},       {"close-down", {0x03, 0xFF, 0x03}, 0x03},
        {"UA on DLCI 1", {0x07, 0x73, 0x01}, 0x15},         {"UA on DLCI 0", {0x03, 0x73, 0x01}, 0xD7},
        {"UIH ath CR on DLCI 2", {0x0B, 0xFF, 0x09}, 0xAB}, {"UIH one octet on DLCI 1", {0x07, 0xFF, 0x03}, 0xC1},
    };
    for (const auto& c : cases) EXPECT_EQ(CRS::CalcFCS(c.octets.data(), 3), c.fcs) << c.name;
}

TEST(CalcFCS, CountZeroOrLessReadsNothingAndGivesZero) {
    // A null pointer proves nothing is read (the sanitizer build would stop).
    for (const std::int32_t count : {0, -1, -3, INT32_MIN}) EXPECT_EQ(CRS::CalcFCS(nullptr, count), 0x00) << count;
}

// A receiver that runs the check over the header and the FCS together ends at
// the fixed remainder 0xCF, for every header.
TEST(CalcFCS, HeaderAndItsFcsLeaveTheFixedRemainder) {
    for (int address = 0; address < 256; ++address)
        for (int control = 0; control < 256; ++control) {
            const std::uint8_t h[3] = {static_cast<std::uint8_t>(address), static_cast<std::uint8_t>(control),
                                       static_cast<std::uint8_t>((address * 7 + control) | 1)};
            std::uint8_t fcs = 0xFF;
            for (const std::uint8_t b : h) fcs = CRS::FcsTable[fcs ^ b];
            fcs = CRS::FcsTable[fcs ^ CRS::CalcFCS(h, 3)];
            ASSERT_EQ(fcs, 0xCF) << address << ' ' << control;
        }
}

TEST(CalcFCS, AgreesWithTheOracleForAnyLength) {
    std::mt19937 gen(27010);
    std::vector<std::uint8_t> data(300);
    for (auto& b : data) b = static_cast<std::uint8_t>(gen());
    for (int count = 1; count <= 300; ++count)
        ASSERT_EQ(CRS::CalcFCS(data.data(), count), testkit::OracleFcs(data.data(), count)) << count;
}

}  // namespace
