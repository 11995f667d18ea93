/*
 * Compares two versions by splitting both at their dots and walking the parts from the left until
 * one pair differs. The parts remain views into the callers' texts and are compared as digits,
 * never turned into integers, so a long part cannot overflow.
 */
#include "platform/updatelib/version_compare.h"

#include <vector>

namespace updatelib {

namespace {

// Each part as its digits without leading zeros, so that any length compares exactly.
std::optional<std::vector<std::string_view>> Parts(std::string_view text) {
  std::vector<std::string_view> parts;
  if (text.empty()) return std::nullopt;
  size_t start = 0;
  for (;;) {
    size_t dot = text.find('.', start);
    std::string_view part = text.substr(start, dot == std::string_view::npos ? dot : dot - start);
    // Refuses a leading, trailing or doubled dot, as in "1." or "1..2".
    if (part.empty()) return std::nullopt;
    for (char c : part)
      if (c < '0' || c > '9') return std::nullopt;
    while (part.size() > 1 && part.front() == '0') part.remove_prefix(1);
    parts.push_back(part);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts;
}

// Without leading zeros the longer part is the larger number: "0106" arrives as "106" and beats
// "99". At equal length the order of the characters is the order of the numbers.
int ComparePart(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

}  // namespace

std::optional<int> CompareVersions(std::string_view a, std::string_view b) {
  auto pa = Parts(a);
  auto pb = Parts(b);
  if (!pa || !pb) return std::nullopt;
  const size_t n = std::max(pa->size(), pb->size());
  for (size_t i = 0; i < n; ++i) {
    std::string_view x = i < pa->size() ? (*pa)[i] : std::string_view("0");
    std::string_view y = i < pb->size() ? (*pb)[i] : std::string_view("0");
    if (int c = ComparePart(x, y)) return c;
  }
  return 0;
}

}  // namespace updatelib
