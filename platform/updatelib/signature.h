// Ed25519 signatures over the update list, base64 and SHA-256 (OpenSSL).
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace updatelib {

std::optional<std::string> Base64Decode(std::string_view text);
std::string Base64Encode(std::string_view bytes);
// True when `signature` (64 bytes) is a valid Ed25519 signature of `message` under the
// raw 32-byte public key given in base64.
bool VerifySignature(std::string_view message, std::string_view signature,
                     std::string_view publicKeyBase64);
// Signs `message` with an Ed25519 private key in PEM form (tools and tests); nullopt when
// the key cannot be read.
std::optional<std::string> SignMessage(std::string_view message, std::string_view privateKeyPem);
// Lower-case hex SHA-256 of `bytes`.
std::string Sha256Hex(std::string_view bytes);

// Incremental SHA-256 for downloads.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void Update(const void* data, size_t size);
  std::string Hex();  // ends the digest

 private:
  void* ctx_;
};

}  // namespace updatelib
