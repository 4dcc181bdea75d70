// The line-report command the session summary prints: a word the shell takes
// as it is, the tool where it is, and no password of a server address on the
// terminal.
#include <gtest/gtest.h>

#include "outputs/results/report_command.h"

namespace {

TEST(ReportCommand, QuotesWordsAndLeavesNoPassword) {
  struct Case {
    const char *db;
    const char *station;
    const char *expected;
  } cases[] = {
      {"results.sqlite", "line3", "build/bin/vorn-report line --db results.sqlite --station line3 -o r.html"},
      {"my results.sqlite", "it's",
       "build/bin/vorn-report line --db 'my results.sqlite' --station 'it'\\''s' -o r.html"},
      {"postgresql://tester:s3cret@db.line/results", "",
       "build/bin/vorn-report line --db postgresql://tester@db.line/results -o r.html"},
      {"postgresql://tester@db.line/results", "",
       "build/bin/vorn-report line --db postgresql://tester@db.line/results -o r.html"},
      {"postgresql://db.line:5432/results", "",
       "build/bin/vorn-report line --db postgresql://db.line:5432/results -o r.html"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(vorn_reports::LineReportCommand("build/bin/vorn-report", c.db, c.station, "", "", "r.html"), c.expected)
        << c.db;
  }
}

}  // namespace
