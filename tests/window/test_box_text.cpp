// The display rules of the channel boxes and the number field, as tables of
// octet streams (split into frames as they arrive) and the text shown.

#include <algorithm>

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "window/BoxText.h"

using MainUnit::BoxText;

namespace {

// The width at which a line goes on in the next one. Rows and random frames are built from it
// rather than from a number, so they keep testing the wrap if the width changes.
const std::size_t L = BoxText::kDisplayLineLength;

std::string Repeat(char c, std::size_t n) { return std::string(n, c); }
std::u16string Repeat16(char16_t c, std::size_t n) { return std::u16string(n, c); }

// One row: a stream and what the box shows after the whole of it.
struct ShowCase {
    const char* name;
    // One Append call each, so where a stream is split is part of the case: {"OK\r", "\nB"} tests
    // a CR LF cut in two.
    std::vector<std::string> frames;
    std::u16string shown;
    // Left out in most rows; only the rows about the bound set it.
    std::size_t maxLines = BoxText::kDefaultMaxLines;
};

std::vector<ShowCase> ShowCases() {
    using namespace std::string_literals;
    // The control octet row needs its s suffix: as a plain literal it would end at the leading NUL
    // and give an empty frame. Literals such as "a\x7F" "b" are split because b is a hex digit and
    // would otherwise be read into the escape. A full line opens the next one only when another
    // character comes, which is why L characters and a CR make one break, not two. With a bound of
    // 2, 3 * L x's and a y fill four display lines, and the last two stay.
    return {
        {"plain text", {"AB"}, u"AB"},
        {"nothing", {}, u""},
        {"CR breaks", {"A\rB"}, u"A\nB"},
        {"LF breaks", {"A\nB"}, u"A\nB"},
        {"CR LF is one break", {"A\r\nB"}, u"A\nB"},
        {"LF CR is two", {"A\n\rB"}, u"A\n\nB"},
        {"CR CR is two", {"A\r\rB"}, u"A\n\nB"},
        {"LF LF is two", {"A\n\nB"}, u"A\n\nB"},
        {"CR LF CR LF is two", {"\r\n\r\n"}, u"\n\n"},
        {"CR at a frame's end, LF at the next one's start", {"OK\r", "\nB"}, u"OK\nB"},
        {"an empty frame between CR and LF", {"A\r", "", "\nB"}, u"A\nB"},
        {"a trailing CR leaves an empty line", {"A\r"}, u"A\n"},
        {"frames follow each other without anything between", {"AB", "CD"}, u"ABCD"},
        {"Cyrillic", {"\xCF\xF0\xE8\xE5\xEC \xB8\xA8\xB9"}, u"Прием ёЁ№"},
        {"control octets as pictures", {"\x00\x01\x07\x1B\x1F"s}, u"\u2400\u2401\u2407\u241B\u241F"},
        {"DEL as its picture",
         {"a\x7F"
          "b"},
         u"a\u2421b"},
        {"tab stays a tab", {"a\tb"}, u"a\tb"},
        {"0x98 has no character and shows the substitute",
         {"a\x98"
          "b"},
         u"a\uFFFDb"},
        {"upper half signs", {"\x88\x96\x99"}, u"\u20AC\u2013\u2122"},
        {"a line longer than any width goes on in the next display line",
         {Repeat('x', L + 1)},
         Repeat16(u'x', L) + u"\n" + u"x"},
        {"a full line then CR is one break", {Repeat('x', L) + "\rY"}, Repeat16(u'x', L) + u"\nY"},
        {"a full line then CR LF across frames is one break", {Repeat('x', L) + "\r", "\nY"}, Repeat16(u'x', L) + u"\nY"},
        {"a long line in small frames", std::vector<std::string>(2 * L + 3, "z"),
         Repeat16(u'z', L) + u"\n" + Repeat16(u'z', L) + u"\nzzz"},
        {"the bound keeps the newest lines", {"1\r2\r3\r4"}, u"2\n3\n4", 3},
        {"the bound reached across frames", {"1\r2", "\r3\r", "\n4\r\n5"}, u"3\n4\n5", 3},
        {"the bound counts display lines", {Repeat('x', 3 * L) + "y"}, Repeat16(u'x', L) + u"\ny", 2},
        {"a bound of one line", {"ab\rcd\r", "ef"}, u"ef", 1},
    };
}

// Applies a Change the way its comment tells a face to, on a plain list of
// lines, so that the protocol itself is under test.
struct ListFace {
    // Starts with one empty line, as an empty box also counts one line.
    std::vector<std::u16string> lines{u""};

