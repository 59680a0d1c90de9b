/*
 * Finds a resource in a 64-bit Windows module by walking the file's headers as plain data, and
 * turns a property list into records and text. readWindowsResource goes from the headers through
 * the section table and down the three levels of the resource tree, and returns a copy of the
 * bytes. decodePipl cuts such bytes into properties, with meaningOf giving each its readable form,
 * and describePipl prints them. Offsets and lengths taken from the file go through Bytes, so a
 * truncated file ends in std::runtime_error and not in a read past the end.
 */
#include "renderer/module/pipl.h"

#include <fmt/format.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

#include "renderer/module/description.h"
#include "refhost/four_char_code.h"

namespace vantorelle {
namespace {

class Bytes {
public:
    explicit Bytes(std::vector<uint8_t> data) : data_(std::move(data)) {}
    size_t size() const { return data_.size(); }
    // Little-endian, as every field of a Windows module and its resources.
    uint16_t u16(size_t at) const {
        const uint8_t* p = need(at, 2);
        return static_cast<uint16_t>(p[0] | p[1] << 8);
    }
    uint32_t u32(size_t at) const {
        const uint8_t* p = need(at, 4);
        return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
    }
    std::vector<uint8_t> slice(size_t at, size_t n) const {
        const uint8_t* p = need(at, n);
        return {p, p + n};
    }

private:
    // Tests `at` first so that the subtraction cannot wrap, and leaves at + n out of the test
    // because a huge n could wrap that sum. With 10 bytes, at 8 and n 4 fail since 4 > 2.
    const uint8_t* need(size_t at, size_t n) const {
        if (at > data_.size() || n > data_.size() - at)
            throw std::runtime_error(fmt::format("the data ends early (byte {} of {})", at + n, data_.size()));
        return data_.data() + at;
    }
    std::vector<uint8_t> data_;
};

Bytes readAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open the file");
    return Bytes({std::istreambuf_iterator<char>(in), {}});
}

// The key alone picks the reading. An unlisted key, or an ePVR, eSVR, eVER or eINF too short for
// its numbers, ends up as the hex dump at the bottom.
std::string meaningOf(const std::string& key, const std::vector<uint8_t>& d) {
    const Bytes data{d};
    auto pascal = [&]() -> std::string {
        // The first byte counts the characters after it: a count of 5 needs at least 6 bytes, and
        // anything beyond them is ignored.
        if (d.empty() || d[0] + 1u > d.size()) return "(malformed text)";
        return fmt::format("\"{}\"", std::string(d.begin() + 1, d.begin() + 1 + d[0]));
    };
    auto flags = [&](int word) {
        if (d.size() < 4) return std::string("(too short)");
        const uint32_t v = data.u32(0);
        return fmt::format("0x{:08X}: {}", v, fmt::join(flagNames(static_cast<int32_t>(v), word), "; "));
    };
    if (key == "kind")
        return d.size() >= 4 ? fmt::format("'{}'", refhost::fourCharCodeText(data.u32(0))) : "(too short)";
    if (key == "name" || key == "catg" || key == "eMNA" || key == "eURL") return pascal();
    if (key == "8664") {
        std::string s;
        for (uint8_t c : d) {
            if (c == 0) break;
            s += static_cast<char>(c);
        }
        return fmt::format("entry point \"{}\"", s);
    }
    if ((key == "ePVR" || key == "eSVR") && d.size() >= 4) return fmt::format("{}.{}", data.u16(0), data.u16(2));
    if (key == "eVER" && d.size() >= 4) return fmt::format("{} (0x{:X})", describeVersion(data.u32(0)), data.u32(0));
    if (key == "eINF" && d.size() >= 2) return fmt::format("0x{:04X}", data.u16(0));
    if (key == "eGLO") return flags(1);
    if (key == "eGL2") return flags(2);
    std::string hex;
    for (uint8_t c : d) hex += fmt::format("{:02X} ", c);
    return hex;
}

}  // namespace

bool isWindowsModule(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    char magic[2] = {};
    // A file that cannot be opened or holds fewer than two bytes fails the read and gives false.
    return in.read(magic, 2) && magic[0] == 'M' && magic[1] == 'Z';
}

