// Writes the initial corpus of the receive-path fuzz target into a
// directory: the golden frames, alone and with the text and damage a modem
// line brings, each behind the octet that picks the caller.
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/GoldenFrames.h"

namespace {

using golden::Octets;

using golden::Cat;
using golden::Text;

// Works on its own copy, so the golden frame stays intact. The FCS sits second from the end, in
// front of the closing flag; f needs at least two octets.
Octets BadFcs(Octets f) {
    f[f.size() - 2] ^= 0x01;
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIRECTORY\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    ::mkdir(dir.c_str(), 0755);

    const Octets frames[] = {golden::sabm_dlci0,    golden::sabm_dlci1,   golden::sabm_dlci2,   golden::close_down,
                             golden::uih_dlci2_ath, golden::uih_dlci1_A,  golden::uih_dlci1_97, golden::uih_dlci1_empty,
                             golden::ua_dlci0,      golden::uih_dlci1_ABC};
    std::vector<Octets> bodies;
    for (const auto& f : frames) {
        bodies.push_back(f);
        bodies.push_back(Cat({Text("AT+CMUX=0\r\r\nOK\r\n"), f}));
        bodies.push_back(Cat({BadFcs(f), f}));
        bodies.push_back(Octets(f.begin(), f.end() - 1));  // cut short
    }
    bodies.push_back(Cat({golden::ua_dlci0, golden::uih_dlci1_ABC, golden::uih_dlci2_ath, golden::close_down}));
    bodies.push_back(Text("AT\r\r\nOK\r\n"));
    bodies.push_back(Cat({Octets(8, 0xF9), golden::uih_dlci1_A}));

    int written = 0;
    for (const auto& body : bodies)
        for (const std::uint8_t mode : {0x00, 0x01, 0x04, 0x07}) {
            const std::string path = dir + "/golden-" + std::to_string(written++);
            std::FILE* f = std::fopen(path.c_str(), "wb");
            if (!f) {
                std::perror(path.c_str());
                return 1;
            }
            std::fputc(mode, f);
            std::fwrite(body.data(), 1, body.size(), f);
            std::fclose(f);
        }
    std::printf("%d inputs in %s\n", written, dir.c_str());
    return 0;
}
