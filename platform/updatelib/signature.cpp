/*
 * Wraps the OpenSSL calls for base64, Ed25519 and SHA-256 so that callers handle only strings.
 * Keys and contexts are held by owning pointers and released on every return. Signing and
 * verifying take the message in one piece, while the hash class accepts it in chunks and gives its
 * result once. Bad input to decoding, signing or verifying comes back as an empty optional or
 * false, not as an exception.
 */
#include "platform/updatelib/signature.h"

#include <memory>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

namespace updatelib {

namespace {

struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;
using CtxPtr = std::unique_ptr<EVP_MD_CTX, CtxFree>;

// Writes the high four bits first, so the byte 0xAF gives "af". The lower case matters because
// digests are compared as plain strings with the listed ones.
std::string Hex(const unsigned char* data, unsigned size) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < size; ++i) {
    out.push_back(digits[data[i] >> 4]);
    out.push_back(digits[data[i] & 15]);
  }
  return out;
}

}  // namespace

std::optional<std::string> Base64Decode(std::string_view text) {
  std::string clean;
  // White space is dropped first, so text wrapped over several lines decodes too. The length rule
  // below applies to what remains.
  for (char c : text)
    if (c != '\n' && c != '\r' && c != ' ' && c != '\t') clean.push_back(c);
  if (clean.size() % 4 != 0) return std::nullopt;
  if (clean.empty()) return std::string();
  std::string out(clean.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(clean.data()),
                          static_cast<int>(clean.size()));
  if (n < 0) return std::nullopt;
  // The decoder counts padding as zero bytes, and these have to be cut off. "TWE=" decodes to 3
  // bytes with one pad, which leaves the 2 bytes "Ma".
  size_t pad = 0;
  if (clean.back() == '=') ++pad;
  if (clean.size() > 1 && clean[clean.size() - 2] == '=') ++pad;
  out.resize(static_cast<size_t>(n) - pad);
  return out;
}

std::string Base64Encode(std::string_view bytes) {
  // Every 3 bytes begun take 4 characters, and the encoder adds a terminating zero, hence the
  // extra byte. For 2 bytes that makes 5, and the returned count of 4 then trims the zero.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()),
                          static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

bool VerifySignature(std::string_view message, std::string_view signature,
                     std::string_view publicKeyBase64) {
  auto raw = Base64Decode(publicKeyBase64);
  // The lengths are tested first because the key call below is told to read exactly 32 bytes.
  if (!raw || raw->size() != 32 || signature.size() != 64) return false;
  KeyPtr key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                         reinterpret_cast<const unsigned char*>(raw->data()), 32));
  CtxPtr ctx(EVP_MD_CTX_new());
  if (!key || !ctx) return false;
  // No digest is named because Ed25519 does its own hashing, and OpenSSL refuses one here.
  if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
  // Only 1 means a valid signature. A mismatch or an error gives another value, possibly negative,
  // so the result must not be used as a truth value.
  return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                          signature.size(), reinterpret_cast<const unsigned char*>(message.data()),
                          message.size()) == 1;
}

std::optional<std::string> SignMessage(std::string_view message, std::string_view privateKeyPem) {
  // The memory BIO reads the caller's buffer in place, so the PEM text must stay alive until the
  // key is read.
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(
      BIO_new_mem_buf(privateKeyPem.data(), static_cast<int>(privateKeyPem.size())), &BIO_free);
  if (!bio) return std::nullopt;
  KeyPtr key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
  CtxPtr ctx(EVP_MD_CTX_new());
  // A PEM file may hold another kind of key, such as RSA, which would read without error but not
  // give the signature wanted here.
  if (!key || !ctx || EVP_PKEY_id(key.get()) != EVP_PKEY_ED25519) return std::nullopt;
  if (EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) return std::nullopt;
  std::string out(64, '\0');
  // Goes in as the room available and comes back as the length written.
  size_t size = out.size();
  if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &size,
                     reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1)
    return std::nullopt;
  out.resize(size);
  return out;
}

// The context is kept as a plain pointer so that the header needs no OpenSSL types. This object
// owns it, which is why copying is disabled: two copies would free it twice.
Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
  EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(ctx_), EVP_sha256(), nullptr);
}

Sha256::~Sha256() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_)); }

// The split into chunks does not affect the digest, so data can be passed on as it arrives.
void Sha256::Update(const void* data, size_t size) {
  EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), data, size);
}

// Finishes the context without starting it anew, so this must be the last call on an object. The
// 32 bytes of the digest become 64 characters.
std::string Sha256::Hex() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned size = 0;
  EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(ctx_), digest, &size);
  return updatelib::Hex(digest, size);
}

std::string Sha256Hex(std::string_view bytes) {
  Sha256 sha;
  sha.Update(bytes.data(), bytes.size());
  return sha.Hex();
}

}  // namespace updatelib
