// The frame library's decoder as the capture uses it, the trace's wording of
// frames and stray octets, and the recorder's outputs, over golden frames
// written out as octets.
#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "link/frame/Decoder.h"
#include "link/tap/ProgramTap.h"
#include "link/tap/TraceWriter.h"
#include "PcapFile.h"
#include "link/tap/Text.h"
#include "platform/Cp1251.h"

namespace {

using Octets = std::vector<std::uint8_t>;
using platform::LineDirection;

// Joins the parts in the given order without adding flags, so two whole frames in a row keep both
// flags between them.
Octets Cat(std::initializer_list<Octets> parts) {
    Octets all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}
// Characters above 7F become the octet of the same bits, so "\xD0" gives D0 whether char is signed
// or not.
Octets Text(const std::string& s) { return Octets(s.begin(), s.end()); }
// A frame without its opening flag, to follow another one on a shared flag.
Octets Tail(const Octets& f) { return Octets(f.begin() + 1, f.end()); }

// Golden frames.
const Octets sabm_dlci0 = {0xF9, 0x03, 0x3F, 0x01, 0x1C, 0xF9};
// Control 73 is UA (63) with the P/F bit (10) set.
const Octets ua_dlci0 = {0xF9, 0x03, 0x73, 0x01, 0xD7, 0xF9};
// The right FCS is D7; D8 is one too high.
const Octets ua_dlci0_bad_fcs = {0xF9, 0x03, 0x73, 0x01, 0xD8, 0xF9};
// Address 07 is DLCI 1 shifted left by two, plus C/R (02) and EA (01).
const Octets ua_dlci1 = {0xF9, 0x07, 0x73, 0x01, 0x15, 0xF9};
// Length 03 is one info octet (03 >> 1). That octet is the close-down command C3, sent without a
// length octet of its own.
const Octets close_down = {0xF9, 0x03, 0xFF, 0x03, 0xC3, 0x03, 0xF9};
// The response type C1 is C3 with its C/R bit cleared, and here a length octet follows: 01, for no
// values.
const Octets close_down_reply = {0xF9, 0x01, 0xEF, 0x05, 0xC1, 0x01, 0x93, 0xF9};
// Two lengths are nested: 09 gives the frame four info octets, and 05 gives the message two
// values, 07 and 8D.
const Octets msc_dlci1 = {0xF9, 0x03, 0xFF, 0x09, 0xE3, 0x05, 0x07, 0x8D, 0xEE, 0xF9};
// The same MSC with its length in two octets (04 01: two, then nothing more).
const Octets msc_dlci1_two_length_octets = {0xF9, 0x03, 0xFF, 0x0B, 0xE3, 0x04, 0x01, 0x07, 0x8D, 0x0D, 0xF9};
// An MSC whose length (four) is longer than what follows it.
const Octets msc_dlci1_cut_short = {0xF9, 0x03, 0xFF, 0x09, 0xE3, 0x09, 0x07, 0x8D, 0xEE, 0xF9};
// Two messages in one frame: a Test command "ab", then the close-down.
const Octets test_then_close_down = {0xF9, 0x03, 0xFF, 0x0B, 0x23, 0x05, 0x61, 0x62, 0xC3, 0x0D, 0xF9};
const Octets uih_dlci1_A = {0xF9, 0x07, 0xFF, 0x03, 0x41, 0xC1, 0xF9};
// On a channel other than 0 the info is plain text, here four characters with the carriage return
// counted.
const Octets uih_dlci2_ath = {0xF9, 0x0B, 0xFF, 0x09, 0x61, 0x74, 0x68, 0x0D, 0xAB, 0xF9};
const Octets uih_dlci1_zhe = {0xF9, 0x05, 0xEF, 0x03, 0xC6, 0xB5, 0xF9};  // "Ж" in Windows-1251
// Octets 00 and 01 have no printable form, which makes the trace add a hex list behind the quoted
// text.
const Octets uih_dlci1_binary = {0xF9, 0x05, 0xEF, 0x05, 0x00, 0x01, 0x51, 0xF9};
const Octets ui_dlci1_hi = {0xF9, 0x07, 0x03, 0x05, 0x68, 0x69, 0xBB, 0xF9};  // UI: the FCS covers the info
const Octets ctl_2B = {0xF9, 0x03, 0x2B, 0x01, 0x7C, 0xF9};                   // no type 27.010 names

// What the decoder handed over, with neighbouring stray octets joined (how
// they are split depends on the reads, not on the line).
class Events : public frame::DecoderSink {
public:
    std::vector<std::string> list;
    void OnFrame(const frame::FrameView& f) override {
        // The octets include the opening flag even if it is shared with the frame before, so the
        // F9 appears in both entries; the word "shared" marks that.
        list.push_back("frame " + frame::ToHex(f.octets, f.size) + (f.fcsGood ? " good" : " bad") +
                       (f.sharedOpeningFlag ? " shared" : ""));
    }
    void OnStray(const std::uint8_t* o, std::size_t n) override {
        // Only a stray entry directly in front is extended. A frame in between starts a new entry,
        // which keeps the order of the line visible.
        if (!list.empty() && list.back().rfind("stray ", 0) == 0)
            list.back() += " " + frame::ToHex(o, n);
        else
            list.push_back("stray " + frame::ToHex(o, n));
    }
};

// The expected entries use the wording of Events and must match in number and order.
struct DecodeCase {
    const char* name;
    Octets line;
    std::vector<std::string> expected;
    // Left out, the decoder's defaults apply. The cases that set it give the largest info length
    // first and then whether control octets of unknown type are refused.
    frame::DecoderRules rules = {};
};

// Most cases put a sound frame behind something broken, because the danger is a false start that
// swallows the real opening flag. In the candidate cut short, length 07 asks for three info
// octets: 41 and the next frame's F9 03. The FCS place then holds 73 and the closing place 01,
// which is no flag, so only the first five octets are stray and the UA is still found.
std::vector<DecodeCase> DecodeCases() {
    const std::string sabm = "frame F9 03 3F 01 1C F9 good", ua = "frame F9 03 73 01 D7 F9 good";
    // The limit of 3 in the N1 case is passed by length 09, which is four octets. Behind a shared
    // flag the decoder is stricter than behind a frame's own: a wrong FCS there makes the octets
    // stray, while the same frame with its own flag is reported as bad.
    return {
        {"one SABM", sabm_dlci0, {sabm}},
        {"the program's close-down", close_down, {"frame F9 03 FF 03 C3 03 F9 good"}},
        {"a wrong FCS is still a frame", ua_dlci0_bad_fcs, {"frame F9 03 73 01 D8 F9 bad"}},
        {"UI checks its info", ui_dlci1_hi, {"frame F9 07 03 05 68 69 BB F9 good"}},
        {"an answer in front of a frame", Cat({Text("OK\r\n"), ua_dlci0}), {"stray 4F 4B 0D 0A", ua}},
        {"AT line, then SABM straight behind it",
         Cat({Text("AT+CMUX=0\r"), sabm_dlci0}),
         {"stray 41 54 2B 43 4D 55 58 3D 30 0D", sabm}},
        {"idle fill between frames",
         Cat({{0xF9, 0xF9}, ua_dlci0, {0xF9}, sabm_dlci0}),
         {"stray F9 F9", ua, "stray F9", sabm}},
        {"a flag in noise does not swallow the frame behind it", Cat({{0x00, 0xF9, 0x41}, ua_dlci0}), {"stray 00 F9 41", ua}},
        {"an address without EA breaks off", Cat({{0xF9, 0x02, 0x3F}, sabm_dlci0}), {"stray F9 02 3F", sabm}},
        {"a length without EA breaks off", Cat({{0xF9, 0x07, 0xEF, 0x08, 0x41}, ua_dlci0}), {"stray F9 07 EF 08 41", ua}},
        {"no closing flag where it belongs",
         Cat({{0xF9, 0x03, 0x73, 0x01, 0xD7, 0x00}, ua_dlci0}),
         {"stray F9 03 73 01 D7 00", ua}},
        {"a candidate cut short by the next frame's flag",
         Cat({{0xF9, 0x07, 0xEF, 0x07, 0x41}, ua_dlci0}),
         {"stray F9 07 EF 07 41", ua}},
        {"an unknown control octet is a frame to the capture", ctl_2B, {"frame F9 03 2B 01 7C F9 good"}},
        {"but not to a modem", Cat({ctl_2B, ua_dlci0}), {"stray F9 03 2B 01 7C F9", ua}, {frame::kMaxInfo, true}},
        {"more than N1 breaks off", Cat({uih_dlci2_ath, ua_dlci0}), {"stray F9 0B FF 09 61 74 68 0D AB F9", ua}, {3, false}},
        {"two frames in one read",
         Cat({uih_dlci1_A, close_down_reply}),
         {"frame F9 07 FF 03 41 C1 F9 good", "frame F9 01 EF 05 C1 01 93 F9 good"}},
        // One flag closes a frame and opens the next, as modules send back to back.
        {"frames sharing flags",
         Cat({ua_dlci0, Tail(uih_dlci1_A), Tail(sabm_dlci0)}),
         {ua, "frame F9 07 FF 03 41 C1 F9 good shared", "frame F9 03 3F 01 1C F9 good shared"}},
        {"a shared flag, then the next frame's own flag", Cat({ua_dlci0, sabm_dlci0}), {ua, sabm}},
        {"text behind a frame is no frame", Cat({ua_dlci0, Text("OK\r\n"), sabm_dlci0}), {ua, "stray 4F 4B 0D 0A", sabm}},
        {"a wrong FCS behind a shared flag is no frame either",
         Cat({ua_dlci0, Tail(ua_dlci0_bad_fcs), sabm_dlci0}),
         {ua, "stray 03 73 01 D8 F9", sabm}},
    };
}

// The cuts are ascending positions in the line, each the start of the next read. For six octets
// and a cut at 2 the decoder gets octets 0 to 1 and then 2 to 5; without cuts it gets them all at
// once.
std::vector<std::string> Decode(const DecodeCase& c, const std::vector<std::size_t>& cuts) {
    // A new decoder for each run, as it keeps octets and the memory of a closing flag between
    // feeds.
    frame::Decoder d(c.rules);
    Events e;
    std::size_t from = 0;
    for (std::size_t cut : cuts) {
        d.Feed(c.line.data() + from, cut - from, e);
        from = cut;
    }
    d.Feed(c.line.data() + from, c.line.size() - from, e);
    // Without the flush, octets held back as a possible frame at the end of the line would be
    // missing from the list.
    d.Flush(e);
    return e.list;
}

// The result must depend on the octets alone, not on how reads divide them, so one expected list
// serves for all the ways of cutting.
TEST(FrameDecoderTable, WholeSplitAndOctetByOctet) {
    for (const DecodeCase& c : DecodeCases()) {
        EXPECT_EQ(Decode(c, {}), c.expected) << c.name;
        // From 1 to size - 1, so that neither part is empty: a SABM of six octets is cut in five
        // ways.
        for (std::size_t cut = 1; cut < c.line.size(); ++cut)
            EXPECT_EQ(Decode(c, {cut}), c.expected) << c.name << ", cut at " << cut;
        std::vector<std::size_t> every;
        for (std::size_t i = 1; i < c.line.size(); ++i) every.push_back(i);
        EXPECT_EQ(Decode(c, every), c.expected) << c.name << ", octet by octet";
    }
}

TEST(FrameDecoderTable, FlushHandsOverAFrameNotYetComplete) {
    frame::Decoder d;
    Events e;
    // The four octets end with the length 03, so one info octet, the FCS and the closing flag are
    // still to come. The decoder must hold them and report nothing yet.
    d.Feed(uih_dlci1_A.data(), 4, e);
    EXPECT_TRUE(e.list.empty());
    EXPECT_EQ(d.Held(), 4u);
    d.Flush(e);
    EXPECT_EQ(e.list, std::vector<std::string>{"stray F9 07 FF 03"});
}

// Line noise with frames, flags and text mixed in, cut into reads at random:
// every octet comes out once and in order, and what comes out as a frame is
// one (flags at both ends, its length octet's size, its FCS judged right).
TEST(FrameDecoderTable, EveryOctetComesOutOnceWhateverTheLine) {
    // The fixed seed gives the same lines on every run, so a failing round can be repeated by its
    // number.
    std::mt19937 random(27010);
    // The tails have no opening flag. Behind a frame they share its closing flag, and behind other
    // octets they are noise.
    const Octets pieces[] = {sabm_dlci0,
                             ua_dlci0,
                             ua_dlci0_bad_fcs,
                             close_down,
                             msc_dlci1,
                             uih_dlci2_ath,
                             Text("AT\r"),
                             Text("\r\nOK\r\n"),
                             {0xF9},
                             {0xF9, 0xF9},
                             {0x00},
                             {0xFF, 0x01},
                             Tail(ua_dlci0),
                             Tail(uih_dlci2_ath),
                             Tail(ua_dlci0_bad_fcs)};
    for (int round = 0; round < 300; ++round) {
        Octets line;
        // The last piece goes in whole, so a line may become somewhat longer than 400.
        while (line.size() < 400) {
            if (random() % 3 == 0) {
                // Counts down to 0 inclusive, which gives one to eight random octets.
                for (int k = static_cast<int>(random() % 8); k >= 0; --k)
                    line.push_back(static_cast<std::uint8_t>(random()));
            } else {
                const Octets& p = pieces[random() % std::size(pieces)];
                line.insert(line.end(), p.begin(), p.end());
            }
        }
        // Puts the line together again from both callbacks. Comparing it with the input finds
        // octets lost, doubled or out of order, without a need to know where the frames should be.
        struct Check : frame::DecoderSink {
            Octets out;
            bool framesSound = true;
            void OnFrame(const frame::FrameView& f) override {
                // The six octets besides the info are two flags, address, control, length and FCS.
                // The result is joined with the earlier one by "and", so one unsound frame spoils
                // the round even if sound ones follow. A bad FCS is allowed as long as it is
                // reported as bad.
                framesSound = framesSound && f.size == f.infoLength + 6 && f.octets[0] == 0xF9 &&
                              f.octets[f.size - 1] == 0xF9 && (f.octets[3] >> 1) == f.infoLength &&
                              f.fcsGood == (f.fcs == frame::FrameFcs(f.address, f.control, f.info, f.infoLength));
                // A flag shared with the frame before came out with it.
                out.insert(out.end(), f.octets + (f.sharedOpeningFlag ? 1 : 0), f.octets + f.size);
            }
            void OnStray(const std::uint8_t* o, std::size_t n) override { out.insert(out.end(), o, o + n); }
        } check;
        frame::Decoder d;
        for (std::size_t at = 0; at < line.size();) {
            // One to 40 octets, limited to what is left, so every pass moves on and the last read
            // ends exactly at the end of the line.
            const std::size_t n = std::min<std::size_t>(line.size() - at, 1 + random() % 40);
            d.Feed(line.data() + at, n, check);
            at += n;
        }
        // Must come before the comparison, since the decoder may still hold the end of the line.
        d.Flush(check);
        ASSERT_EQ(check.out, line) << "round " << round;
        ASSERT_TRUE(check.framesSound) << "round " << round;
    }
}

// ---- The trace's words ----------------------------------------------------------

std::string Describe(const Octets& line) {
    // Each event replaces the text, so the line should hold a single frame. An incomplete one
    // leaves the text empty, as nothing is flushed here.
    struct One : frame::DecoderSink {
        std::string text;
        void OnFrame(const frame::FrameView& f) override { text = tap::DescribeFrame(f); }
        void OnStray(const std::uint8_t*, std::size_t) override { text = "stray"; }
    } one;
    frame::Decoder d;
    d.Feed(line.data(), line.size(), one);
    return one.text;
}

TEST(TraceWords, Frames) {
    // Info on DLCI 0 is read as control messages, on the other channels it is quoted as text. In
    // the MSC with two length octets, 04 has no EA bit and gives 2, and 01 ends the length and
    // adds nothing, so two values remain. In the one cut short, 09 asks for four octets where two
    // follow, so the length octet is listed with the rest.
    const struct {
        Octets line;
        const char* text;
    } cases[] = {
        {sabm_dlci0, "SABM DLCI 0 C/R 1 P/F 1 len 0 FCS good"},
        {ua_dlci1, "UA DLCI 1 C/R 1 P/F 1 len 0 FCS good"},
        {ua_dlci0_bad_fcs, "UA DLCI 0 C/R 1 P/F 1 len 0 FCS bad (D8, not D7)"},
        {close_down, "UIH DLCI 0 C/R 1 P/F 1 len 1 FCS good CLD command, no length octet"},
        {close_down_reply, "UIH DLCI 0 C/R 0 P/F 0 len 2 FCS good CLD response, len 0"},
        {msc_dlci1, "UIH DLCI 0 C/R 1 P/F 1 len 4 FCS good MSC command, len 2: 07 8D"},
        {msc_dlci1_two_length_octets, "UIH DLCI 0 C/R 1 P/F 1 len 5 FCS good MSC command, len 2: 07 8D"},
        {msc_dlci1_cut_short,
         "UIH DLCI 0 C/R 1 P/F 1 len 4 FCS good MSC command, length octet 09 does not fit: 09 07 8D"},
        {test_then_close_down,
         "UIH DLCI 0 C/R 1 P/F 1 len 5 FCS good Test command, len 2: 61 62; CLD command, no length octet"},
        {uih_dlci1_A, "UIH DLCI 1 C/R 1 P/F 1 len 1 FCS good \"A\""},
        {uih_dlci2_ath, "UIH DLCI 2 C/R 1 P/F 1 len 4 FCS good \"ath\\r\""},
        {uih_dlci1_zhe, "UIH DLCI 1 C/R 0 P/F 0 len 1 FCS good \"Ж\""},
        {uih_dlci1_binary, "UIH DLCI 1 C/R 0 P/F 0 len 2 FCS good \"\\x00\\x01\" [00 01]"},
        {ui_dlci1_hi, "UI DLCI 1 C/R 1 P/F 0 len 2 FCS good \"hi\""},
        {ctl_2B, "ctl 2B DLCI 0 C/R 1 P/F 0 len 0 FCS good"},
    };
    for (const auto& c : cases) EXPECT_EQ(Describe(c.line), c.text) << frame::ToHex(c.line);
}

// Every octet, at every place in a run of text (the quoting looks at eight
// octets at a time), against the rule written out one octet at a time.
TEST(TraceWords, EveryOctetQuotedInEveryPlace) {
    // The rule in its slow form, which builds the expected text without using the code under test.
    auto shown = [](std::uint8_t o) -> std::string {
        // These come before the range checks, because otherwise the first three would be shown as
        // hex and the last two unescaped.
        switch (o) {
            case '\r': return "\\r";
            case '\n': return "\\n";
            case '\t': return "\\t";
            case '"': return "\\\"";
            case '\\': return "\\\\";
            default: break;
        }
        if (o >= 0x20 && o < 0x7F) return std::string(1, static_cast<char>(o));
        // No value comes back for an octet that Windows-1251 leaves unassigned; it is then shown
        // as hex, like a control character.
        const auto u = platform::Cp1251Decode(o);
        if (o < 0x20 || o == 0x7F || !u) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", o);
            return hex;
        }
        std::string utf8;
        // Below 800 two UTF-8 octets are enough: Ж is U+0416, so C0 | 10 gives D0 and 80 | 16
        // gives 96. From 800 on it takes three: № is U+2116 and becomes E2 84 96. The last octet
        // is formed alike in both cases and is added after the branch.
        if (*u < 0x800) {
            utf8 += static_cast<char>(0xC0 | (*u >> 6));
        } else {
            utf8 += static_cast<char>(0xE0 | (*u >> 12));
            utf8 += static_cast<char>(0x80 | ((*u >> 6) & 0x3F));
        }
        utf8 += static_cast<char>(0x80 | (*u & 0x3F));
        return utf8;
    };
    for (unsigned o = 0; o < 256; ++o)
        for (std::size_t at = 0; at < 17; ++at) {
            // 17 octets are two groups of eight and one more, so the odd octet visits each place
            // in a group and also the remainder.
            Octets run(17, 'a');
            run[at] = static_cast<std::uint8_t>(o);
            // The 'a' on both sides must come out unchanged, which shows that handling one octet
            // does not disturb its neighbours.
            const std::string want = "\"" + std::string(at, 'a') + shown(static_cast<std::uint8_t>(o)) +
                                     std::string(16 - at, 'a') + "\"";
            ASSERT_EQ(tap::Quoted(run.data(), run.size()), want) << "octet " << o << " at " << at;
        }
}

