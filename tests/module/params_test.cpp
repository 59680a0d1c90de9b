// Params Setup: the eight definition records, byte for byte as the host's
// 176-byte layout lays them out, and the refusal of one of them.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "tests/fakehost/fake_host.h"

namespace {

using fakehost::FakeHost;
using Bytes = std::array<unsigned char, 176>;

// Little-endian writers at byte offsets of the record.
void put32(Bytes& b, size_t at, uint32_t v) {
    // Pass i stores bits 8i to 8i+7, lowest byte first: 0x190000 becomes 00 00 19 00.
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<unsigned char>(v >> (8 * i));
}
void put16(Bytes& b, size_t at, uint16_t v) {
    b[at] = static_cast<unsigned char>(v);
    b[at + 1] = static_cast<unsigned char>(v >> 8);
}
// The terminator is not copied. The text ends properly because head starts from a zero-filled
// record.
void putText(Bytes& b, size_t at, const char* text) { std::memcpy(&b[at], text, std::strlen(text)); }

// Value-initialising b sets all 176 bytes to zero, and the builders write over that. Offsets they
// leave alone are therefore expected to be zero in the actual record too, so stray data in an
// unused field or in padding fails the test.
Bytes head(int32_t id, int32_t kind, const char* name) {
    Bytes b{};
    put32(b, 0, static_cast<uint32_t>(id));
    put32(b, 12, static_cast<uint32_t>(kind));
    putText(b, 16, name);
    return b;
}

Bytes checkbox(int32_t id, uint32_t value) {
    Bytes b = head(id, 4, "");
    // The value is expected twice: as 32 bits at 56 and again as a single byte at 60.
    put32(b, 56, value);
    b[60] = static_cast<unsigned char>(value);
    return b;  // label pointer at 64, checked separately
}

// Both coordinates of a knot share one 16.16 fixed-point percentage: 0x190000 is 25 and 0x4b0000
// is 75. The pair at 56 and 60 is repeated at 68 and 72, while offset 64 between them stays zero.
// The name follows from the id, so an id other than 2 gives "Knot 2".
Bytes point(int32_t id, uint32_t percent16) {
    Bytes b = head(id, 6, id == 2 ? "Knot 1" : "Knot 2");
    put32(b, 56, percent16);
    put32(b, 60, percent16);
    put32(b, 68, percent16);
    put32(b, 72, percent16);
    return b;
}

// Value and limits are 16.16 fixed point passed as raw bits, negative ones in two's complement.
// For the amounts 0xf9c00000 is -1600 and 0x6400000 is 1600, with a slider range of -100 to 100.
// Falloff starts at 1, is valid from 0 to 10 and slides from 0 to 3.
Bytes slider(int32_t id, const char* name, uint32_t value, uint32_t validMin, uint32_t validMax, uint32_t sliderMin,
             uint32_t sliderMax, uint16_t precision) {
    Bytes b = head(id, 2, name);
    put32(b, 56, value);
    put32(b, 124, validMin);
    put32(b, 128, validMax);
    put32(b, 132, sliderMin);
    put32(b, 136, sliderMax);
    // The starting value is repeated after the four limits, so changing it means both places
    // change.
    put32(b, 140, value);
    put16(b, 144, precision);
    return b;
}

Bytes popup() {
    Bytes b = head(7, 7, "Antialiasing");
    put32(b, 56, 2);
    // Three matches the number of choices in "Low|Medium|High". The 2 at offset 62 repeats the
    // value at 56 in 16 bits.
    put16(b, 60, 3);
    put16(b, 62, 2);
    return b;
}

struct Expected {
    Bytes bytes;
    // The pointer's address differs from run to run, so the text is kept apart from the bytes and
    // compared as a string.
    const char* textAt64;  // label or choices, or null when offset 64 holds no pointer
};

std::vector<Expected> expectedRecords() {
    return {
        {checkbox(1, 0), "Finer Controls"},
        {point(2, 0x190000), nullptr},
        {slider(3, "Amount 1", 0, 0xf9c00000, 0x6400000, 0xff9c0000, 0x640000, 1), nullptr},
        {point(4, 0x4b0000), nullptr},
        {slider(5, "Amount 2", 0, 0xf9c00000, 0x6400000, 0xff9c0000, 0x640000, 1), nullptr},
        {checkbox(6, 1), "Tile Edges"},
        {popup(), "Low|Medium|High"},
        {slider(8, "Falloff", 0x10000, 0, 0xa0000, 0, 0x30000, 3), nullptr},
    };
}

TEST(ParamsSetup, DeclaresTheEightControlsByteForByte) {
    FakeHost host;
    host.scribbleAfterAdd = true;  // nothing may carry over from one record to the next
    // Starting from 1 makes a count written by the call distinguishable from one left alone.
    host.out.num_params = 1;
    ASSERT_EQ(host.call(kCmdParamsSetup), 0);
    EXPECT_EQ(host.out.num_params, 9);

    const std::vector<Expected> expected = expectedRecords();
    ASSERT_EQ(host.addedParams.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(host.addIndices[i], -1) << "appended";
        Bytes actual;
        // Copying the whole record out as raw bytes lets the loop below also see padding and
        // fields that have no name in the test.
        std::memcpy(actual.data(), &host.addedParams[i], actual.size());
        Bytes want = expected[i].bytes;
        if (expected[i].textAt64 != nullptr) {
            const char* text = nullptr;
            std::memcpy(&text, &actual[64], sizeof text);
            ASSERT_NE(text, nullptr) << "record " << i + 1;
            EXPECT_STREQ(text, expected[i].textAt64) << "record " << i + 1;
            // The text has already been compared, so the actual pointer is put into the expected
            // bytes. The byte loop then passes over offsets 64 to 71 without depending on an
            // address.
            std::memcpy(&want[64], &text, sizeof text);
        }
        for (size_t at = 0; at < want.size(); ++at) {
            EXPECT_EQ(actual[at], want[at]) << "record " << i + 1 << ", byte " << at;
        }
    }
}

TEST(ParamsSetup, ARefusedParameterEndsTheSetupWithItsCode) {
    struct Row {
        int refuseAt;
        HostError code;
    };
    // The rows refuse the first, a middle and the last of the eight parameters, with a different
    // code each time so that a fixed error result would fail.
    const Row rows[] = {{1, 4}, {3, 7}, {8, 512}};
    for (const Row& r : rows) {
        FakeHost host;
        host.addParamRefuseAt = r.refuseAt;
        host.addParamCode = r.code;
        host.out.num_params = 1;
        EXPECT_EQ(host.call(kCmdParamsSetup), r.code);
        // addIndices also counts the refused call, while addedParams holds the accepted records.
        // Refusing call 3 therefore gives 3 and 2.
        EXPECT_EQ(host.addIndices.size(), static_cast<size_t>(r.refuseAt)) << "no parameter after the refusal";
        EXPECT_EQ(host.addedParams.size(), static_cast<size_t>(r.refuseAt - 1));
        EXPECT_EQ(host.out.num_params, 1) << "count untouched";
    }
}

}  // namespace
