// Line octets as trace text: Windows-1251 shown as UTF-8, control octets
// escaped, so that a trace line stays one line in a terminal. What each of
// the 256 octets becomes is worked out once, into a table: a trace line of a
// full frame costs a look-up an octet, and a run of plain ASCII is copied
// as it is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tap {

// True for an octet that stands for a character the trace can show as it is
// or as a short escape (CR, LF, TAB); false for other control octets and the
// one octet Windows-1251 leaves unassigned.
bool IsTextOctet(std::uint8_t o);
// In double quotes, CR LF TAB as \r \n \t, a quote and a backslash escaped,
// any other octet that is no text as \xNN.
std::string Quoted(const std::uint8_t* octets, std::size_t count);
// The same appended to out; true when every octet was text.
bool AppendQuoted(std::string& out, const std::uint8_t* octets, std::size_t count);
// Appends the UTF-8 of one Windows-1251 octet.
void AppendCp1251(std::string& out, std::uint8_t o);

}  // namespace tap
