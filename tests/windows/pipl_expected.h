// The "PIPL" property list as the effect's property table describes it,
// assembled byte by byte: a 10-byte header, then 13 properties of vendor
// code, key, id, data length and data padded with zeros to a multiple of 4.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace pipl {

using Bytes = std::vector<uint8_t>;

inline void put16(Bytes& b, uint16_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
inline void put32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
// A four-character code, first character most significant, stored little-endian.
inline void putCode(Bytes& b, const char* code) {
    put32(b, (uint32_t(uint8_t(code[0])) << 24) | (uint32_t(uint8_t(code[1])) << 16) |
                 (uint32_t(uint8_t(code[2])) << 8) | uint32_t(uint8_t(code[3])));
}
// One length byte, then the characters, no terminator.
inline Bytes lengthPrefixed(const std::string& text) {
    Bytes b;
    b.push_back(static_cast<uint8_t>(text.size()));
    for (char c : text) b.push_back(static_cast<uint8_t>(c));
    return b;
}

struct Property {
    const char* key;
    Bytes data;
    bool lengthCountsPadding;
};

inline size_t padded(size_t n) { return (n + 3) / 4 * 4; }

inline std::vector<Property> properties() {
    Bytes kind, ePVR, eSVR, eVER, eINF, eGLO, eGL2, kxFL;
    putCode(kind, "eFKT");
    put16(ePVR, 2);
    put16(ePVR, 0);
    put16(eSVR, 13);
    put16(eSVR, 28);
    put32(eVER, 0x000D0600);
    put16(eINF, 0);
    put32(eGLO, 0x02000040);
    put32(eGL2, 0x08001400);
    put32(kxFL, 0);
    const std::string entry = "MainEntry";
    Bytes entryName(entry.begin(), entry.end());
    entryName.push_back(0);
    return {
        {"kind", kind, true},
        {"name", lengthPrefixed("QV Vantorelle"), true},
        {"catg", lengthPrefixed("Distort"), true},
        {"8664", entryName, true},
        {"ePVR", ePVR, true},
        {"eSVR", eSVR, true},
        {"eVER", eVER, true},
        {"eINF", eINF, false},  // the two padding bytes follow outside the length
        {"eGLO", eGLO, true},
        {"eGL2", eGL2, true},
        {"eMNA", lengthPrefixed("QV Vantorelle"), true},
        {"kxFL", kxFL, true},
        {"eURL", lengthPrefixed("https://norvale.example/vantorelle/"), true},
    };
}

// The whole resource; offsets receives where each property starts.
inline Bytes expectedResource(std::vector<size_t>* offsets = nullptr) {
    const std::vector<Property> props = properties();
    Bytes b;
    put16(b, 1);
    put32(b, 0);
    put32(b, static_cast<uint32_t>(props.size()));
    for (const Property& p : props) {
        if (offsets != nullptr) offsets->push_back(b.size());
        putCode(b, "8BIM");
        putCode(b, p.key);
        put32(b, 0);
        const size_t length = p.lengthCountsPadding ? padded(p.data.size()) : p.data.size();
        put32(b, static_cast<uint32_t>(length));
        b.insert(b.end(), p.data.begin(), p.data.end());
        b.resize(b.size() + (padded(p.data.size()) - p.data.size()), 0);
    }
    return b;
}

}  // namespace pipl
