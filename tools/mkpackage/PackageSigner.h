#pragma once
// Signing update packages: the publisher's Ed25519 key (PEM), its public half as the agent's
// package pins it (base64 of the 32 raw bytes, the sixth item of the update list), and the
// base64 signature over a whole package file, written with the file's size as
// "SignatureOfUpdateFile" and "SizeOfUpdateFile" of the update information file's
// [NewSetup] section. Failures throw std::runtime_error with a text for the user.
#include <string>

namespace mkpackage {

constexpr const char* kSignatureSection = "NewSetup";
constexpr const char* kSignatureKey = "SignatureOfUpdateFile";
constexpr const char* kSizeKey = "SizeOfUpdateFile";

// A new private key in PEM form.
std::string NewSigningKeyPem();
// The base64 public key of a PEM private or public key.
std::string PublicKeyBase64(const std::string& pem);
// The base64 signature of the bytes with a PEM private key.
std::string SignBase64(const std::string& privateKeyPem, const std::string& bytes);
// Signs the file and stores its signature and size in the update information file, an
// existing file named as a path (a bare name is one in the current folder). Every other
// line of it stays as it was; the file is replaced in one step (a new file renamed over
// it, no lock file) with mode 0644, so a web server can serve it.
void SignPackageFile(const std::string& privateKeyPem, const std::string& packageFile, const std::string& infoFile);

}  // namespace mkpackage
