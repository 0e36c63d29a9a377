// Control-channel messages as the info of a UIH frame on DLCI 0 holds them:
// what is read of an info field and what a station answers, case by case;
// the octets are written out by hand.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "link/frame/Control.h"

namespace {

using frame::ControlMessage;
using frame::Octets;

Octets Cat(std::initializer_list<Octets> parts) {
    Octets all;
    for (const Octets& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}
Octets Repeat(std::size_t n, std::uint8_t o) { return Octets(n, o); }

// "Test command abc", "NSC response [43]", "type 08 + [01] command []".
std::string Show(const ControlMessage& m) {
    std::string s = "type " + frame::ToHex(&m.type, 1);
    if (m.LongType()) s += " + [" + frame::ToHex(m.typeTail) + "]";
    s += m.command ? " command [" : " response [";
    return s + frame::ToHex(m.value) + "]";
}
std::vector<std::string> Show(const std::vector<ControlMessage>& ms) {
    std::vector<std::string> v;
    for (const ControlMessage& m : ms) v.push_back(Show(m));
    return v;
}
// Every answer, each encoded as it goes on the line. The close-down is the
// callers' to act on; as a message alone it is one this library does not
// answer in kind.
std::vector<std::string> Answers(const std::vector<ControlMessage>& ms) {
    std::vector<std::string> v;
    for (const ControlMessage& m : ms)
        if (const auto a = frame::ResponseTo(m)) v.push_back(frame::ToHex(frame::EncodeControlMessage(*a)));
    return v;
}

TEST(ControlMessages, ReadAndAnswered) {
    const Octets v128 = Repeat(128, 'v');
    const struct {
        const char* name;
        Octets info;
        std::vector<std::string> read;
        std::vector<std::string> answers;
    } cases[] = {
        {"Test", {0x23, 0x07, 'a', 'b', 'c'}, {"type 08 command [61 62 63]"}, {"21 07 61 62 63"}},
        {"close-down, the type alone", {0xC3}, {"type 30 command []"}, {"11 03 C3"}},
        {"close-down with its length", {0xC3, 0x01}, {"type 30 command []"}, {"11 03 C3"}},
        {"two in one info",
         {0x23, 0x01, 0xE3, 0x05, 0x07, 0x8D},
         {"type 08 command []", "type 38 command [07 8D]"},
         {"21 01", "E1 05 07 8D"}},
        {"a type unknown here", {0x43, 0x01}, {"type 10 command []"}, {"11 03 43"}},
        {"a response is read, not answered", {0x21, 0x07, 'a', 'b', 'c'}, {"type 08 response [61 62 63]"}, {}},
        // A type octet with EA 0 begins a type of several octets.
        {"type of two octets", {0x22, 0x01, 0x01}, {"type 08 + [01] command []"}, {"11 05 22 01"}},
        {"type of three octets, then a Test",
         {0x22, 0x00, 0x05, 0x03, 'x', 0x23, 0x01},
         {"type 08 + [00 05] command [78]", "type 08 command []"},
         {"11 07 22 00 05", "21 01"}},
        {"response of a long type", {0x20, 0x01, 0x01}, {"type 08 + [01] response []"}, {}},
        {"a long type alone at the end", {0x22, 0x01}, {"type 08 + [01] command []"}, {"11 05 22 01"}},
        // What is no message ends the reading; what came before stands.
        {"type whose EA never ends", {0x22}, {}, {}},
        {"type whose EA never ends, behind a Test", {0x23, 0x01, 0x22, 0x02}, {"type 08 command []"}, {"21 01"}},
        {"length whose EA never ends", {0x23, 0x00}, {}, {}},
        {"length whose EA never ends, behind an MSC",
         {0xE3, 0x05, 0x07, 0x8D, 0x23, 0x00},
         {"type 38 command [07 8D]"},
         {"E1 05 07 8D"}},
        {"value shorter than its length", {0x23, 0x07, 'a'}, {}, {}},
        {"value shorter than its length, then more", {0x23, 0x09, 'a', 0x23, 0x01}, {}, {}},
        // Lengths of any number of octets, least significant seven bits first.
        {"length of two octets",
         Cat({{0x23, 0x00, 0x03}, v128}),
         {"type 08 command [" + frame::ToHex(v128) + "]"},
         {"21 00 03 " + frame::ToHex(v128)}},
        {"length of three octets, high ones zero",
         {0x23, 0x06, 0x00, 0x01, 'a', 'b', 'c', 0x23, 0x01},
         {"type 08 command [61 62 63]", "type 08 command []"},
         {"21 07 61 62 63", "21 01"}},
        {"length beyond any size", Cat({{0x23}, Repeat(12, 0xFE), {0x01}}), {}, {}},
        {"length of many zero octets",
         Cat({{0x23}, Repeat(12, 0x00), {0x01, 0xC3}}),
         {"type 08 command []", "type 30 command []"},
         {"21 01", "11 03 C3"}},
    };
    for (const auto& c : cases) {
        const auto read = frame::ReadControlMessages(c.info);
        EXPECT_EQ(Show(read), c.read) << c.name;
        EXPECT_EQ(Answers(read), c.answers) << c.name;
    }
}

TEST(ControlMessages, EncodedWithTheLengthsTheyNeed) {
    const struct {
        ControlMessage message;
        std::size_t lengthOctets;
    } cases[] = {
        {{frame::msg::kTest, false, {}, {}}, 1},
        {{frame::msg::kTest, false, Repeat(127, 'x'), {}}, 1},
        {{frame::msg::kTest, false, Repeat(128, 'x'), {}}, 2},
        {{frame::msg::kTest, false, Repeat(16383, 'x'), {}}, 2},
        {{frame::msg::kTest, false, Repeat(16384, 'x'), {}}, 3},
        {{frame::msg::kNSC, true, {0x01}, {0x00, 0x05}}, 1},
    };
    for (const auto& c : cases) {
        const Octets out = frame::EncodeControlMessage(c.message);
        const std::size_t typeOctets = 1 + c.message.typeTail.size();
        EXPECT_EQ(out.size(), typeOctets + c.lengthOctets + c.message.value.size()) << Show(c.message);
        const auto back = frame::ReadControlMessages(out);
        ASSERT_EQ(back.size(), 1u) << Show(c.message);
        EXPECT_EQ(back[0], c.message);
    }
}

}  // namespace