    // The box is read as it stands after the change, so this must run before the next Append. A
    // failed ASSERT leaves only this method; the caller's comparison still runs.
    void Apply(const BoxText& box, const BoxText::Change& c) {
        ASSERT_LE(c.dropped, lines.size());
        // With every old line gone there is none left to grow, so the whole content must come as
        // added lines. This also keeps the index below from going under zero, as added then equals
        // LineCount().
        if (c.dropped == lines.size()) {
            ASSERT_EQ(c.grown, 0u);
            ASSERT_EQ(c.added, box.LineCount());
        }
        lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(c.dropped));
        if (c.grown > 0) {
            ASSERT_FALSE(lines.empty());
            const std::u16string& source = box.Line(box.LineCount() - c.added - 1);
            ASSERT_LE(c.grown, source.size());
            lines.back() += source.substr(source.size() - c.grown);
        }
        // Added lines are the newest ones, taken whole from the box.
        for (std::size_t i = box.LineCount() - c.added; i < box.LineCount(); ++i) lines.push_back(box.Line(i));
    }
};

// Breaks go between lines only, so a last empty line shows as a break at the end: "A" and "" give
// "A\n".
std::u16string Joined(const std::vector<std::u16string>& lines) {
    std::u16string text;
    for (std::size_t i = 0; i < lines.size(); ++i) text += (i ? u"\n" : u"") + lines[i];
    return text;
}

TEST(BoxTextTest, ShowsOctetStreams) {
    for (const ShowCase& c : ShowCases()) {
        SCOPED_TRACE(c.name);
        BoxText box(c.maxLines);
        ListFace face;
        for (const std::string& frame : c.frames) {
            // Apply takes the box by reference and Append has finished before Apply's body starts,
            // so the face sees the new state. Comparing after each frame pins a wrong Change to
            // the frame that caused it.
            face.Apply(box, box.Append(frame));
            ASSERT_EQ(Joined(face.lines), box.Text());
        }
        EXPECT_EQ(box.Text(), c.shown);
        EXPECT_LE(box.LineCount(), c.maxLines);
    }
}

