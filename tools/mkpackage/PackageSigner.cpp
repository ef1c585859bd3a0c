/*
 * Reads and makes Ed25519 keys in PEM form with OpenSSL, and turns public keys and signatures into
 * base64 text. ReadKey parses a PEM text as either a private or a public key and rejects every
 * other algorithm, so PublicKeyBase64 and SignBase64 throw runtime_error for any key that is not
 * Ed25519. SignPackageFile reads the whole package and the existing INI text, signs the package
 * bytes, and puts the signature and byte count into that text before replacing the file.
 */
#include "tools/mkpackage/PackageSigner.h"

#include "platform/IniFile.h"
#include "platform/LastError.h"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace mkpackage {

namespace {

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Bio = std::unique_ptr<BIO, decltype(&BIO_free)>;

std::string Base64(const unsigned char* bytes, size_t size)
{
    // EVP_EncodeBlock writes 4 characters for each started group of 3 bytes, plus a terminating
    // NUL. For a 32-byte key that is 4*11+1 = 45 bytes, and the resize to the returned count drops
    // the NUL, leaving 44 characters.
    std::string out(4 * ((size + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes, int(size));
    out.resize(size_t(n));
    return out;
}

// Returns an empty Key when the text does not parse or holds another algorithm's key. A parsed key
// of the wrong type is freed before the return.
Key ReadKey(const std::string& pem, bool privateKey)
{
    Bio bio(BIO_new_mem_buf(pem.data(), int(pem.size())), &BIO_free);
    EVP_PKEY* key = privateKey ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr)
                               : PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr);
    if (key && EVP_PKEY_id(key) != EVP_PKEY_ED25519) {
        EVP_PKEY_free(key);
        key = nullptr;
    }
    return Key(key, &EVP_PKEY_free);
}

}  // namespace

std::string NewSigningKeyPem()
{
    Key key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), &EVP_PKEY_free);
    Bio bio(BIO_new(BIO_s_mem()), &BIO_free);
    if (!key || !bio || PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
        throw std::runtime_error("cannot make an Ed25519 key");
    // The data pointer points into the bio's own buffer; the string is built from it before the
    // bio is freed on return.
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, size_t(n));
}

std::string PublicKeyBase64(const std::string& pem)
{
    // The text is tried as a private key first and then as a public key, so both PEM forms yield
    // the same public half.
    Key key = ReadKey(pem, true);
    if (!key)
        key = ReadKey(pem, false);
    unsigned char raw[32];
    size_t size = sizeof raw;
    // A raw Ed25519 public key is exactly 32 bytes; any other reported size is rejected.
    if (!key || EVP_PKEY_get_raw_public_key(key.get(), raw, &size) != 1 || size != sizeof raw)
        throw std::runtime_error("not an Ed25519 key");
    return Base64(raw, size);
}

std::string SignBase64(const std::string& privateKeyPem, const std::string& bytes)
{
    const Key key = ReadKey(privateKeyPem, true);
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    unsigned char signature[64];
    size_t size = sizeof signature;
    // Ed25519 signs the whole message in one pass. For that reason no digest is named, and
    // EVP_DigestSign takes all the bytes at once; the signature is 64 bytes.
    if (!key || !ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1
        || EVP_DigestSign(ctx.get(), signature, &size, reinterpret_cast<const unsigned char*>(bytes.data()),
                          bytes.size()) != 1)
        throw std::runtime_error("cannot sign with this key (an Ed25519 private key is needed)");
    return Base64(signature, size);
}

namespace {

std::string ReadWhole(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path + ": " + std::strerror(errno));
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

}  // namespace

void SignPackageFile(const std::string& privateKeyPem, const std::string& packageFile, const std::string& infoFile)
{
    const std::string bytes = ReadWhole(packageFile);
    // Read first, so that a missing or misnamed update information file is an error, not
    // a new file holding two keys.
    std::string info = ReadWhole(infoFile);
    // Every step that can fail before the write comes first, so a bad key or unreadable file
    // leaves the INI file untouched.
    const std::string signature = SignBase64(privateKeyPem, bytes);
    // The size is the decimal byte count of the package exactly as read and signed.
    info = platform::ini::UpdateProfileText(info, kSignatureSection, kSizeKey, std::to_string(bytes.size()));
    info = platform::ini::UpdateProfileText(info, kSignatureSection, kSignatureKey, signature);
    if (!platform::ini::WriteAtomically(infoFile, info, 0644))
        throw std::runtime_error("cannot write " + infoFile + ": " + std::strerror(platform::GetLastError()));
}

}  // namespace mkpackage
