/*
 * Turns channel octets into a bounded list of display lines and decides what the send boxes and
 * the number field accept. Append splits the octets into lines and returns a Change, which EditFor
 * turns into an edit for a text control. The lines, their start offsets and the number of the
 * oldest one move together, so positions and offsets outlive the removal of old lines. Reading
 * goes the other way: places are first brought into the kept range, then octets become characters
 * through one shared table. The remaining functions hold no state and refuse or filter input.
 */
#include "window/BoxText.h"

#include <algorithm>
#include <array>

#include "platform/Cp1251.h"

namespace MainUnit {

namespace {

constexpr char16_t kNoCharacter = u'\uFFFD';

bool IsControl(char16_t ch) { return ch < 0x20 || (ch >= 0x7F && ch <= 0x9F); }

// Built once, on first use. Tab is tested before the control range, or it would become a picture;
// octet 0x1B, for example, shows as U+241B.
const std::array<char16_t, 256>& ShownChars() {
    static const std::array<char16_t, 256> table = [] {
        std::array<char16_t, 256> t{};
        for (std::size_t i = 0; i < t.size(); ++i) {
            if (i == '\t')
                t[i] = u'\t';
            else if (i < 0x20)
                t[i] = static_cast<char16_t>(0x2400 + i);  // control pictures: NUL shows as ␀
            else if (i == 0x7F)
                t[i] = u'\u2421';  // ␡
            else if (i == 0x98)
                t[i] = kNoCharacter;
            else
                t[i] = platform::Cp1251Decode(static_cast<std::uint8_t>(i)).value_or(kNoCharacter);
        }
        return t;
    }();
    return table;
}

}  // namespace

char16_t ShownChar(std::uint8_t octet) { return ShownChars()[octet]; }

// ---- BoxText ------------------------------------------------------------------

BoxText::BoxText(std::size_t maxLines) : maxLines_(maxLines == 0 ? 1 : maxLines) {
    lines_.emplace_back();
    starts_.push_back(0);
}

// Numbers and offsets restart at 0, so a Position taken earlier no longer means the same line. An
// LF arriving next starts a line even if a CR came just before the clear.
void BoxText::Clear() {
    lines_.clear();
    lines_.emplace_back();
    starts_.assign(1, 0);
    firstNumber_ = 0;
    lastWasCR_ = false;
}

BoxText::Change BoxText::Append(std::string_view octets) {
    const std::size_t oldCount = lines_.size();
    std::size_t grown = 0;
    std::size_t created = 0;
    std::size_t droppedTotal = 0;
    auto newLine = [&] {
        // A finished line gives back what its string grew by beyond its
        // octets (up to twice them); the copy costs an octet an octet.
        std::string& done = lines_.back();
        if (done.capacity() > done.size() + done.size() / 8) done.shrink_to_fit();
        // The extra 1 stands for the break that Text() puts between lines, and is counted for a
        // wrapped line too. After "ab", CR, "cd" the starts are 0 and 3.
        starts_.push_back(starts_.back() + done.size() + 1);
        lines_.emplace_back();
        ++created;
        // One line was added, so removing one restores the limit. The line just added is the
        // newest and stays.
        if (lines_.size() > maxLines_) {
            lines_.pop_front();
            starts_.pop_front();
            ++firstNumber_;
            ++droppedTotal;
        }
    };
    for (std::size_t i = 0; i < octets.size();) {
        if (octets[i] == '\r') {
            newLine();
            lastWasCR_ = true;
            ++i;
            continue;
        }
        if (octets[i] == '\n') {
            // The flag outlives the call, so an LF that opens the next Append after a closing CR
            // adds no second line.
            if (!lastWasCR_) newLine();
            lastWasCR_ = false;
            ++i;
            continue;
        }
        lastWasCR_ = false;
        // A full line wraps only when another ordinary octet arrives: 512 octets and a CR leave
        // one empty line after them, not two.
        if (lines_.back().size() >= kDisplayLineLength) newLine();
        // The octets up to the next break, as many as the line has room for,
        // go in together.
        std::string& line = lines_.back();
        // The line has room for at least one octet here, and octets[i] is no break, so the outer
        // loop moves on.
        const std::size_t stop = std::min(octets.size(), i + (kDisplayLineLength - line.size()));
        std::size_t end = i;
        while (end < stop && octets[end] != '\r' && octets[end] != '\n') ++end;
        line.append(octets.data() + i, end - i);
        // Only octets ahead of the first new line extend a line the face already shows; later ones
        // are part of the added lines.
        if (created == 0) grown += end - i;
        i = end;
    }
    Change change;
    // Lines created and dropped within this same call were never shown, so they count in neither
    // figure. With 3 old lines, a limit of 3 and 5 created, 5 are dropped in total: dropped is 3,
    // grown is 0 and added is 5 - (5 - 3) = 3.
    change.dropped = droppedTotal < oldCount ? droppedTotal : oldCount;
    change.grown = droppedTotal < oldCount ? grown : 0;
    change.added = created - (droppedTotal - change.dropped);
    return change;
}

namespace {
void AppendShown(std::u16string& text, std::string_view octets) {
    const auto& chars = ShownChars();
    const std::size_t at = text.size();
    text.resize(at + octets.size());
    // Without the cast, octets from 0x80 up would be negative indexes wherever char is signed.
    for (std::size_t i = 0; i < octets.size(); ++i) text[at + i] = chars[static_cast<unsigned char>(octets[i])];
}
}  // namespace

std::u16string BoxText::Line(std::size_t i) const {
    std::u16string line;
    AppendShown(line, lines_[i]);
    return line;
}

std::u16string BoxText::Text() const {
    std::u16string text;
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        if (i > 0) text += u'\n';
        AppendShown(text, lines_[i]);
    }
    return text;
}

