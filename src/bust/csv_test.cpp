/*
 * Tests the streaming CSV reader by feeding the same text in pieces of many sizes and requiring
 * identical output whatever the cut. The read helper renders each record as a "|"-joined line and
 * appends any error text, so one string comparison covers both records and errors. Further tests
 * cover the record length bound and a receiver's error stopping the reading.
 */
#include "bust/csv.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tallywick::bust {
namespace {

// Reads data in pieces of the given size; records as "a|b|c" lines, then the
// error text when there is one.
std::string read(std::string_view data, std::size_t piece, std::size_t maxRecord = 1 << 20) {
  CSV csv(maxRecord);
  std::string out;
  auto emit = [&](CSV::Record r) -> base::Error {
    for (std::size_t i = 0; i < r.size(); ++i) out.append(i ? "|" : "").append(r[i]);
    out += "\n";
    return {};
  };
  base::Error err;
  // Feed returns its first error and the loop stops there; Finish runs only when no piece failed,
  // and it is the only place a last record without a line end is emitted.
  for (std::size_t at = 0; at < data.size() && !err; at += piece) err = csv.Feed(data.substr(at, piece), emit);
  if (!err) err = csv.Finish(emit);
  if (err) out += "error: " + err.Text();
  return out;
}

TEST(CSV, ReadsRecordsWhateverThePieces) {
  struct Case {
    std::string data, want;
  };
  const std::vector<Case> cases{
      {"a,b,c\n1,2\n", "a|b|c\n1|2\n"},
      {"a,b\r\nc,d\r\n", "a|b\nc|d\n"},
      {"a,b\nc,d", "a|b\nc|d\n"},                        // no line end at the end
      {"a,b\r", "a|b\n"},
      {"\n\na\n\r\n\nb\n", "a\nb\n"},                     // empty lines skipped
      {",\n,,\n", "|\n||\n"},
      {"\"a,b\",c\n", "a,b|c\n"},
      {"\"say \"\"hi\"\"\",x\n", "say \"hi\"|x\n"},
      {"\"two\nlines\",x\ny\n", "two\nlines|x\ny\n"},
      {"\"\",\"\"\n", "|\n"},
      {"a,\"b\"\r\nc\n", "a|b\nc\n"},
      {"a,\"b\"", "a|b\n"},
      {"a,\"b\",", "a|b|\n"},
      {" a , b \n", " a | b \n"},                        // spaces kept
      {std::string("x\0y,\xff\n", 6), std::string("x\0y|\xff\n", 6)},    // any bytes
      {"a,b\"c\n", "error: line 1: bare \" in a field without quotes"},
      {"ok\n\"a\"b\n", "ok\nerror: line 2: extraneous or missing \" in a quoted field"},
      {"ok\n\"abc\n", "ok\nerror: line 2: extraneous or missing \" in a quoted field"},
      {"ok\n\"a\nb\nc\" d\n", "ok\nerror: line 4: extraneous or missing \" in a quoted field"},
  };
  // Pieces of 1, 2, 3 and 5 bytes cut quotes, doubled quotes, "\r\n" pairs and quoted line ends at
  // every position; size + 1 feeds the whole text as one piece.
  for (const auto& c : cases)
    for (std::size_t piece : {std::size_t(1), std::size_t(2), std::size_t(3), std::size_t(5), c.data.size() + 1})
      EXPECT_EQ(read(c.data, piece), c.want) << "piece " << piece << " of " << base::Error(c.data).Text();
}

TEST(CSV, BoundsTheRecordLength) {
  // An endless line fails once it passes the limit, whatever the pieces.
  std::string line(5000, 'x');
  for (std::size_t piece : {std::size_t(7), std::size_t(1000), std::size_t(6000)}) {
    EXPECT_EQ(read(line, piece, 4096), "error: line 1 is longer than 4 KB") << piece;
    EXPECT_EQ(read("ok\n\"" + line + "\"\n", piece, 4096), "ok\nerror: line 2 is longer than 4 KB") << piece;
  }
  // A 4000-byte line is carried across forty 100-byte pieces yet stays under 4096, so the limit is
  // per record, not on the carry's history.
  EXPECT_EQ(read("ab\n" + std::string(4000, 'y') + "\ncd\n", 100, 4096), "ab\n" + std::string(4000, 'y') + "\ncd\n");
}

TEST(CSV, AnErrorOfTheReceiverStopsTheReading) {
  CSV csv;
  int seen = 0;
  // The second record's error returns from Feed at once, so "c" is never emitted and seen stays 2.
  auto err = csv.Feed("a\nb\nc\n", [&](CSV::Record) -> base::Error {
    return ++seen == 2 ? base::Error("enough") : base::Error();
  });
  EXPECT_EQ(err.Text(), "enough");
  EXPECT_EQ(seen, 2);
}

}  // namespace
}  // namespace tallywick::bust
