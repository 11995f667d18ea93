// The update list and its signature check: the first byte picks what the rest is.
//   0  an answer at the list address (the envelope), checked with the development key
//   1  the bytes of a list, signed here with the development key: the envelope must
//      open to exactly those bytes, and fail to open once one byte of them changes
//   2  two version texts on two lines
// A list that parses must hold only safe, distinct paths, no file that is also a
// folder, sizes within the limit and well-formed digests; its base resolves to an
// http(s) address or to nothing; version order is antisymmetric.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/updatelib/download.h"
#include "platform/updatelib/signature.h"
#include "platform/updatelib/update_list.h"
#include "platform/updatelib/version_compare.h"
#include "tests/fuzz/fuzz_support.h"
#include "tools/platform-sim/update_test_key.h"

namespace {

constexpr const char* kPublicKey = BRV_FUZZ_UPDATE_KEY;
constexpr const char* kListUrl = "http://127.0.0.1:9/meeting/nologin/upgrade/file/list";

void Check(bool ok, const char* what) {
  if (!ok) fuzzsupport::Fault("update list", what);
}

void CheckList(const std::string& bytes) {
  updatelib::UpdateList list;
  std::string error;
  if (!updatelib::ParseUpdateList(bytes, &list, &error)) {
    Check(!error.empty(), "a refused list without a reason");
    return;
  }
  Check(!list.files.empty(), "a list without files");
  std::set<std::string> paths;
  for (const auto& f : list.files) {
    Check(updatelib::IsSafeRelativePath(f.path), "an unsafe path passed");
    Check(paths.insert(f.path).second, "a path listed twice passed");
    Check(f.size <= updatelib::kMaxFileSize, "a size over the limit passed");
    Check(f.sha256.size() == 64 &&
              f.sha256.find_first_not_of("0123456789abcdef") == std::string::npos,
          "a malformed digest passed");
    Check(updatelib::IsSafeRelativePath(updatelib::EncodePath(f.path)),
          "the encoded path steps out of its folder");
  }
  for (const auto& p : paths) {
    auto next = paths.upper_bound(p);
    Check(next == paths.end() || next->rfind(p + "/", 0) != 0, "a file is also a folder");
  }
  if (auto url = updatelib::ResolveUrl(kListUrl, list.base))
    Check(url->rfind("http://", 0) == 0 || url->rfind("https://", 0) == 0,
          "the base resolved to another scheme");
}

void SignedList(const std::string& bytes) {
  static const std::string pem = kUpdateTestKeyPem;
  auto signature = updatelib::SignMessage(bytes, pem);
  Check(signature.has_value(), "the development key cannot sign");
  nlohmann::json envelope = {{"list", updatelib::Base64Encode(bytes)},
                             {"signature", updatelib::Base64Encode(*signature)}};
  std::string opened, error;
  Check(updatelib::OpenEnvelope(envelope.dump(), kPublicKey, &opened, &error),
        "a signed list was refused");
  Check(opened == bytes, "the envelope opened to other bytes");
  if (!bytes.empty()) {
    std::string altered = bytes;
    altered[altered.size() / 2] ^= 0x01;
    envelope["list"] = updatelib::Base64Encode(altered);
    Check(!updatelib::OpenEnvelope(envelope.dump(), kPublicKey, &opened, &error),
          "an altered list passed the signature check");
  }
  CheckList(bytes);
}

void Versions(const std::string& text) {
  const std::size_t eol = text.find('\n');
  const std::string a = text.substr(0, eol);
  const std::string b = eol == std::string::npos ? std::string() : text.substr(eol + 1);
  auto ab = updatelib::CompareVersions(a, b);
  auto ba = updatelib::CompareVersions(b, a);
  Check(ab.has_value() == ba.has_value(), "a version reads in one order only");
  if (ab)
    Check((*ab < 0) == (*ba > 0) && (*ab == 0) == (*ba == 0), "version order is not antisymmetric");
  if (auto aa = updatelib::CompareVersions(a, a)) Check(*aa == 0, "a version differs from itself");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 3) {
    case 0: {
      std::string bytes, error;
      if (updatelib::OpenEnvelope(text, kPublicKey, &bytes, &error))
        CheckList(bytes);
      else
        Check(!error.empty(), "a refused envelope without a reason");
      break;
    }
    case 1: SignedList(text); break;
    default: Versions(text); break;
  }
  return 0;
}
