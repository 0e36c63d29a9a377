// Arbitrary octets from the line into the channel boxes, the way the receive
// tick takes them: each octet into the buffer, every frame it completes
// taken out (ConsumeFrame) and, when it is a UIH frame on DLCI 1 or 2, its
// data appended to that channel's BoxText. Now and then the line goes quiet,
// and the quiet-line rule lets go of a frame that cannot complete.
//
// Checked: every frame shown is a run of the input with a correct FCS; each
// box holds no more than its bound, no display line longer than the display
// length; a face that applies the reported changes shows exactly the box's
// text; and the text is what a plain rendering of the channel's info octets,
// in the order they came, gives.
//
// The first input octet picks the box bound (bits 0-2) and how often the
// line goes quiet (bits 3-5: never, or after every 2nd ... 64th octet).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "RxReference.h"
#include "link/SubUnit.h"
#include "platform/Ui.h"
#include "window/BoxText.h"

namespace {

using MainUnit::BoxText;

void Check(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "display: %s\n", what);
    std::abort();
}

platform::Clock::time_point g_now{};

// The display rules written out plainly: the whole stream rendered at once,
// then the newest lines kept.
std::vector<std::u16string> Render(const std::string& stream, std::size_t maxLines) {
    std::vector<std::u16string> lines(1);
    bool lastWasCR = false;
    for (const char c : stream) {
        const auto o = static_cast<unsigned char>(c);
        if (o == '\r' || (o == '\n' && !lastWasCR)) {
            lines.emplace_back();
        } else if (o != '\n') {
            if (lines.back().size() == BoxText::kDisplayLineLength) lines.emplace_back();
            lines.back().push_back(MainUnit::ShownChar(o));
        }
        lastWasCR = o == '\r';
    }
    if (lines.size() > maxLines) lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(maxLines));
    return lines;
}

struct Channel {
    explicit Channel(std::size_t maxLines) : box(maxLines) {}

    void Append(const std::string& data) {
        stream += data;
        const std::size_t before = face.size();
        const BoxText::Change c = box.Append(data);
        Check(c.dropped <= before, "more lines dropped than shown");
        Check(c.dropped < before || (c.grown == 0 && c.added == box.LineCount()), "a fresh start not told as one");
        face.erase(face.begin(), face.begin() + static_cast<std::ptrdiff_t>(c.dropped));
        Check(c.added < box.LineCount() || face.empty(), "more lines added than held");
        if (c.grown > 0) {
            Check(!face.empty(), "grown without a line");
            const std::u16string& line = box.Line(box.LineCount() - c.added - 1);
            Check(c.grown <= line.size(), "grown more than the line");
            face.back() += line.substr(line.size() - c.grown);
        }
        for (std::size_t i = box.LineCount() - c.added; i < box.LineCount(); ++i) face.push_back(box.Line(i));
        Check(face.size() == box.LineCount(), "face and box differ in lines");
        Check(box.LineCount() >= 1 && box.LineCount() <= box.MaxLines(), "lines out of bounds");
        Check(box.Lines().back().size() <= BoxText::kDisplayLineLength, "display line too long");
    }

    void Finish() {
        for (std::size_t i = 0; i < face.size(); ++i) Check(face[i] == box.Line(i), "face shows other text");
        const std::vector<std::u16string> want = Render(stream, box.MaxLines());
        Check(want.size() == box.LineCount(), "box differs from the plain rendering in lines");
        for (std::size_t i = 0; i < want.size(); ++i)
            Check(want[i] == box.Line(i), "box differs from the plain rendering");
        // Offsets count the text as shown, lines joined by LF.
        const std::u16string text = box.Text();
        Check(box.EndOffset() - box.FirstOffset() == text.size(), "offsets do not count the text");
        const BoxText::Position end{box.FirstNumber() + box.LineCount() - 1, box.Lines().back().size()};
        Check(box.PositionAt(box.EndOffset()) == end && box.OffsetOf(end) == box.EndOffset(), "the end's offset");
    }

    BoxText box;
    std::vector<std::u16string> face{u""};
    std::string stream;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    static const bool clockSet = [] {
        platform::SetClockHook([] { return g_now; });
        return true;
    }();
    (void)clockSet;
    static const std::size_t bounds[8] = {1, 2, 3, 5, 8, 40, 1000, BoxText::kDefaultMaxLines};
    const std::size_t maxLines = bounds[data[0] & 7];
    const unsigned quietBits = (data[0] >> 3) & 7;
    const std::size_t quietEvery = quietBits == 0 ? 0 : std::size_t{1} << quietBits;
    g_now = platform::Clock::time_point{};  // each input on a clock of its own
    const std::uint8_t* in = data + 1;
    const std::size_t n = size - 1;

    SubUnit::CloseModemPort();  // a line of its own: not even the flag the last one ended on
    SubUnit::ClearRxBuffer();
    Channel channels[2] = {Channel(maxLines), Channel(maxLines)};
    auto show = [&] {
        while (SubUnit::ParseFrame()) {
            SubUnit::ConsumeFrame();
            const std::string& info = SubUnit::FrameData;
            if (!info.empty())
                Check(memmem(in, n, info.data(), info.size()) != nullptr, "shown data is not a run of the input");
            if (SubUnit::FrameControl != SubUnit::kUIH) continue;
            if (SubUnit::FrameDLCI == 1) channels[0].Append(info);
            if (SubUnit::FrameDLCI == 2) channels[1].Append(info);
        }
    };
    for (std::size_t k = 0; k < n; ++k) {
        SubUnit::StoreReceivedOctet(in[k]);
        show();
        if (quietEvery && (k + 1) % quietEvery == 0) {
            g_now += std::chrono::hours(1);
            while (SubUnit::DropStalledFrameAt(115200, 666)) show();
        }
    }
    for (Channel& c : channels) c.Finish();
    SubUnit::ClearRxBuffer();
    return 0;
}
