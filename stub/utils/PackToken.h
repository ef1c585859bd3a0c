#pragma once
// The two text schemes that a package writer and the stub must agree on: the stored form
// of the package token, and the scrambled update-information text that carries it.
//
// Stored token: each byte of [key, t0 ^ s0, t1 ^ s1, ..., check] written as two
// characters, 'A' + high nibble then 'a' + low nibble (so "|" and other list delimiters
// never occur in it). The stream is s(-1) = key, s(i) = s(i-1) * 73 + 41 + i (mod 256);
// the check byte is ((key + n + sum of plain bytes) mod 256) XOR 0x5A. A stored text that
// is malformed or fails the check yields no token at all.
//
// Information text: Utils::ScrambleText (marker, key byte, scrambled bytes) of
// "field1|storedToken|field3|field4|body".
//
// Obfuscation only: anyone holding a package can recover its token. It tells which
// package a file belongs to; it proves nothing about who made the file.
#include <cstdint>
#include <optional>
#include <string>

namespace PackToken {

// The stored form of a plain token, scrambled with the given key byte.
std::string ScrambleToken(const std::string& plain, uint8_t key);
// The plain token, or nothing when the stored text is malformed or its check fails.
std::optional<std::string> UnscrambleToken(const std::string& stored);

// A scrambled information text whose token field holds the stored form of `plainToken`.
std::string ComposeInfoText(const std::string& field1, const std::string& plainToken, uint8_t tokenKey,
                            const std::string& field3, const std::string& field4, const std::string& body);

// The parts of an unscrambled information text: four fields each ended by "|", then the
// body (everything after the fourth "|"). Missing fields are empty.
struct InfoFields {
    std::string field1, storedToken, field3, field4, body;
};
InfoFields SplitInfoText(const std::string& scrambled);

}  // namespace PackToken