TEST(TraceWords, StrayOctets) {
    // One octet that is not text makes the whole run noise, so the 41 in 00 FF 41 is not shown as
    // "A". Long noise is cut after 32 octets, while the count in front still tells the full 40.
    const struct {
        Octets octets;
        const char* text;
    } cases[] = {
        {Text("AT\r"), "text \"AT\\r\""},
        {Text("\r\nOK\r\n"), "text \"\\r\\nOK\\r\\n\""},
        {Text("\xD0\xE0\xE7 \"1\"\t"), "text \"Раз \\\"1\\\"\\t\""},
        {{0x00}, "noise 1 octet: 00"},
        {{0x00, 0xFF, 0x41}, "noise 3 octets: 00 FF 41"},
        {{0x98}, "noise 1 octet: 98"},  // the one octet Windows-1251 leaves unassigned
        {Octets(40, 0x01), "noise 40 octets: 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 "
                           "01 01 01 01 01 01 01 01 ..."},
    };
    for (const auto& c : cases) EXPECT_EQ(tap::DescribeStray(c.octets.data(), c.octets.size()), c.text);
}

// The time column: milliseconds since the start, three decimals, right-aligned
// in ten characters, as printf's "%10.3f" writes them.
TEST(TraceWords, TimeColumn) {
    // An array and not a pointer to a literal, because mkdtemp writes the name it chose over the
    // X's.
    char dir[] = "/tmp/tracetimeXXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/t.trace";
    // A fixed start makes the differences exact, whatever the clock says during the test.
    const auto start = tap::TraceWriter::Clock::time_point(std::chrono::seconds(1'700'000'000));
    // As the clock holds it (its tick may be coarser than a nanosecond).
    const auto Tick = [](std::int64_t ns) {
        return std::chrono::duration_cast<tap::TraceWriter::Clock::duration>(std::chrono::nanoseconds(ns));
    };
    // The values sit at the edges of rounding and width: 499 and 500 ns lie around half of the
    // last decimal, 999'999 ns carries over to 1.000, and the last, 123456789.012 ms, needs 13
    // characters and must widen the column instead of being cut.
    const std::int64_t nanoseconds[] = {
        0, 1, 499, 500, 1'234'567, 999'999, 1'000'000, 12'345'678'901, 9'999'999'999'000, 123'456'789'012'345};
    {
        // The writer lives in its own block, so it is closed before the file is read back.
        tap::TraceWriter trace;
        ASSERT_TRUE(trace.Open(path, "test", start));
        for (const std::int64_t ns : nanoseconds) trace.Line(start + Tick(ns), '>', "x");
    }
    std::istringstream in(pcapfile::Slurp(path));
    std::string line;
    std::getline(in, line);  // the head
    for (const std::int64_t ns : nanoseconds) {
        ASSERT_TRUE(std::getline(in, line));
        char want[64];
        // The expected time passes through the same Tick, so a clock with coarser steps loses the
        // same digits on both sides.
        std::snprintf(want, sizeof want, "%10.3f > x", std::chrono::duration<double, std::milli>(Tick(ns)).count());
        EXPECT_EQ(line, want) << ns << " ns";
    }
    ::unlink(path.c_str());
    ::rmdir(dir);
}

// ---- The recorder -------------------------------------------------------------------

std::string ReadFile(const std::string& path) { return pcapfile::Slurp(path); }

// Trace lines without their times.
std::vector<std::string> Masked(const std::string& trace) {
    // Only lines with # in the very first column are dropped, such as the head. A note written
    // during the session has its time in front and stays, without the time, which the test of the
    // closed pipe relies on.
    std::vector<std::string> lines;
    std::istringstream in(trace);
    std::string line;
    static const std::regex time(R"(^ *[0-9]+\.[0-9]{3} )");
    while (std::getline(in, line))
        if (line.rfind('#', 0) != 0) lines.push_back(std::regex_replace(line, time, ""));
    return lines;
}

// Gives each test a directory of its own and gathers the recorder's reports in reports_, so a test
// can check both what was written and how often the user was told.
class Recorder : public ::testing::Test {
protected:
    void SetUp() override {
        char dir[] = "/tmp/taptestXXXXXX";
        ASSERT_NE(::mkdtemp(dir), nullptr);
        dir_ = dir;
    }
    void TearDown() override { std::system(("rm -rf " + dir_).c_str()); }

    std::unique_ptr<tap::LineRecorder> Start(tap::TapOptions o) {
        // The callback refers to the fixture, so the recorder must be gone before it. The tests
        // hold it in a local variable, which ends with the test body.
        return tap::StartRecorder(o, "tap-test", [this](const std::string& s) { reports_.push_back(s); });
    }
    static void Put(tap::LineRecorder& r, LineDirection d, const Octets& o) {
        r.OnLine(d, o.data(), o.size(), std::chrono::system_clock::now());
    }

    std::string dir_;
    std::vector<std::string> reports_;
};

TEST_F(Recorder, TellsTheStoryInOrderAndCapturesFramesOnly) {
    const std::string pcap = dir_ + "/line.pcap", trace = dir_ + "/line.trace";
    {
        // The block ends the recorder before the files are read, and ending it is also what brings
        // out the frame still open.
        auto r = Start({pcap, trace});
        ASSERT_TRUE(r);
        r->Note("click Find");
        Put(*r, LineDirection::ToModem, {0x00});
        Put(*r, LineDirection::ToModem, {0xF9, 0x03, 0xFF, 0x03, 0xC3});  // the close-down in two writes
        Put(*r, LineDirection::ToModem, {0x03, 0xF9});
        Put(*r, LineDirection::ToModem, Text("AT\r"));
        // Text is held until its line feed: these two reads become the lines "AT\r\r\n" and
        // "OK\r\n", split where the line ends and not where the read did.
        Put(*r, LineDirection::FromModem, Text("AT\r\r"));  // the answer in pieces
        Put(*r, LineDirection::FromModem, Text("\nOK\r\n"));
        r->Note("click OpenM");
        Put(*r, LineDirection::ToModem, Cat({Text("AT+CMUX=0\r"), sabm_dlci0}));
        Put(*r, LineDirection::FromModem, Cat({Text("AT+CMUX=0\r\r\nOK\r\n"), ua_dlci0, ua_dlci0_bad_fcs}));
        Put(*r, LineDirection::FromModem, {0x13, 0x37});  // noise, cut off by what the computer sends next
        Put(*r, LineDirection::ToModem, uih_dlci1_A);
        Put(*r, LineDirection::FromModem, {0xF9, 0x07, 0xFF});  // still open at the end
    }
    EXPECT_TRUE(reports_.empty());
    // Each direction is decoded by itself, yet the trace keeps one order: the noise 13 37 stands
    // before the frame whose sending cut it off. The last entry is the unfinished frame, written
    // as noise at the end.
    const std::vector<std::string> expected = {
        "* click Find",
        "> noise 1 octet: 00",
        "> UIH DLCI 0 C/R 1 P/F 1 len 1 FCS good CLD command, no length octet",
        "> text \"AT\\r\"",
        "< text \"AT\\r\\r\\n\"",
        "< text \"OK\\r\\n\"",
        "* click OpenM",
        "> text \"AT+CMUX=0\\r\"",
        "> SABM DLCI 0 C/R 1 P/F 1 len 0 FCS good",
        "< text \"AT+CMUX=0\\r\\r\\n\"",
        "< text \"OK\\r\\n\"",
        "< UA DLCI 0 C/R 1 P/F 1 len 0 FCS good",
        "< UA DLCI 0 C/R 1 P/F 1 len 0 FCS bad (D8, not D7)",
        "< noise 2 octets: 13 37",
        "> UIH DLCI 1 C/R 1 P/F 1 len 1 FCS good \"A\"",
        "< noise 3 octets: F9 07 FF",
    };
    EXPECT_EQ(Masked(ReadFile(trace)), expected);
    EXPECT_EQ(ReadFile(trace).rfind("# tap-test trace from ", 0), 0u);

    std::uint32_t linkType = 0;
    const auto records = pcapfile::Read(pcap, &linkType);
    // 236 is the pcap link type for frames of the 27.010 multiplexer.
    EXPECT_EQ(linkType, 236u);
    // Three frames to the modem and two from it. Text, noise and the unfinished frame appear in
    // the trace alone, and a frame with a wrong FCS is captured like the others.
    ASSERT_EQ(records.size(), 5u);
    for (const auto& rec : records) EXPECT_EQ(rec.extended, 0) << "no extended header";
    // Direction 0 is towards the modem and 1 from it.
    EXPECT_EQ(records[0].direction, 0);
    EXPECT_EQ(records[0].frame, close_down);
    EXPECT_EQ(records[1].direction, 0);
    EXPECT_EQ(records[1].frame, sabm_dlci0);
    EXPECT_EQ(records[2].direction, 1);
    EXPECT_EQ(records[2].frame, ua_dlci0);
    EXPECT_EQ(records[3].direction, 1);
    EXPECT_EQ(records[3].frame, ua_dlci0_bad_fcs);
    EXPECT_EQ(records[4].direction, 0);
    EXPECT_EQ(records[4].frame, uih_dlci1_A);
}

TEST_F(Recorder, AnUnwritablePathIsReportedOnceAndLeftOut) {
    // Only the capture's path is bad, so the recorder must still come back with its trace working.
    auto r = Start({dir_ + "/no/such/dir/line.pcap", dir_ + "/line.trace"});
    ASSERT_TRUE(r);  // the trace goes on
    EXPECT_FALSE(r->Capturing());
    EXPECT_TRUE(r->Tracing());
    ASSERT_EQ(reports_.size(), 1u);
    EXPECT_EQ(reports_[0], "no capture: cannot write " + dir_ +
                               "/no/such/dir/line.pcap: No such file or directory; the session goes on without it");
    // A line that arrives afterwards must not bring up the same complaint again.
    Put(*r, LineDirection::ToModem, sabm_dlci0);
    EXPECT_EQ(reports_.size(), 1u);

    reports_.clear();
    // An empty path asks for no trace. With the capture failed nothing is left to record, and
    // there is no recorder at all.
    EXPECT_EQ(Start({dir_ + "/no/such/dir/line.pcap", ""}), nullptr);
    EXPECT_EQ(reports_.size(), 1u);
}

TEST_F(Recorder, AFullDiskEndsTheCaptureWithOneReport) {
    // This device can be opened, but each write to it fails for lack of space. The file header is
    // the first write, so the failure has to be noticed at the start, before any frame.
    auto r = Start({"/dev/full", ""});
    EXPECT_EQ(r, nullptr);
    ASSERT_EQ(reports_.size(), 1u);
    EXPECT_EQ(reports_[0], "no capture: cannot write /dev/full: No space left on device; the session goes on without it");
}

// Wireshark quits: the pipe's reader goes away in the middle of the session.
TEST_F(Recorder, AClosedPipeEndsTheCaptureNotTheSession) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const std::string trace = dir_ + "/line.trace";
    // The path under /proc opens the pipe's write end by name, so the recorder can treat the pipe
    // like a file.
    auto r = Start({"/proc/self/fd/" + std::to_string(fds[1]), trace});
    ASSERT_TRUE(r);
    ASSERT_TRUE(r->Capturing());
    char header[24];
    // The pcap file header is 24 octets. It is taken out first, so that the next read begins
    // exactly at a record.
    ASSERT_EQ(::read(fds[0], header, sizeof header), 24);
    Put(*r, LineDirection::ToModem, sabm_dlci0);
    // 16 octets of record header, two in front of the frame, and the six of the SABM.
    char record[16 + 2 + 6];
    ASSERT_EQ(::read(fds[0], record, sizeof record), static_cast<ssize_t>(sizeof record));  // one record, whole

    ::close(fds[0]);
    // The process lives on (SIGPIPE is ignored); the capture's own thread
    // finds the reader gone at its next write.
    for (int i = 0; i < 100000 && r->Capturing(); ++i) Put(*r, LineDirection::FromModem, ua_dlci0);
    ASSERT_FALSE(r->Capturing());
    // Sent after the capture has ended: it must add no second report, but still a line to the
    // trace.
    Put(*r, LineDirection::ToModem, sabm_dlci0);
    ASSERT_EQ(reports_.size(), 1u);
    EXPECT_NE(reports_[0].find("the capture stopped: cannot write /proc/self/fd/"), std::string::npos) << reports_[0];
    EXPECT_NE(reports_[0].find("Broken pipe (the reader has gone)"), std::string::npos) << reports_[0];
    // Ends the recorder so that the trace is complete before it is read.
    r.reset();
    ::close(fds[1]);
    const auto lines = Masked(ReadFile(trace));
    // At least the first SABM, one UA, the note about the capture and the last SABM. How many UAs
    // lie between depends on when the broken pipe is noticed, so the later lines are counted from
    // the end.
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[1], "< UA DLCI 0 C/R 1 P/F 1 len 0 FCS good");
    EXPECT_EQ(lines[lines.size() - 2].rfind("# capture stopped: cannot write /proc/self/fd/", 0), 0u)
        << lines[lines.size() - 2];
    EXPECT_EQ(lines.back(), "> SABM DLCI 0 C/R 1 P/F 1 len 0 FCS good");  // the trace goes on
}

}  // namespace