BoxText::Position BoxText::Kept(Position p) const {
    if (p.line < firstNumber_) return {firstNumber_, 0};
    const std::uint64_t last = firstNumber_ + lines_.size() - 1;
    if (p.line > last) return {last, lines_.back().size()};
    const std::string& line = lines_[static_cast<std::size_t>(p.line - firstNumber_)];
    return {p.line, p.column < line.size() ? p.column : line.size()};
}

std::uint64_t BoxText::OffsetOf(Position p) const {
    p = Kept(p);
    return starts_[static_cast<std::size_t>(p.line - firstNumber_)] + p.column;
}

BoxText::Position BoxText::PositionAt(std::uint64_t offset) const {
    // Besides covering text that has gone, this ensures that upper_bound below cannot return
    // begin(), so the subtraction of 1 holds.
    if (offset <= starts_.front()) return {firstNumber_, 0};
    // The line wanted is the one before the first start beyond the offset. With starts 0 and 3,
    // offset 2 is the end of line "ab" and offset 3 the start of the next.
    const auto after = std::upper_bound(starts_.begin(), starts_.end(), offset);
    const auto i = static_cast<std::size_t>(after - starts_.begin() - 1);
    const std::uint64_t column = offset - starts_[i];
    return {firstNumber_ + i, column < lines_[i].size() ? static_cast<std::size_t>(column) : lines_[i].size()};
}

std::u16string BoxText::TextBetween(Position a, Position b, std::size_t most) const {
    a = Kept(a);
    b = Kept(b);
    if (b < a) std::swap(a, b);
    // Counted back from the end, a line and its break at a time, the start
    // moves up to the last `most` characters.
    const auto lineLength = [&](std::uint64_t n) { return lines_[static_cast<std::size_t>(n - firstNumber_)].size(); };
    std::size_t length = b.column - (a.line == b.line ? a.column : 0);
    if (length >= most) {
        // b.column is at least length, which is at least most, so this cannot go below zero.
        a = {b.line, b.column - most};
        length = most;
    }
    for (std::uint64_t n = b.line; n > a.line; --n) {
        const std::size_t from = n - 1 == a.line ? a.column : 0;
        const std::size_t more = 1 + lineLength(n - 1) - from;
        if (length + more > most) {
            // For "abcd" and "ef" with most 4, "ef" takes 2, leaving room for the break and one
            // character: the start becomes column 3 and the result is "d", LF, "ef". With no room
            // left, the text starts at line n without its break.
            const std::size_t room = most - length;  // the break, then the end of line n - 1
            a = room == 0 ? Position{n, 0} : Position{n - 1, lineLength(n - 1) - (room - 1)};
            length = most;
            break;
        }
        length += more;
    }
    std::u16string text;
    text.reserve(length);
    for (std::uint64_t n = a.line; n <= b.line; ++n) {
        const std::string& line = lines_[static_cast<std::size_t>(n - firstNumber_)];
        const std::size_t from = n == a.line ? a.column : 0;
        const std::size_t to = n == b.line ? b.column : line.size();
        if (n > a.line) text += u'\n';
        AppendShown(text, std::string_view(line).substr(from, to - from));
    }
    return text;
}

namespace {
// From 0x80 up, everything but the no-break space and the control pictures counts as part of a
// word, Cyrillic letters included.
bool InWord(char16_t ch) {
    if (ch == u' ' || ch == u'\t' || ch == u'\u00A0') return false;
    if (ch < 0x80)
        return !((ch >= u'!' && ch <= u'/') || (ch >= u':' && ch <= u'@') || (ch >= u'[' && ch <= u'`') ||
                 (ch >= u'{' && ch <= u'~'));
    return !(ch >= 0x2400 && ch <= 0x2421);  // the pictures of control octets stand alone
}
}  // namespace

