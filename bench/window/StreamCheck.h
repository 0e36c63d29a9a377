// Reads the simulated modem's log back into frames with the moment each left
// the modem, and checks the numbered stream lines a receive box shows.
#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/FrameReader.h"

namespace bench {

struct LoggedFrame {
    double at;  // modem's clock: the write that carried its last octet returned
    std::uint8_t dlci;
    std::uint8_t control;  // P/F cleared
    std::string info;
};

// Stream lines are "<DLCI> <8-digit number> <letters>" CR LF, 48 octets.
constexpr std::size_t kStreamLineOctets = 48;

inline long StreamNumber(const std::string& info, int dlci) {
    if (info.size() != kStreamLineOctets || info.compare(info.size() - 2, 2, "\r\n") != 0) return -1;
    const std::string head = std::to_string(dlci) + " ";
    if (info.compare(0, head.size(), head) != 0) return -1;
    return std::strtol(info.c_str() + head.size(), nullptr, 10);
}

// The frames in one direction of the log ('<' modem to computer, '>' back),
// cut by the kit's frame reader, each at the time of the log's line (one
// write) that carried its closing flag. Frames whose FCS over the header is
// wrong are left out, as the program's buffer leaves them.
inline std::vector<LoggedFrame> ReadLoggedFrames(const std::string& path, char direction) {
    std::vector<LoggedFrame> frames;
    testkit::FrameReader reader;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        double t = 0;
        std::string dir, hex;
        if (!(fields >> t >> dir) || dir.size() != 1 || dir[0] != direction) continue;
        std::getline(fields, hex);
        reader.Feed(testkit::FromHex(hex));
        for (const testkit::ReadFrame& f : reader.TakeFrames())
            if (f.fcsRightOverHeader) frames.push_back({t, f.dlci, f.type, f.Text()});
    }
    return frames;
}

// The letters of a stream line, to tell a garbled line from a sent one.
inline bool IsStreamLineText(const std::string& info, int dlci) {
    if (StreamNumber(info, dlci) < 0) return false;
    char c = 'a';
    for (std::size_t k = 11; k + 2 < info.size(); ++k) {
        if (info[k] != c) return false;
        c = c == 'z' ? 'a' : static_cast<char>(c + 1);
    }
    return true;
}

struct BoxCheck {
    long first = -1, last = -1;  // numbers of the first and last line shown
    long shown = 0;              // lines shown
    long lost = 0;               // numbers between first and last not shown
    long duplicated = 0;
    long outOfOrder = 0;
    long garbled = 0;  // lines that are not stream lines as sent
};

// What a receive box shows of one stream, line by line.
inline BoxCheck CheckBox(const QString& text, int dlci) {
    BoxCheck c;
    std::map<long, int> seen;
    long previous = -1;
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (qsizetype k = 0; k < lines.size(); ++k) {
        if (k == lines.size() - 1 && lines[k].isEmpty()) break;  // after the last line break
        const std::string octets = lines[k].toStdString() + "\r\n";
        const long number = StreamNumber(octets, dlci);
        if (number < 0 || !IsStreamLineText(octets, dlci)) {
            ++c.garbled;
            continue;
        }
        ++c.shown;
        if (c.first < 0) c.first = number;
        if (++seen[number] > 1) ++c.duplicated;
        if (previous >= 0 && number <= previous) ++c.outOfOrder;
        previous = std::max(previous, number);
    }
    if (c.first >= 0) {
        c.last = seen.rbegin()->first;
        c.lost = (c.last - c.first + 1) - static_cast<long>(seen.size());
    }
    return c;
}

}  // namespace bench
