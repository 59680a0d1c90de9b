// Decoding what a module declares: version word, flag words, About text.
#include <gtest/gtest.h>

#include "renderer/module/description.h"
#include "host/entry.h"

using namespace vantorelle;

TEST(cliInfo, VersionWordFields) {
    struct Case { uint32_t major, minor, bug, stage, build; const char* text; };
    for (const auto& c : std::vector<Case>{{1, 10, 0, 3, 0, "1.10, bug-fix 0, release, build 0"},
                                           {2, 3, 4, 1, 5, "2.3, bug-fix 4, alpha, build 5"},
                                           {7, 15, 15, 0, 511, "7.15, bug-fix 15, development, build 511"},
                                           {0, 0, 1, 2, 256, "0.0, bug-fix 1, beta, build 256"}}) {
        // The packing written out: major 19-21, minor 15-18, bug 11-14, stage 9-10, build 0-8.
        const uint32_t word = (c.major << 19) | (c.minor << 15) | (c.bug << 11) | (c.stage << 9) | c.build;
        EXPECT_EQ(describeVersion(word), c.text);
    }
    // The same layout as a literal: 1 << 19 is 0x80000, 10 << 15 is 0x50000 and 3 << 9 is 0x600,
    // which add up to 0xD0600.
    EXPECT_EQ(describeVersion(0xD0600), "1.10, bug-fix 0, release, build 0");
}

TEST(cliInfo, FlagWordsByName) {
    // 0x02000040 has bits 6 and 25 set, and the names come lowest bit first. rfind at position 0
    // tests the prefix alone and leaves the wording after it free.
    const auto first = flagNames(0x02000040, 1);
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[0].rfind("bit 6: ", 0), 0u);
    EXPECT_EQ(first[1].rfind("bit 25: ", 0), 0u);
    const auto second = flagNames(0x08001400 | (1 << 3), 2);
    ASSERT_EQ(second.size(), 4u);
    EXPECT_EQ(second[0], "bit 3");  // no name: shown as a bare bit
    EXPECT_NE(second[1].find("smart render"), std::string::npos);
    EXPECT_NE(second[2].find("float"), std::string::npos);
    EXPECT_NE(second[3].find("threads"), std::string::npos);
    // Bit 31 makes the signed word negative; it must still come out as one bare bit.
    EXPECT_EQ(flagNames(static_cast<int32_t>(0x80000000u), 1), std::vector<std::string>{"bit 31"});
    EXPECT_TRUE(flagNames(0, 2).empty());
}

TEST(cliInfo, AboutTextAndCodes) {
    EXPECT_EQ(aboutAsLines("Banner\rName, v1\rCopyright\r\rDoes things."), "Banner\nName, v1\nCopyright\n\nDoes things.");
    // A carriage return and line feed together make one line break, not two.
    EXPECT_EQ(aboutAsLines("a\r\nb"), "a\nb");
    EXPECT_EQ(registrationCodeText(0x65464B54u), "'eFKT'");
    // Bytes are shown from the highest down: 41, 42, 43 are ABC, and the zero byte above them
    // appears as a question mark.
    EXPECT_EQ(registrationCodeText(0x00414243u), "'?ABC'");
}
