// What the channel boxes and the number field show and accept, free of any
// toolkit: every face (window/qt, window/win32) draws what these say and
// forwards what they let through, so the rules exist once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace MainUnit {

// The text of a channel box as display lines, built from the octets that
// travelled on the line (Windows-1251, one octet a character):
//  - CR, LF and CR LF each end a line, also when the CR closes one frame and
//    the LF opens the next;
//  - other control octets, and 0x98, which has no character, show as visible
//    pictures, so that none can cut or garble the text; tab stays a tab;
//  - a line that reaches kDisplayLineLength goes on in the next display line,
//    so adding an octet costs the same however long the modem's line is (the
//    octets themselves are not touched: this is display only);
//  - at most maxLines display lines are kept; the oldest go first, as in a
//    terminal's scrollback, so a long session takes bounded memory.
// There is always at least one line, the one the next octet goes into.
//
// Lines are kept as the octets that came, one octet a character, and turned
// into characters only when asked for (what a face draws or copies): a full
// display line costs about 570 octets of memory (kLineCost), about 1.1 a
// character, where characters kept as UTF-16 cost well over three.
class BoxText {
public:
    static constexpr std::size_t kDisplayLineLength = 512;
    static constexpr std::size_t kDefaultMaxLines = 10000;
    // What a full display line takes, its octets and what keeping them
    // costs (the string and the allocator's rounding), for the help's
    // figure of what the largest scrollback can take.
    static constexpr std::size_t kLineCost = 570;
    // At most this many characters are copied out of a box at once (32 MiB
    // of UTF-16), so copying a full box of the largest scrollback does not
    // build a string of a gigabyte; more are cut at the front, the newest
    // kept.
    static constexpr std::size_t kMaxCopy = std::size_t{1} << 24;

    // What one Append changed, for a face to apply in this order:
    //  1. remove the first `dropped` lines it shows;
    //  2. add the last `grown` characters of Line(LineCount() - added - 1) to
    //     its last line;
    //  3. add the last `added` lines as new lines.
    // When `dropped` is every line the face showed, `grown` is 0 and `added`
    // is LineCount(): the face shows Lines() afresh.
    struct Change {
        std::size_t dropped = 0;
        std::size_t grown = 0;
        std::size_t added = 0;
        bool None() const noexcept { return dropped == 0 && grown == 0 && added == 0; }
    };

    // A place in the text: a line by its number and a column in it. Lines
    // are numbered in the order they came, from 0 at the start or the last
    // Clear, so a number keeps meaning the same line while older lines go.
    struct Position {
        std::uint64_t line = 0;
        std::size_t column = 0;
        friend bool operator==(const Position&, const Position&) = default;
        friend auto operator<=>(const Position&, const Position&) = default;
    };

    // A change in the terms of a text control that holds `shown` lines: the
    // whole text anew (whole), or the first `dropped` lines cut and
    // `appended` put at the end (the rest of the last line, then each new
    // line behind a line break). Every face applies its changes this way.
    struct Edit {
        bool whole = false;
        std::size_t dropped = 0;
        std::u16string text;  // the whole text, or what is appended
    };
    Edit EditFor(const Change& change, std::size_t shown, std::u16string_view lineBreak) const;
    // Lines from `from` to the last, joined by lineBreak.
    std::u16string Joined(std::size_t from, std::u16string_view lineBreak) const;

    explicit BoxText(std::size_t maxLines = kDefaultMaxLines);

    Change Append(std::string_view octets);
    void Clear();

    std::size_t MaxLines() const noexcept { return maxLines_; }
    std::size_t LineCount() const noexcept { return lines_.size(); }
    // Line i as shown (see ShownChar).
    std::u16string Line(std::size_t i) const;
    std::size_t LineLength(std::size_t i) const { return lines_[i].size(); }
    // Line i as the octets that came (CR and LF taken out).
    const std::string& LineOctets(std::size_t i) const { return lines_[i]; }
    const std::deque<std::string>& Lines() const noexcept { return lines_; }
    // The whole text, lines joined by LF (for tests and for a face that
    // shows everything afresh).
    std::u16string Text() const;

    // The number of Line(0).
    std::uint64_t FirstNumber() const noexcept { return firstNumber_; }
    // The text between two places (in either order), lines joined by LF: what
    // a selection from one to the other copies. A place on a line that has
    // gone counts as the start of the oldest line kept, one behind the newest
    // line as its end, and a column past its line's end as that end. At most
    // the last `most` characters.
    std::u16string TextBetween(Position a, Position b, std::size_t most = kMaxCopy) const;
    // Places as character offsets in the text, lines joined by LF, counted
    // from the start or the last Clear (so an offset, like a line number,
    // keeps meaning the same character while older lines go): what
    // accessibility tools address the text by. FirstOffset() is the start of
    // Line(0), EndOffset() the end of the last line.
    std::uint64_t FirstOffset() const noexcept { return starts_.front(); }
    std::uint64_t EndOffset() const noexcept { return starts_.back() + lines_.back().size(); }
    std::uint64_t OffsetOf(Position p) const;
    // The place of an offset (kept in the text as Kept() keeps places); the
    // offset of a line break is the end of its line.
    Position PositionAt(std::uint64_t offset) const;
    // The columns [first, second) of the word at a place: a run of characters
    // other than blanks and punctuation; an empty run where there is none.
    std::pair<std::size_t, std::size_t> WordAround(Position at) const;

private:
    Position Kept(Position p) const;

    std::deque<std::string> lines_;
    std::deque<std::uint64_t> starts_;  // the offset of each line's start
    std::size_t maxLines_;
    std::uint64_t firstNumber_ = 0;
    bool lastWasCR_ = false;
};

// The character an octet (other than CR and LF) shows as in a box.
char16_t ShownChar(std::uint8_t octet);

// ---- Send boxes ---------------------------------------------------------------
//
// A typed character goes to the key handler as its octet and is shown only
// when the handler lets it through; the box never deletes (backspace goes to
// the handler, which swallows it). Enter is CR. Other control characters
// (Escape, Delete, Ctrl with a letter) and characters the code page cannot
// carry are refused: neither sent nor shown.
std::optional<char> SendKeyOctet(char16_t ch);
// Pasted or dropped text as the octets to send: CR LF and LF become CR.
// Nothing (the paste refused whole) when it is empty, or a character has no
// octet, or it holds a control character other than CR, LF and tab.
std::optional<std::string> PasteOctets(std::u16string_view text);

// ---- The number to dial -------------------------------------------------------

inline constexpr std::size_t kNumberMaxLength = 15;
// Keys the number field keeps: the digits, "+" and backspace.
bool NumberKeeps(char key);
// What a paste into the number field adds: its digits and "+" up to the room
// left in kNumberMaxLength characters.
std::u16string NumberPaste(std::u16string_view current, std::u16string_view pasted);

// ---- Conversion ---------------------------------------------------------------

// The characters of Windows-1251 octets; 0x98 becomes U+FFFD.
std::u16string DecodeText(std::string_view octets);
// The octets for a text; nothing when any character has no octet.
std::optional<std::string> EncodeText(std::u16string_view text);

}  // namespace MainUnit
