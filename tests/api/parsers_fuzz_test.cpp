// Runs the parsers' fuzz target over the seed answers and over deterministic mutations
// of them for a fixed few seconds. The target aborts on any fault.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/fuzz/answers_target.h"
#include "tests/support/temp_dir.h"

namespace {

// Feeds the fuzz target every seed unchanged, then mutated copies of the seeds until the time
// budget is spent. Mutator draws all its choices from one private generator, so a fixed start
// value and the same seed order repeat the same inputs, while their number depends on the
// machine's speed. The first byte of an input selects the parser, so mutations work from index 1
// on, apart from the one that picks another parser.
constexpr auto kBudget = std::chrono::seconds(3);

class Mutator {
 public:
  // The start value must not be zero: the shifts and XORs in Next would then yield zero for ever.
  explicit Mutator(std::uint64_t seed) : state_(seed) {}

  // The text must hold at least one byte, since the insertions start at index 1 and the last case
  // writes s[0]. Each mutation keeps that true: erasing starts at index 1, and cutting or splicing
  // leaves at least one byte.
  std::string Mutate(std::string s, const std::vector<std::string>& seeds) {
    int steps = 1 + Below(4);
    for (int i = 0; i < steps; ++i) {
      switch (Below(7)) {
        case 0:  // flip a byte
          if (s.size() > 1) s[1 + Below(s.size() - 1)] ^= static_cast<char>(1 << Below(8));
          break;
        case 1:  // any byte in
          s.insert(s.begin() + static_cast<long>(1 + Below(s.size())),
                   static_cast<char>(Below(256)));
          break;
        case 2: {  // a piece out
          if (s.size() < 3) break;
          std::size_t at = 1 + Below(s.size() - 1);
          // The piece never runs past the end: with size 5 and at 3, two bytes remain, so one or
          // two are removed.
          s.erase(at, Below(std::min<std::size_t>(16, s.size() - at)) + 1);
          break;
        }
        case 3: {  // a JSON token in
          // Some tokens aim at limits: 1e999 overflows a double, the long integer is 2^64, one
          // above the largest unsigned 64-bit value, and \xff and \xe4\xb8 are not complete UTF-8.
          static const char* kTokens[] = {"{",
                                          "}",
                                          "[",
                                          "]",
                                          "\"",
                                          ":",
                                          ",",
                                          "null",
                                          "true",
                                          "false",
                                          "1e999",
                                          "-0.5",
                                          "9",
                                          "2",
                                          "\"resultCode\":",
                                          "\"data\":{",
                                          "\"speakerUser\":",
                                          "\"status\":9",
                                          "\xff",
                                          "\xe4\xb8",
                                          "\\u0000",
                                          "18446744073709551616"};
          s.insert(1 + Below(s.size()), kTokens[Below(sizeof(kTokens) / sizeof(kTokens[0]))]);
          break;
        }
        case 4:  // cut the end
          if (s.size() > 2) s.resize(1 + Below(s.size() - 1));
          break;
        case 5: {  // splice another seed's tail
          const std::string& other = seeds[Below(seeds.size())];
          if (other.size() > 1)
            s = s.substr(0, 1 + Below(s.size())) + other.substr(1 + Below(other.size() - 1));
          break;
        }
        default:  // another parser for the same text
          s[0] = static_cast<char>('0' + Below(6));
          break;
      }
    }
    return s;
  }

 private:
  // Gives 0 to n - 1, and 0 for n == 0 instead of dividing by zero.
  std::size_t Below(std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(Next() % n); }
  std::uint64_t Next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    return state_;
  }
  std::uint64_t state_;
};

std::vector<std::string> Seeds() {
  std::vector<std::string> seeds;
  for (const auto& entry : std::filesystem::directory_iterator(std::string(BRV_SOURCE_DIR) +
                                                               "/tests/fuzz/corpus/answers")) {
    std::string bytes = testsupport::ReadFile(entry.path().string());
    // Empty files are left out because Mutate needs a first byte.
    if (!bytes.empty()) seeds.push_back(bytes);
  }
  return seeds;
}

int Feed(const std::string& input) {
  return LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
}

TEST(ParsersFuzz, SeedsAndMutationsNeverCorruptTheSettings) {
  testsupport::TempDir dir(true);
  const std::vector<std::string> seeds = Seeds();
  // This also keeps the modulo in the loop below from dividing by zero.
  ASSERT_GE(seeds.size(), 5u);
  for (const std::string& s : seeds) ASSERT_EQ(Feed(s), 0);

  Mutator mutator(0x5eed1234abcdULL);
  const auto end = std::chrono::steady_clock::now() + kBudget;
  long runs = 0;
  while (std::chrono::steady_clock::now() < end) {
    // Seeds take turns as the starting text: with five seeds, run 7 starts from seeds[2].
    std::string input = mutator.Mutate(seeds[static_cast<std::size_t>(runs) % seeds.size()], seeds);
    ASSERT_EQ(Feed(input), 0);
    ++runs;
  }
  RecordProperty("runs", static_cast<int>(runs));
  std::printf("parsers fuzz: %ld inputs in %lld s\n", runs,
              static_cast<long long>(kBudget.count()));
}

}  // namespace
