// The code page conversion against characters written out by hand: the
// letters, the signs in the upper half that differ from Latin-1, and the one
// octet without a character.

#include <gtest/gtest.h>

#include "platform/Cp1251.h"

namespace {

struct Pair {
    std::uint8_t octet;
    char16_t ch;
};

constexpr Pair kPairs[] = {
    {0x00, u'\0'},     {0x0D, u'\r'},     {0x41, u'A'},      {0x7F, u'\x7F'},   {0x80, u'\u0402'}, {0x88, u'\u20AC'},
    {0x96, u'\u2013'}, {0x99, u'\u2122'}, {0xA0, u'\u00A0'}, {0xA8, u'\u0401'}, {0xB8, u'\u0451'}, {0xB9, u'\u2116'},
    {0xC0, u'\u0410'}, {0xDF, u'\u042F'}, {0xE0, u'\u0430'}, {0xFF, u'\u044F'},
};

TEST(Cp1251Test, DecodesAndEncodesTheCodePage) {
    for (const Pair& p : kPairs) {
        SCOPED_TRACE(p.octet);
        ASSERT_TRUE(platform::Cp1251Decode(p.octet).has_value());
        EXPECT_EQ(*platform::Cp1251Decode(p.octet), p.ch);
        ASSERT_TRUE(platform::Cp1251Encode(p.ch).has_value());
        EXPECT_EQ(*platform::Cp1251Encode(p.ch), p.octet);
    }
}

TEST(Cp1251Test, EveryOctetButOneHasACharacterThatComesBack) {
    for (int i = 0; i < 256; ++i) {
        const auto octet = static_cast<std::uint8_t>(i);
        const auto ch = platform::Cp1251Decode(octet);
        if (i == 0x98) {
            EXPECT_FALSE(ch.has_value());
            continue;
        }
        ASSERT_TRUE(ch.has_value()) << i;
        EXPECT_EQ(platform::Cp1251Encode(*ch), octet) << i;
    }
}

TEST(Cp1251Test, CharactersOutsideTheCodePageHaveNoOctet) {
    for (const char16_t ch : {u'\u0098', u'\u00E9', u'\u4E2D', u'\uFFFD'})
        EXPECT_FALSE(platform::Cp1251Encode(ch).has_value()) << static_cast<int>(ch);
    EXPECT_FALSE(platform::Cp1251Encode(static_cast<char16_t>(0xD83D)).has_value());  // half a surrogate pair
}

}  // namespace
