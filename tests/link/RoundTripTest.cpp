#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/GoldenFrames.h"
#include "LinkOnPty.h"
#include "link/SubUnit.h"

namespace {

using linktest::LinkOnPty;

// Every text length the sender allows on each channel: the frame the sender
// puts on the line is the one built here, and fed back through the port the
// parser gives the channel and the text again.
TEST_F(LinkOnPty, EveryLengthOnEveryChannelComesBackAsSent) {
    for (const std::uint8_t dlci : {0, 1, 2}) {
        for (std::size_t n = 0; n <= 97; ++n) {
            std::string text;
            for (std::size_t k = 0; k < n; ++k) text.push_back(static_cast<char>((k * 37 + dlci * 11 + n) & 0xFF));
            if (n > 2) text[n / 2] = '\xF9';  // flags inside the info are no frame boundary
            SubUnit::SendUIH(dlci, text);
            const golden::Octets expected = golden::Uih(dlci, text);
            const golden::Octets line = pty_.ReadOctets(expected.size());
            ASSERT_EQ(line, expected) << "DLCI " << int(dlci) << " length " << n;

            SubUnit::ClearRxBuffer();
            Arrive(line);
            SubUnit::ReadAllInput();
            ASSERT_TRUE(SubUnit::ParseFrame()) << "DLCI " << int(dlci) << " length " << n;
            EXPECT_EQ(SubUnit::FrameDLCI, dlci);
            EXPECT_EQ(SubUnit::FrameControl, 0xEF);
            EXPECT_EQ(SubUnit::FrameData, text);
        }
    }
}

}  // namespace
