// Version order and the paths an update list may name.
#include <gtest/gtest.h>

#include "platform/updatelib/update_list.h"
#include "platform/updatelib/version_compare.h"

using updatelib::CompareVersions;

// Parts compare as numbers, so "08" equals "8" and 9 sorts before 10, where a plain text
// comparison would say otherwise. Absent trailing parts count as zero: "1.08" equals "1.08.0000".
// The twenty-digit case does not fit a 64-bit integer, so a part must not be converted to one on
// the way.
TEST(Versions, ComparedPartByPartAsNumbers) {
  const std::vector<std::tuple<const char*, const char*, int>> cases = {
      {"1.08.0106", "1.08.0107", -1},  {"1.08.0107", "1.10.0001", -1},
      {"1.08.0106", "1.08.0106", 0},   {"1.8.106", "1.08.0106", 0},
      {"1.08", "1.08.0000", 0},        {"1.08.0106", "1.08", 1},
      {"2", "1.99.9999", 1},           {"1.9", "1.10", -1},
      {"1.08.0106.1", "1.08.0106", 1}, {"99999999999999999999.1", "99999999999999999999.0", 1},
  };
  // Each pair runs in both directions, which also proves that swapping the arguments flips the
  // sign and that equality is symmetric.
  for (const auto& [a, b, order] : cases) {
    EXPECT_EQ(CompareVersions(a, b), std::optional<int>(order)) << a << " vs " << b;
    EXPECT_EQ(CompareVersions(b, a), std::optional<int>(-order)) << b << " vs " << a;
  }
}

TEST(Versions, UnreadableTexts) {
  for (const char* bad : {"", "1..2", ".1", "1.", "1.08b", "v1.08", "1,08", " 1.08", "-1.0"})
    EXPECT_EQ(CompareVersions(bad, "1.08"), std::nullopt) << '"' << bad << '"';
}

TEST(ListPaths, OnlyPathsInsideTheUpdateFolder) {
  for (const char* ok : {"brivane", "skin/a.xml", "文档/说明.txt", "a..b", ".hidden", "a b/c"})
    EXPECT_TRUE(updatelib::IsSafeRelativePath(ok)) << ok;
  for (const char* bad : {"", "/etc/passwd", "../x", "a/../../x", "a/..", "a//b", "a/", "./a",
                          "a\\b", "..\\x", "a\nb"})
    EXPECT_FALSE(updatelib::IsSafeRelativePath(bad)) << bad;
}

TEST(ListPaths, APathListedTwiceOrAsFileAndFolderRefusesTheList) {
  // The hash has the full 64 hex digits, so the lists below differ in their two paths alone.
  const std::string sha(64, 'a');
  auto list = [&](const std::string& a, const std::string& b) {
    return R"({"app":"vistrel","version":"1.09","expires":"2099-01-01T00:00:00Z","files":[{"path":")" +
           a + R"(","size":1,"sha256":")" + sha + R"("},{"path":")" + b +
           R"(","size":1,"sha256":")" + sha + R"("}]})";
  };
  updatelib::UpdateList out;
  std::string error;
  // "a" is a text prefix of "a-b/c" but not its folder, so a conflict needs a '/' right after the
  // shorter path.
  EXPECT_TRUE(updatelib::ParseUpdateList(list("a", "a-b/c"), &out, &error)) << error;
  EXPECT_FALSE(updatelib::ParseUpdateList(list("a", "a"), &out, &error));
  EXPECT_FALSE(updatelib::ParseUpdateList(list("a", "a/b"), &out, &error));
  EXPECT_FALSE(updatelib::ParseUpdateList(list("x/a", "x/a/b/c"), &out, &error));
}