// A line that is not kept gives an empty run instead of being moved to a kept one. In "ab cd",
// column 2 gives [0, 2) and column 3 gives [3, 5).
std::pair<std::size_t, std::size_t> BoxText::WordAround(Position at) const {
    if (at.line < firstNumber_ || at.line >= firstNumber_ + lines_.size()) return {0, 0};
    const std::u16string line = Line(static_cast<std::size_t>(at.line - firstNumber_));
    std::size_t first = at.column < line.size() ? at.column : line.size();
    // A place just behind a word's last character belongs to that word.
    if ((first == line.size() || !InWord(line[first])) && first > 0 && InWord(line[first - 1])) --first;
    if (first == line.size() || !InWord(line[first])) return {first, first};
    std::size_t second = first;
    while (first > 0 && InWord(line[first - 1])) --first;
    while (second < line.size() && InWord(line[second])) ++second;
    return {first, second};
}

// ---- Send boxes ---------------------------------------------------------------

std::optional<char> SendKeyOctet(char16_t ch) {
    // Must come before the control test, which would refuse both keys.
    if (ch == u'\r' || ch == u'\b') return static_cast<char>(ch);
    if (IsControl(ch)) return std::nullopt;
    const auto octet = platform::Cp1251Encode(ch);
    if (!octet) return std::nullopt;
    return static_cast<char>(*octet);
}

std::optional<std::string> PasteOctets(std::u16string_view text) {
    std::string octets;
    octets.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t ch = text[i];
        if (ch == u'\r' || ch == u'\n') {
            octets.push_back('\r');
            if (ch == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ++i;
            continue;
        }
        if (ch != u'\t' && IsControl(ch)) return std::nullopt;
        const auto octet = platform::Cp1251Encode(ch);
        if (!octet) return std::nullopt;
        octets.push_back(static_cast<char>(*octet));
    }
    if (octets.empty()) return std::nullopt;
    return octets;
}

// ---- The number to dial -------------------------------------------------------

bool NumberKeeps(char key) { return key == '\b' || key == '+' || (key >= '0' && key <= '9'); }

std::u16string NumberPaste(std::u16string_view current, std::u16string_view pasted) {
    std::u16string kept;
    // Guards the unsigned subtraction when the field already holds more than the limit.
    const std::size_t room = current.size() < kNumberMaxLength ? kNumberMaxLength - current.size() : 0;
    for (const char16_t ch : pasted) {
        if (kept.size() == room) break;
        // The range test must precede the narrowing: U+0431 cut to eight bits would be 0x31, the
        // digit 1. Backspace is a key NumberKeeps lets through, but not text to insert.
        if (ch < 0x80 && ch != u'\b' && NumberKeeps(static_cast<char>(ch))) kept.push_back(ch);
    }
    return kept;
}

// ---- Conversion ---------------------------------------------------------------

std::u16string BoxText::Joined(std::size_t from, std::u16string_view lineBreak) const {
    std::u16string all;
    for (std::size_t i = from; i < LineCount(); ++i) {
        if (i > from) all += lineBreak;
        all += Line(i);
    }
    return all;
}

// Line indexes are counted back from the present end, so the change must be applied before the
// next Append or Clear.
BoxText::Edit BoxText::EditFor(const Change& change, std::size_t shown, std::u16string_view lineBreak) const {
    Edit edit;
    if (change.dropped >= shown) {
        edit.whole = true;
        edit.text = Joined(0, lineBreak);
        return edit;
    }
    edit.dropped = change.dropped;
    if (change.grown > 0) {
        // Stepping back over the added lines finds the one that was last before the Append. If the
        // control shows "ab" and "c", CR, "d" arrive, the text is "c", the break, "d".
        const std::u16string line = Line(LineCount() - change.added - 1);
        edit.text.assign(line.end() - static_cast<std::ptrdiff_t>(change.grown), line.end());
    }
    if (change.added > 0) {
        edit.text += lineBreak;
        edit.text += Joined(LineCount() - change.added, lineBreak);
    }
    return edit;
}

// Control octets get no pictures here, unlike in Line().
std::u16string DecodeText(std::string_view octets) {
    std::u16string text;
    text.reserve(octets.size());
    for (const char c : octets)
        text.push_back(platform::Cp1251Decode(static_cast<std::uint8_t>(c)).value_or(kNoCharacter));
    return text;
}

// Unlike PasteOctets, this leaves breaks as they are, and an empty text gives an empty string, not
// a refusal.
std::optional<std::string> EncodeText(std::u16string_view text) {
    std::string octets;
    octets.reserve(text.size());
    for (const char16_t ch : text) {
        const auto octet = platform::Cp1251Encode(ch);
        if (!octet) return std::nullopt;
        octets.push_back(static_cast<char>(*octet));
    }
    return octets;
}

}  // namespace MainUnit