std::vector<uint8_t> readWindowsResource(const std::filesystem::path& path, const std::u16string& typeName,
                                         uint32_t id) {
    const Bytes f = readAll(path);
    if (f.size() < 64 || f.u16(0) != 0x5A4D) throw std::runtime_error("not a Windows module (no MZ header)");
    // The word at 0x3C is the offset of the PE signature; the 20-byte COFF header and then the
    // optional header follow it.
    const uint32_t pe = f.u32(0x3C);
    if (f.u32(pe) != 0x00004550) throw std::runtime_error("not a Windows module (no PE signature)");
    const size_t coff = pe + 4;
    const uint16_t sections = f.u16(coff + 2);
    const uint16_t optionalSize = f.u16(coff + 16);
    const size_t optional = coff + 20;
    if (f.u16(optional) != 0x20B) throw std::runtime_error("not a 64-bit module");
    // The data directories start 112 bytes into the 64-bit optional header, 8 bytes each.
    // Resources are number 2, so at least 3 must be present.
    if (f.u32(optional + 108) < 3) throw std::runtime_error("the module has no resource directory");
    const uint32_t resourceRva = f.u32(optional + 112 + 2 * 8);
    if (resourceRva == 0) throw std::runtime_error("the module has no resources");

    const size_t sectionTable = optional + optionalSize;
    // Maps an address of the loaded image to its place in the file. With a section at address
    // 0x3000 stored at 0x1800, address 0x3010 gives offset 0x1810.
    auto fileOffset = [&](uint32_t rva) -> size_t {
        for (uint16_t s = 0; s < sections; ++s) {
            const size_t h = sectionTable + s * 40u;
            const uint32_t va = f.u32(h + 12), vsize = std::max(f.u32(h + 8), f.u32(h + 16)), raw = f.u32(h + 20);
            if (rva >= va && rva < va + vsize) return raw + (rva - va);
        }
        throw std::runtime_error(fmt::format("address 0x{:X} lies in no section", rva));
    };
    const size_t base = fileOffset(resourceRva);

    // One level of the resource tree: the entry whose name or id matches.
    auto find = [&](size_t dir, const std::u16string* name, std::optional<uint32_t> number) -> uint32_t {
        const uint16_t named = f.u16(dir + 12), ids = f.u16(dir + 14);
        for (uint32_t i = 0; i < uint32_t{named} + ids; ++i) {
            const size_t e = dir + 16 + i * 8u;
            const uint32_t nameField = f.u32(e), target = f.u32(e + 4);
            bool match = false;
            // The top bit marks a name, whose offset counts from base and not from this directory.
            // The text is a 16-bit length followed by that many UTF-16 units.
            if (nameField & 0x80000000u) {
                const size_t s = base + (nameField & 0x7FFFFFFFu);
                std::u16string text;
                for (uint16_t k = 0; k < f.u16(s); ++k) text += static_cast<char16_t>(f.u16(s + 2 + k * 2u));
                match = name && text == *name;
            } else {
                // With neither name nor number asked for, the first id entry matches; the language
                // level relies on this.
                match = !name && (!number || nameField == *number);
            }
            if (match) return target;
        }
        throw std::runtime_error("no such resource");
    };
    const uint32_t typeDir = find(base, &typeName, std::nullopt);
    // The top bit of a target means another directory: it must be set at the type and name levels
    // and clear at the language level, which leads to the data entry.
    if (!(typeDir & 0x80000000u)) throw std::runtime_error("malformed resource tree");
    const uint32_t nameDir = find(base + (typeDir & 0x7FFFFFFFu), nullptr, id);
    if (!(nameDir & 0x80000000u)) throw std::runtime_error("malformed resource tree");
    const uint32_t language = find(base + (nameDir & 0x7FFFFFFFu), nullptr, std::nullopt);  // the first
    if (language & 0x80000000u) throw std::runtime_error("malformed resource tree");
    const size_t entry = base + language;
    // The data entry holds an image address, not an offset from base, and then the size.
    return f.slice(fileOffset(f.u32(entry)), f.u32(entry + 4));
}

PiplList decodePipl(const std::vector<uint8_t>& bytes) {
    const Bytes b{std::vector<uint8_t>(bytes)};
    PiplList list;
    list.size = bytes.size();
    list.prefix = b.u16(0);
    list.version = b.u32(2);
    const uint32_t count = b.u32(6);
    size_t at = 10;
    // A count that is too large is caught by the reads in the loop, which throw at the end of the
    // data.
    for (uint32_t i = 0; i < count; ++i) {
        PiplProperty p;
        p.offset = static_cast<uint32_t>(at);
        // Codes are stored as little-endian words: last character first in memory.
        p.vendor = refhost::fourCharCodeText(b.u32(at));
        p.key = refhost::fourCharCodeText(b.u32(at + 4));
        p.id = b.u32(at + 8);
        p.length = b.u32(at + 12);
        p.data = b.slice(at + 16, p.length);
        p.meaning = meaningOf(p.key, p.data);
        // A length of 5 takes 8 bytes, so a property at 10 is followed by one at 34.
        at += 16 + ((p.length + 3u) & ~3u);  // data padded to a multiple of 4
        list.properties.push_back(std::move(p));
    }
    // slice checks only the unpadded length, so padding missing after the last property is noticed
    // here.
    if (at > bytes.size()) throw std::runtime_error("the property list runs past its resource");
    return list;
}

std::string describePipl(const PiplList& list) {
    std::string s = fmt::format("PIPL resource ({} bytes): prefix {}, version {}, {} properties\n", list.size,
                                list.prefix, list.version, list.properties.size());
    for (const auto& p : list.properties)
        s += fmt::format("  @{:<4} {} {}  id {}  length {:>2}  {}\n", p.offset, p.vendor, p.key, p.id, p.length,
                         p.meaning);
    return s;
}

}  // namespace vantorelle
