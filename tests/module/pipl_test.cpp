// Reading a property list from a Windows module file: a module and its list
// built byte by byte here, as the file layout defines them.
#include <gtest/gtest.h>

#include <cstring>

#include "renderer/module/pipl.h"
#include "tests/support/renderer.h"
#include "tests/support/refusal.h"

using testsupport::mentions;
using testsupport::refusalOf;

using namespace vantorelle;

namespace {

struct Writer {
    std::vector<uint8_t> b;
    void u8(uint32_t v) { b.push_back(static_cast<uint8_t>(v)); }
    void u16(uint32_t v) { u8(v & 0xFF), u8(v >> 8 & 0xFF); }
    void u32(uint32_t v) { u16(v & 0xFFFF), u16(v >> 16); }
    void code(const char* c) { for (int i = 3; i >= 0; --i) u8(static_cast<uint8_t>(c[i])); }  // stored reversed
    void pad(size_t to) { b.resize(to, 0); }
    void put32(size_t at, uint32_t v) { for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i)); }
};

// A list of four properties: text, a zero-terminated name, a 2-byte value
// whose padding lies outside its length, and a flag word.
std::vector<uint8_t> sampleList() {
    Writer w;
    w.u16(1), w.u32(0), w.u32(4);
    auto property = [&](const char* key, std::vector<uint8_t> data, uint32_t length) {
        w.code("8BIM"), w.code(key), w.u32(0), w.u32(length);
        for (uint8_t c : data) w.u8(c);
        while (w.b.size() % 4 != 2) w.u8(0);  // the header is 10 bytes, so data starts 2 past a multiple of 4
    };
    property("name", {5, 'K', 'n', 'o', 't', 's', 0, 0}, 8);
    property("8664", {'M', 'a', 'i', 'n', 0, 0, 0, 0}, 8);
    property("eINF", {0x34, 0x12}, 2);
    property("eGLO", {0x40, 0, 0, 0x02}, 4);
    return w.b;
}

// A 64-bit module with one section that holds the resource tree
// type "PIPL" -> id 16000 -> language 1033 -> the list.
std::vector<uint8_t> sampleModule(const std::vector<uint8_t>& list) {
    Writer w;
    w.u16(0x5A4D);
    w.pad(0x3C);
    w.u32(64);                              // e_lfanew
    w.pad(64);
    w.u32(0x00004550);                      // "PE\0\0"
    w.u16(0x8664), w.u16(1);                // machine, one section
    w.u32(0), w.u32(0), w.u32(0);
    w.u16(240), w.u16(0x2022);              // optional header size, characteristics
    const size_t optional = w.b.size();
    w.u16(0x20B);                           // PE32+
    w.pad(optional + 108);
    w.u32(16);                              // number of data directories
    for (int d = 0; d < 16; ++d) w.u32(d == 2 ? 0x1000 : 0), w.u32(d == 2 ? 0x200 : 0);
    w.pad(optional + 240);
    const char name[8] = ".rsrc";
    for (char c : name) w.u8(static_cast<uint8_t>(c));
    w.u32(0x200 + static_cast<uint32_t>(list.size())), w.u32(0x1000);       // virtual size, address
    w.u32(0x200 + static_cast<uint32_t>(list.size())), w.u32(0x200);        // raw size, file offset
    w.pad(0x200);
    // Resource tree at file 0x200 = address 0x1000; offsets from its start.
    auto directory = [&](uint16_t named, uint16_t ids) { w.u32(0), w.u32(0), w.u16(0), w.u16(0), w.u16(named), w.u16(ids); };
    directory(1, 0);
    w.u32(0x80000000u | 0x60), w.u32(0x80000000u | 0x18);     // name at 0x60, subdirectory at 0x18
    directory(0, 1);                                          // at 0x18
    w.u32(16000), w.u32(0x80000000u | 0x30);
    directory(0, 1);                                          // at 0x30
    w.u32(1033), w.u32(0x48);
    w.pad(0x200 + 0x48);
    w.u32(0x1000 + 0x80), w.u32(static_cast<uint32_t>(list.size())), w.u32(0), w.u32(0);  // data entry
    w.pad(0x200 + 0x60);
    w.u16(4);
    for (char c : std::string("PIPL")) w.u16(static_cast<uint8_t>(c));
    w.pad(0x200 + 0x80);
    for (uint8_t c : list) w.u8(c);
    return w.b;
}

}  // namespace

TEST(cliPipl, PropertiesDecodeWithTheirOffsets) {
    const PiplList list = decodePipl(sampleList());
    EXPECT_EQ(list.prefix, 1);
    EXPECT_EQ(list.version, 0u);
    ASSERT_EQ(list.properties.size(), 4u);
    struct Expect { const char* key; uint32_t offset, length; const char* meaning; };
    // 10-byte header; each property 16 bytes of head and its data rounded up to 4.
    const Expect expected[] = {{"name", 10, 8, "\"Knots\""},
                               {"8664", 10 + 16 + 8, 8, "entry point \"Main\""},
                               {"eINF", 34 + 16 + 8, 2, "0x1234"},
                               {"eGLO", 58 + 16 + 4, 4, "0x02000040: bit 6"}};
    for (size_t i = 0; i < 4; ++i) {
        const auto& p = list.properties[i];
        EXPECT_EQ(p.vendor, "8BIM");
        EXPECT_EQ(p.key, expected[i].key);
        EXPECT_EQ(p.offset, expected[i].offset) << p.key;
        EXPECT_EQ(p.length, expected[i].length) << p.key;
        EXPECT_EQ(p.meaning.rfind(expected[i].meaning, 0), 0u) << p.key << ": " << p.meaning;
    }
    auto cut = sampleList();
    cut.resize(cut.size() - 3);
    EXPECT_TRUE(mentions(refusalOf<std::runtime_error>([&] { decodePipl(cut); }), "the data ends early"));
}

TEST(cliPipl, ResourceIsFoundInTheModuleFile) {
    clitest::ScratchDir dir;
    const auto list = sampleList();
    clitest::writeFile(dir / "m.dll", std::string(reinterpret_cast<const char*>(sampleModule(list).data()),
                                                  sampleModule(list).size()));
    EXPECT_TRUE(isWindowsModule(dir / "m.dll"));
    EXPECT_EQ(readWindowsResource(dir / "m.dll", u"PIPL", 16000), list);
    EXPECT_TRUE(mentions(refusalOf<std::runtime_error>([&] { readWindowsResource(dir / "m.dll", u"PIPL", 16001); }),
                         "no such resource"));
    EXPECT_TRUE(mentions(refusalOf<std::runtime_error>([&] { readWindowsResource(dir / "m.dll", u"PIPX", 16000); }),
                         "no such resource"));
    clitest::writeFile(dir / "short.dll", "MZ");
    EXPECT_TRUE(mentions(refusalOf<std::runtime_error>([&] { readWindowsResource(dir / "short.dll", u"PIPL", 16000); }),
                         "not a Windows module"));
    clitest::writeFile(dir / "lib.so", "\x7f" "ELF");
    EXPECT_FALSE(isWindowsModule(dir / "lib.so"));
}