TEST(BoxTextTest, TellsWhatChanged) {
    struct Case {
        const char* name;
        std::string before;
        std::string frame;
        std::size_t maxLines;
        // Dropped and added count lines, grown counts characters. Lines that come and go within
        // one frame appear in none of them: "1\r2" followed by "3\r4\r5\r6" under a bound of 2
        // leaves "5" and "6", so 2 dropped and 2 added, with no word of "23" or "4".
        std::size_t dropped, grown, added;
    };
    const Case cases[] = {
        {"text on the last line", "ab", "cd", 10, 0, 2, 0},
        {"a break adds a line", "ab", "c\rd", 10, 0, 1, 1},
        {"the LF of a CR LF changes nothing", "ab\r", "\n", 10, 0, 0, 0},
        {"a full line goes on in a new one", Repeat('x', L), "y", 10, 0, 0, 1},
        {"the oldest line goes", "1\r2", "\r3", 2, 1, 0, 1},
        {"everything old goes", "1\r2", "3\r4\r5\r6", 2, 2, 0, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BoxText box(c.maxLines);
        // The Change of this first text is ignored; only the frame's own is under test.
        box.Append(c.before);
        const BoxText::Change change = box.Append(c.frame);
        EXPECT_EQ(change.dropped, c.dropped);
        EXPECT_EQ(change.grown, c.grown);
        EXPECT_EQ(change.added, c.added);
    }
}

// Random frames over a small bound and an alphabet rich in breaks: the face
// that follows the changes always shows what the box holds, and the box never
// holds more than its bound.
TEST(BoxTextTest, AFaceFollowingTheChangesShowsTheText) {
    // A fixed seed and plain remainders instead of the library's distributions give the same
    // frames on every run and platform, so a failure can be repeated.
    std::mt19937 rng(9);
    // An array of characters, not a string literal, so that sizeof counts just these six and no
    // closing NUL.
    const char alphabet[] = {'\r', '\n', 'a', 'b', '\x98', '\x01'};
    for (std::size_t maxLines : {1u, 2u, 5u}) {
        BoxText box(maxLines);
        ListFace face;
        for (int frame = 0; frame < 400; ++frame) {
            std::string octets;
            // About one frame in 40 has L to 2 * L - 1 octets; the others have 0 to 11, so empty
            // frames come up too.
            const std::size_t n = rng() % 40 == 0 ? L + rng() % L : rng() % 12;
            for (std::size_t i = 0; i < n; ++i) octets.push_back(alphabet[rng() % sizeof alphabet]);
            face.Apply(box, box.Append(octets));
            ASSERT_EQ(Joined(face.lines), box.Text());
            ASSERT_LE(box.LineCount(), maxLines);
            for (const auto& line : box.Lines()) ASSERT_LE(line.size(), L);
        }
    }
}

// A text control that takes the edits as both faces apply them: the whole
// text anew, or lines cut at the front and the rest appended.
TEST(BoxTextTest, AControlTakingTheEditsHoldsTheText) {
    std::mt19937 rng(10);
    const char alphabet[] = {'\r', '\n', 'a', 'b', '\x98'};
    for (std::size_t maxLines : {1u, 2u, 5u}) {
        BoxText box(maxLines);
        std::u16string control;
        for (int frame = 0; frame < 400; ++frame) {
            std::string octets;
            const std::size_t n = rng() % 40 == 0 ? L + rng() % L : rng() % 12;
            for (std::size_t i = 0; i < n; ++i) octets.push_back(alphabet[rng() % sizeof alphabet]);
            const BoxText::Change change = box.Append(octets);
            if (change.None()) continue;
            // Counted from the control itself: n breaks mean n + 1 lines, and an empty control has
            // one.
            const std::size_t shown = static_cast<std::size_t>(std::count(control.begin(), control.end(), u'\n')) + 1;
            const BoxText::Edit edit = box.EditFor(change, shown, u"\n");
            if (edit.whole) {
                control = edit.text;
            } else {
                // Each turn cuts through the first break: two turns make "c" of "a\nb\nc". With no
                // break left, npos + 1 is 0 and nothing is cut.
                for (std::size_t k = 0; k < edit.dropped; ++k) control.erase(0, control.find(u'\n') + 1);
                // Nothing is put in between, so the edit's text has to bring the break before each
                // line it adds.
                control += edit.text;
            }
            ASSERT_EQ(control, box.Joined(0, u"\n")) << "frame " << frame;
        }
    }
}

// An emptied box starts afresh: an LF behind a CR shown before is a break.
TEST(BoxTextTest, ClearEmptiesTheBox) {
    BoxText box;
    box.Append("abc\r");
    box.Clear();
    EXPECT_EQ(box.Text(), u"");
    EXPECT_EQ(box.LineCount(), 1u);
    box.Append("\nd");
    // Had the CR been remembered across Clear, this LF would count as its second half and the text
    // would be "d".
    EXPECT_EQ(box.Text(), u"\nd");
}

// A selection copies the text between two places, in either order, and
// keeps meaning the same lines while older ones go.
TEST(BoxTextTest, TextBetweenPlaces) {
    // Three lines, exactly the bound, numbered 0 to 2; nothing has gone yet.
    BoxText text(3);
    text.Append("first line\rsecond line\rthird");
    using P = BoxText::Position;
    struct Case {
        const char* name;
        // Line number, then column; the later place is not included, so columns 2 to 6 of "second
        // line" give "cond".
        P a, b;
        std::u16string copied;
        // Counts breaks as characters: 6 keeps "\nthird", 5 only "third".
        std::size_t most = BoxText::kMaxCopy;
    } cases[] = {
        {"inside a line", {1, 2}, {1, 6}, u"cond"},
        {"across lines", {0, 6}, {1, 6}, u"line\nsecond"},
        {"either order", {1, 6}, {0, 6}, u"line\nsecond"},
        {"a column past the end is the end", {0, 6}, {0, 99}, u"line"},
        {"a line past the newest is its end", {2, 0}, {7, 0}, u"third"},
        {"the same place is nothing", {1, 3}, {1, 3}, u""},
        // Copying is bounded: the newest characters are kept.
        {"cut inside the last line", {0, 0}, {2, 5}, u"ird", 3},
        {"cut at the last line's start", {0, 0}, {2, 5}, u"third", 5},
        {"cut at a break", {0, 0}, {2, 5}, u"\nthird", 6},
        {"cut inside an earlier line", {0, 3}, {2, 5}, u"ine\nthird", 9},
        {"cut inside one line", {1, 0}, {1, 11}, u"line", 4},
        {"the bound exactly", {0, 6}, {1, 6}, u"line\nsecond", 11},
        {"nothing allowed", {0, 6}, {1, 6}, u"", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(text.TextBetween(c.a, c.b, c.most), c.copied) << c.name;

    text.Append("\rfourth");  // "first line" goes
    EXPECT_EQ(text.FirstNumber(), 1u);
    EXPECT_EQ(text.TextBetween({1, 0}, {1, 6}), u"second");
    EXPECT_EQ(text.TextBetween({0, 3}, {1, 6}), u"second") << "a gone line counts as the oldest kept";
    EXPECT_EQ(text.TextBetween({0, 0}, {0, 5}), u"") << "both ends gone";
    text.Clear();
    EXPECT_EQ(text.FirstNumber(), 0u);
}

// Offsets, as accessibility tools address the text: lines joined by LF,
// counted from the start, so that an offset keeps its character while
// older lines go.
TEST(BoxTextTest, OffsetsAndPlaces) {
    // Lines "ab", "cde" and an empty one. Each break takes one offset, so "cde" starts at 3 and
    // the end is 7; offset 2, the first break, is the place behind "ab".
    BoxText text(3);
    text.Append("ab\rcde\r");
    using P = BoxText::Position;
    const std::pair<std::uint64_t, P> both[] = {{0, {0, 0}}, {2, {0, 2}}, {3, {1, 0}}, {6, {1, 3}}, {7, {2, 0}}};
    for (const auto& [offset, place] : both) {
        EXPECT_EQ(text.PositionAt(offset), place) << offset;
        EXPECT_EQ(text.OffsetOf(place), offset) << offset;
    }
    EXPECT_EQ(text.EndOffset(), 7u);
    EXPECT_EQ(text.PositionAt(99), (P{2, 0})) << "past the end is the end";
    EXPECT_EQ(text.OffsetOf({0, 99}), 2u) << "past a line's end is its end";
    // The lines are now "cde" from 3, "fg" from 7 and "h" from 10, which puts the end at 11. The
    // first offset is 3 because "ab" and its break have gone.
    text.Append("fg\rh");  // "ab" goes
    EXPECT_EQ(text.FirstOffset(), 3u);
    EXPECT_EQ(text.EndOffset(), 11u);
    EXPECT_EQ(text.PositionAt(1), (P{1, 0})) << "a gone character is the oldest kept";
    EXPECT_EQ(text.PositionAt(8), (P{2, 1}));
    EXPECT_EQ(text.OffsetOf({3, 1}), 11u);
    text.Clear();
    EXPECT_EQ(text.FirstOffset(), 0u);
    EXPECT_EQ(text.EndOffset(), 0u);
}

TEST(BoxTextTest, WordAroundAPlace) {
    BoxText text;
    // The CR makes two lines. In the first, "CMUX" covers columns 3 to 6 and the blank is column
    // 9; in the second, the comma is column 6 and the control picture column 9.
    text.Append(std::string("AT+CMUX=0 OK\r\xCF\xF0\xE8\xE2\xE5\xF2, x\x01y"));  // Привет, x␁y
    using P = BoxText::Position;
    struct Case {
        const char* name;
        P at;
        // The word runs from first up to, but not including, second. A place on a character that
        // is no part of a word takes the word ending there: the blank at 9 gives 8 to 9, the "0".
        // A line the box does not hold gives 0 and 0.
        std::size_t first, second;
    } cases[] = {
        {"inside a word", {0, 4}, 3, 7},
        {"at a word's start", {0, 3}, 3, 7},
        {"just behind a word", {0, 12}, 10, 12},
        {"on a blank just behind a word", {0, 9}, 8, 9},
        {"Cyrillic", {1, 2}, 0, 6},
        {"punctuation alone is no word", {1, 6}, 0, 6},
        {"a control picture parts words", {1, 9}, 8, 9},
        {"a line that has gone", {5, 0}, 0, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(text.WordAround(c.at), std::make_pair(c.first, c.second)) << c.name;
}

TEST(SendBoxRulesTest, KeysSentAndShown) {
    struct Case {
        char16_t typed;
        // No value means the key sends nothing. LF and tab are refused as keys although a paste
        // may contain them.
        std::optional<char> octet;
    };
    const Case cases[] = {
        {u'A', 'A'},
        {u'П', '\xCF'},
        {u'ё', '\xB8'},
        {u'\r', '\r'},
        {u'\b', '\b'},
        {u'\x1B', std::nullopt},
        {u'\x7F', std::nullopt},
        {u'\x01', std::nullopt},
        {u'\n', std::nullopt},
        {u'\t', std::nullopt},
        {u'\u0098', std::nullopt},
        {u'é', std::nullopt},
        {u'\u4E2D', std::nullopt},
    };
    // The code is printed as a number because several of these keys have no visible form.
    for (const Case& c : cases) EXPECT_EQ(MainUnit::SendKeyOctet(c.typed), c.octet) << static_cast<int>(c.typed);
}

TEST(SendBoxRulesTest, PastesSentWholeOrRefused) {
    struct Case {
        std::u16string pasted;
        std::optional<std::string> octets;
    };
    // CR LF, LF and CR each go out as one CR. A single character without an octet refuses the
    // whole paste, so "café" does not go out as "caf". An empty paste gives no value either,
    // rather than an empty string.
    const Case cases[] = {
        {u"ab", "ab"},
        {u"a\r\nb\nc\rd", "a\rb\rc\rd"},
        {u"\n\n", "\r\r"},
        {u"x\ty", "x\ty"},
        {u"Да", "\xC4\xE0"},
        {u"", std::nullopt},
        {u"café", std::nullopt},
        {u"a\x1B"
         u"b",
         std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(MainUnit::PasteOctets(c.pasted), c.octets);
}

TEST(SendBoxRulesTest, ShowsWhatWentOutWithEnterAsABreak) {
    BoxText box;
    // One octet per Append, as keys are typed one at a time.
    for (const char key : std::string("at\rok")) box.Append(std::string(1, key));
    EXPECT_EQ(box.Text(), u"at\nok");
}

TEST(NumberRulesTest, KeepsDigitsAndPlus) {
    // Counted in an int, since a char could not reach 256 and the loop would not end.
    for (int k = 0; k < 256; ++k) {
        const char key = static_cast<char>(k);
        const bool kept = key == '\b' || key == '+' || (key >= '0' && key <= '9');
        EXPECT_EQ(MainUnit::NumberKeeps(key), kept) << k;
    }
}

TEST(NumberRulesTest, PasteKeepsDigitsAndPlusUpToFifteen) {
    EXPECT_EQ(MainUnit::NumberPaste(u"", u"+7 (900) 123-45-67"), u"+79001234567");
    // The result is only what may be added, not the new content: 14 characters leave room for one
    // of the three, and a full field for none.
    EXPECT_EQ(MainUnit::NumberPaste(u"12345678901234", u"567"), u"5");
    EXPECT_EQ(MainUnit::NumberPaste(u"123456789012345", u"6"), u"");
    EXPECT_EQ(MainUnit::NumberPaste(u"", u"номер"), u"");
}

// The two directions treat a gap differently: decoding puts U+FFFD in its place and goes on, while
// encoding gives no value at all.
TEST(ConversionTest, DecodesAndEncodesText) {
    EXPECT_EQ(MainUnit::DecodeText("\xCF\xF0\xE8\x98"), u"При\uFFFD");
    EXPECT_EQ(MainUnit::EncodeText(u"При"), std::optional<std::string>("\xCF\xF0\xE8"));
    EXPECT_EQ(MainUnit::EncodeText(u"é"), std::nullopt);
}

}  // namespace
