#pragma once
// Signing update packages: the publisher's Ed25519 key (PEM), its public half as the agent's
// package pins it (base64 of the 32 raw bytes, the sixth item of the update list), and the
// base64 signature over a whole package file, written as "SignatureOfUpdateFile" of the
// update information file's [NewSetup] section. Failures throw std::runtime_error.
#include <string>

namespace mkpackage {

constexpr const char* kSignatureSection = "NewSetup";
constexpr const char* kSignatureKey = "SignatureOfUpdateFile";

// A new private key in PEM form.
std::string NewSigningKeyPem();
// The base64 public key of a PEM private or public key.
std::string PublicKeyBase64(const std::string& pem);
// The base64 signature of the bytes with a PEM private key.
std::string SignBase64(const std::string& privateKeyPem, const std::string& bytes);
// Signs the file and stores the signature in the update information file.
void SignPackageFile(const std::string& privateKeyPem, const std::string& packageFile, const std::string& infoFile);

}  // namespace mkpackage
