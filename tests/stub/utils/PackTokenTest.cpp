/*
 * Tests the token scrambler and the information text that carries a scrambled token. ScrambleToken
 * turns a token and a one-byte key into letters, and UnscrambleToken reverses it or gives no value
 * for a damaged form. ComposeInfoText and SplitInfoText pack four fields and a body into a
 * scrambled text and back.
 */
#include "stub/utils/PackToken.h"

#include "stub/utils/UtilsText.h"

#include <gtest/gtest.h>

using namespace std::string_literals;

TEST(PackToken, StoredTokensRoundTripForEveryKeyAndStayPrintable)
{
    const std::string tokens[] = {"", "a", "PAKVIN-2024-0001", "\0\xff|*~\x01"s, std::string(300, 'z')};
    for (const std::string& plain : tokens) {
        // Keys 0, 17, … 255: sixteen keys, covering both ends of the byte range.
        for (int key = 0; key < 256; key += 17) {
            const std::string stored = PackToken::ScrambleToken(plain, uint8_t(key));
            // Two letters per byte, drawn only from A–P and a–p, for the token plus two further
            // bytes: a one-character token stores as 6 letters.
            EXPECT_EQ(stored.size(), 2 * (plain.size() + 2));
            for (char c : stored)
                EXPECT_TRUE((c >= 'A' && c <= 'P') || (c >= 'a' && c <= 'p')) << stored;
            const auto back = PackToken::UnscrambleToken(stored);
            ASSERT_TRUE(back.has_value()) << stored;
            EXPECT_EQ(*back, plain);
        }
    }
    // Different keys give different stored forms of one token.
    EXPECT_NE(PackToken::ScrambleToken("token", 1), PackToken::ScrambleToken("token", 2));
}

TEST(PackToken, DamagedStoredFormsYieldNoToken)
{
    const std::string good = PackToken::ScrambleToken("secret-tag", 0x42);
    std::string badCheck = good;
    badCheck[badCheck.size() - 1] = badCheck.back() == 'a' ? 'b' : 'a';
    std::string badByte = good;
    badByte[4] = badByte[4] == 'A' ? 'B' : 'A';
    // Too short, odd length, shifted by one letter, one byte too many, a changed last or inner
    // letter, and letters outside A–P and a–p must all fail.
    const std::string cases[] = {"", "Aa", "AaA", good.substr(1), good + "Aa", badCheck, badByte,
                                 "AqAaAa", "Zz" + good.substr(2), "12345678"};
    for (const std::string& stored : cases)
        EXPECT_FALSE(PackToken::UnscrambleToken(stored).has_value()) << stored;
}

TEST(PackToken, InformationTextsCarryTheTokenAndTheBody)
{
    // The body holds a bar, so splitting must stop after the four fields rather than at every bar.
    const std::string text = PackToken::ComposeInfoText("1", "tag", 9, "x", "y", "[Setup]\r\nVersion=2|3\r\n");
    // The text starts with the scramble marker and does not show the body in clear.
    EXPECT_EQ(text.rfind(Utils::kScrambleMarker, 0), 0u);
    EXPECT_EQ(text.find("Version"), std::string::npos);
    const PackToken::InfoFields f = PackToken::SplitInfoText(text);
    EXPECT_EQ(f.field1, "1");
    EXPECT_EQ(PackToken::UnscrambleToken(f.storedToken).value_or("?"), "tag");
    EXPECT_EQ(f.field3, "x");
    EXPECT_EQ(f.field4, "y");
    EXPECT_EQ(f.body, "[Setup]\r\nVersion=2|3\r\n");

    // Fewer than four fields: the missing ones and the body are empty.
    const PackToken::InfoFields shortText = PackToken::SplitInfoText(Utils::ScrambleText("a|b|c", true, false));
    EXPECT_EQ(shortText.field1, "a");
    // Only a and b fill fields here; the c after the last bar does not become field3.
    EXPECT_EQ(shortText.storedToken, "b");
    EXPECT_EQ(shortText.field3, "");
    EXPECT_EQ(shortText.body, "");
}
