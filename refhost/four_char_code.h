// A four-character code as text, most significant byte first ('eFKT'), the
// way registration records, property lists and messages show it. Bytes that
// are not printable ASCII show as '?', so a damaged module cannot send control
// characters to the terminal.
#pragma once

#include <cstdint>
#include <string>

namespace refhost {

inline std::string fourCharCodeText(uint32_t code) {
    std::string s;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const char c = static_cast<char>((code >> shift) & 0xFF);
        s += (c >= 32 && c < 127) ? c : '?';
    }
    return s;
}

}  // namespace refhost
