// Parvex's options: single or double dash, defaults, the process number.
#include <QStringList>

#include <gtest/gtest.h>

#include "updater/command_options.h"

using parvex::ParseArguments;
using parvex::UpdateJob;

namespace {

// Puts the program name in front, as in a real argument list. A parse error fails the test but
// still returns the job, so the caller's checks run too.
UpdateJob Parse(QStringList args) {
  args.prepend("parvex");
  UpdateJob job;
  QString error;
  EXPECT_TRUE(ParseArguments(args, &job, &error)) << error.toStdString();
  return job;
}

// Just the four required options; tests append -pid and -type or take pairs out.
const QStringList kFull = {"-from",   "/i/update", "-to",   "/i",
                           "-backup", "/i/backup", "-host", "/i/brivane"};

}  // namespace

TEST(CommandLine, ReadsTheOptionsWithOneOrTwoDashes) {
  UpdateJob one = Parse(kFull + QStringList{"-pid", "4321", "-type", "vistrel"});
  UpdateJob two = Parse({"--from", "/i/update", "--to", "/i", "--backup", "/i/backup", "--host",
                         "/i/brivane", "--pid", "4321", "--type", "vistrel"});
  for (const UpdateJob& job : {one, two}) {
    EXPECT_EQ(job.fromDir, "/i/update");
    EXPECT_EQ(job.toDir, "/i");
    EXPECT_EQ(job.backupDir, "/i/backup");
    EXPECT_EQ(job.hostPath, "/i/brivane");
    EXPECT_EQ(job.typeName, "vistrel");
    EXPECT_EQ(job.pid, 4321);
    EXPECT_TRUE(job.complete());
  }
}

TEST(CommandLine, TypeAndPidDefaults) {
  // An empty value counts as not given and keeps the default, -1 for the pid. Text that is not
  // wholly a number gives 0 instead, so "12x" is not read as 12.
  const std::vector<std::pair<QStringList, std::pair<QString, long long>>> cases = {
      {{}, {"meeting", -1}},
      {{"-type", ""}, {"meeting", -1}},
      {{"-pid", ""}, {"meeting", -1}},
      {{"-pid", "abc"}, {"meeting", 0}},
      {{"-pid", "12x"}, {"meeting", 0}},
      {{"-pid", "77", "-type", "taspin"}, {"taspin", 77}},
  };
  for (const auto& [extra, want] : cases) {
    UpdateJob job = Parse(kFull + extra);
    EXPECT_EQ(job.typeName, want.first) << extra.join(' ').toStdString();
    EXPECT_EQ(job.pid, want.second) << extra.join(' ').toStdString();
  }
}

TEST(CommandLine, EachRequiredOptionMissingMakesTheJobIncomplete) {
  for (const char* name : {"-from", "-to", "-backup", "-host"}) {
    QStringList args = kFull;
    const int at = args.indexOf(name);
    args.removeAt(at);
    // The value has moved into the name's place, so the same index removes it: for "-to" at 2,
    // first "-to" goes, then "/i".
    args.removeAt(at);
    EXPECT_FALSE(Parse(args).complete()) << name;
    // Puts the option back where it was with an empty value, which must count as missing too.
    args.insert(at, name);
    args.insert(at + 1, "");
    EXPECT_FALSE(Parse(args).complete()) << name << " empty";
  }
}

TEST(CommandLine, AnUnknownOptionIsAnError) {
  UpdateJob job;
  QString error;
  // Calls the parser directly because Parse expects success.
  EXPECT_FALSE(ParseArguments({"parvex", "-bogus", "1"}, &job, &error));
  EXPECT_TRUE(error.contains("bogus"));
}
