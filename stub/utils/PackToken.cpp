/*
 * Writes and reads the stored token form and packs it into the information text. ScrambleToken and
 * UnscrambleToken share NextStream and CheckByte, so both walk the stream from the key in the same
 * order; ComposeInfoText and SplitInfoText mirror each other around Utils::ScrambleText.
 */
#include "PackToken.h"

#include "UtilsText.h"

namespace PackToken {

namespace {

constexpr uint8_t kCheckMask = 0x5A;

// The uint8_t cast wraps the result mod 256; from a previous value of 0 at i = 0 it gives 41.
uint8_t NextStream(uint8_t previous, size_t i) { return uint8_t(previous * 73 + 41 + i); }

uint8_t CheckByte(uint8_t key, const std::string& plain)
{
    unsigned sum = key + unsigned(plain.size());
    for (char c : plain)
        sum += static_cast<unsigned char>(c);
    return uint8_t(sum) ^ kCheckMask;
}

void PutByte(std::string& out, uint8_t b)
{
    // Each nibble becomes one letter, A to P or a to p, so 0x3C is written "Dm".
    out += char('A' + (b >> 4));
    out += char('a' + (b & 0x0F));
}

}  // namespace

std::string ScrambleToken(const std::string& plain, uint8_t key)
{
    std::string out;
    out.reserve(2 * (plain.size() + 2));
    PutByte(out, key);
    uint8_t s = key;
    for (size_t i = 0; i < plain.size(); ++i) {
        s = NextStream(s, i);
        PutByte(out, static_cast<unsigned char>(plain[i]) ^ s);
    }
    PutByte(out, CheckByte(key, plain));
    return out;
}

std::optional<std::string> UnscrambleToken(const std::string& stored)
{
    // Four characters (key and check byte) is the shortest valid text and stands for an empty
    // token; an odd length cannot be whole pairs.
    if (stored.size() < 4 || stored.size() % 2 != 0)
        return std::nullopt;
    std::string bytes;
    bytes.reserve(stored.size() / 2);
    for (size_t i = 0; i < stored.size(); i += 2) {
        const char hi = stored[i], lo = stored[i + 1];
        if (hi < 'A' || hi > 'P' || lo < 'a' || lo > 'p')
            return std::nullopt;
        bytes += char(((hi - 'A') << 4) | (lo - 'a'));
    }
    const uint8_t key = static_cast<unsigned char>(bytes.front());
    std::string plain;
    plain.reserve(bytes.size() - 2);
    uint8_t s = key;
    for (size_t i = 1; i + 1 < bytes.size(); ++i) {
        // Byte 0 holds the key, so stored byte i was scrambled with stream step i - 1, as
        // ScrambleToken did.
        s = NextStream(s, i - 1);
        plain += char(static_cast<unsigned char>(bytes[i]) ^ s);
    }
    if (CheckByte(key, plain) != static_cast<unsigned char>(bytes.back()))
        return std::nullopt;
    return plain;
}

std::string ComposeInfoText(const std::string& field1, const std::string& plainToken, uint8_t tokenKey,
                            const std::string& field3, const std::string& field4, const std::string& body)
{
    // The stored token holds no "|", but field1, field3 and field4 must not either, or
    // SplitInfoText cuts them in the wrong place; the body may hold any.
    const std::string text = field1 + "|" + ScrambleToken(plainToken, tokenKey) + "|" + field3 + "|" + field4 + "|" + body;
    return Utils::ScrambleText(text, true, false);
}

InfoFields SplitInfoText(const std::string& scrambled)
{
    const std::string text = Utils::ScrambleText(scrambled, false, false);
    InfoFields f;
    std::string* fields[] = {&f.field1, &f.storedToken, &f.field3, &f.field4};
    size_t pos = 0;
    for (std::string* field : fields) {
        const size_t bar = text.find('|', pos);
        // With fewer than four bars the fields read so far are kept and the rest, body included,
        // stay empty.
        if (bar == std::string::npos)
            return f;
        *field = text.substr(pos, bar - pos);
        pos = bar + 1;
    }
    f.body = text.substr(pos);
    return f;
}

}  // namespace PackToken
