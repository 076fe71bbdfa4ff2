/*
 * Tests the datagram decoder against datagrams built by the test helpers and against a capture
 * file. It covers every field of Status and Decode, each header error with its exact text, null
 * strings, trailing bytes, every cut of a read field, span lists and random input. Error cases
 * also check that the error is one of the four sentinels and that the message or span list comes
 * back empty.
 */
#include "wsjtx/decode.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>

#include "wsjtx/test_datagrams.hpp"

namespace tallywick::wsjtx {
namespace {

using namespace test;

// True when err is one of the decoder's four errors.
bool known(const base::Error& err) {
  return base::Is(err, errMagic) || base::Is(err, errShort) || base::Is(err, errSchema) || base::Is(err, errDial);
}

TEST(Parse, RealStatusAndDecode) {
  auto [s, err] = parse(realStatus);
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(s.kind, 1u);
  EXPECT_EQ(s.id, "WSJT-X");
  EXPECT_EQ(s.dialHz, 14'074'000u);
  EXPECT_EQ(s.mode, "FT8");

  auto [d, derr] = parse(realDecode);
  ASSERT_FALSE(derr) << derr.Text();
  message want;
  want.kind = 2;
  want.id = "WSJT-X";
  want.isNew = true;
  want.snr = -10;
  want.df = 1234;
  want.text = "CQ Q1AAA FN42";
  // Comparing the whole message also checks that lowConf and offAir stay false.
  EXPECT_EQ(d, want);
  // The test helper writes the same bytes.
  EXPECT_EQ(decode(DecodeFields{}), realDecode);
}

// Every datagram a real WSJT-X 2.6.1 sent in a short run.
TEST(Parse, Capture) {
  std::ifstream in(TALLYWICK_TESTDATA "/wsjtx/wsjtx-2.6.1-capture.txt");
  // A missing file fails here rather than letting the loop pass with zero datagrams.
  ASSERT_TRUE(in) << "capture file missing";
  std::string line;
  int n = 0, statuses = 0;
  while (std::getline(in, line)) {
    // Each line holds a type name, then the datagram in hex; blank lines and lines starting with #
    // are skipped.
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string type, hex;
    fields >> type >> hex;
    auto b = unhex(hex);
    ASSERT_FALSE(b.empty()) << line;
    auto [m, err] = parse(b);
    EXPECT_FALSE(err) << type << ": " << err.Text();
    if (type == "Status") {
      ++statuses;
      EXPECT_EQ(m.kind, 1u);
      EXPECT_EQ(m.id, "WSJT-X");
      EXPECT_TRUE(m.mode == "FT8" || m.mode == "FT4") << m.mode;
    } else {
      EXPECT_EQ(type, "Heartbeat");
      EXPECT_EQ(m.kind, 0u);
    }
    ++n;
  }
  // The counts pin the capture: 17 datagrams, 12 of them Status and the other 5 Heartbeat.
  EXPECT_EQ(n, 17);
  EXPECT_EQ(statuses, 12);
}

TEST(Parse, HeaderErrors) {
  struct Case {
    const char* name;
    std::string b;
    std::string want;  // the error text, empty for none
  };
  // The magic alone, used to cut a datagram inside the schema field.
  auto magicOnly = Writer().u32(0xADBCCBDA).bytes();
  // The cases walk the header field by field: too few bytes for the magic, a wrong or byte-swapped
  // magic, and a cut inside the schema. Then the schemas 1, 4 and the largest u32, the dial at
  // exactly 300 GHz and one hertz above, and string lengths that exceed what remains.
  std::vector<Case> cases = {
      {"empty", "", "message cut short"},
      {"three bytes", "\xAD\xBC\xCB", "message cut short"},
      {"four bytes, not the magic", "ABCD", "not a WSJT-X message (another magic number)"},
      {"little-endian magic", Writer().u32(0xDACBBCAD).u32(2).u32(0).bytes(),
       "not a WSJT-X message (another magic number)"},
      {"ends inside the schema", magicOnly + std::string("\0\0", 2), "message cut short"},
      {"ends before the kind", Writer().u32(0xADBCCBDA).u32(4).bytes(), "message cut short"},
      {"schema 4", Writer().header(0, "X", 4).bytes(), "schema 4, not 2 or 3"},
      {"schema 1", Writer().header(1, "X", 1).bytes(), "schema 1, not 2 or 3"},
      {"schema 4294967295", Writer().header(1, "X", 0xFFFFFFFF).bytes(), "schema 4294967295, not 2 or 3"},
      {"ends before the id", Writer().u32(0xADBCCBDA).u32(2).u32(0).bytes(), "message cut short"},
      {"heartbeat schema 3", heartbeat("X", 3), ""},
      {"status dial 300 GHz", status("X", 300'000'000'000), ""},
      {"status dial 300 GHz + 1", status("X", 300'000'000'001), "dial frequency out of range"},
      {"status dial 2^64-1", status("X", ~0ull), "dial frequency out of range"},
      {"status without mode", Writer().header(1, "X").u64(14'074'000).bytes(), "message cut short"},
      {"string longer than the rest", Writer().header(2, "X").boolean(true).u32(0).u32(0).f64(0).u32(0).str("~").u32(50).raw("CQ").bytes(),
       "message cut short"},
      {"string length near 4 GiB", Writer().header(1, "X").u64(1).u32(0xFFFFFFFE).bytes(), "message cut short"},
      {"decode without off-air flag", decode(DecodeFields{}).substr(0, realDecode.size() - 1), "message cut short"},
  };
  for (const auto& c : cases) {
    auto [m, err] = parse(c.b);
    // An empty want means no error, since the text of no error is empty.
    EXPECT_EQ(err.Text(), c.want) << c.name;
    if (err) {
      EXPECT_TRUE(known(err)) << c.name;
      EXPECT_EQ(m, message{}) << c.name << ": the message is empty on error";
    }
  }
  // The text alone would not show identity; the formatted schema error must still match errSchema
  // through Is.
  EXPECT_TRUE(base::Is(parse(Writer().header(0, "X", 4).bytes()).second, errSchema));
}

TEST(Parse, StatusOfEitherSchemaWithEveryTrailingField) {
  // Both accepted schemas, with the helper writing the later Status fields that parse skips.
  for (std::uint32_t schema : {2u, 3u}) {
    auto [m, err] = parse(status(StatusFields{"JTDX", 7'074'000, "FT4", schema}));
    ASSERT_FALSE(err) << err.Text();
    EXPECT_EQ(m.kind, 1u);
    EXPECT_EQ(m.id, "JTDX");
    EXPECT_EQ(m.dialHz, 7'074'000u);
    EXPECT_EQ(m.mode, "FT4");
  }
  // An older Status that stops after the mode is enough.
  auto [m, err] = parse(Writer().header(1, "X").u64(14'074'000).str("FT8").bytes());
  EXPECT_FALSE(err);
  EXPECT_EQ(m.mode, "FT8");
}

TEST(Parse, NullStringsAndOtherKinds) {
  // A null id, a null mode.
  auto [s, err] = parse(Writer().header(1, std::nullopt).u64(14'074'000).str(std::nullopt).bytes());
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(s.id, "");
  EXPECT_EQ(s.mode, "");
  // Heartbeat, Clear and Close carry kind and id alone; later fields are ignored.
  for (auto [b, kind] : {std::pair{heartbeat("hb"), 0u}, {clear("hb"), 3u}, {closeMsg("hb"), 6u},
                         {Writer().header(5, "hb").raw("anything at all").bytes(), 5u}}) {
    // Kind 5 is not in kinds, yet it parses like the bodiless known kinds.
    auto [m, merr] = parse(b);
    ASSERT_FALSE(merr) << merr.Text();
    message want;
    want.kind = kind;
    want.id = "hb";
    EXPECT_EQ(m, want);
  }
}

TEST(Parse, DecodeFieldsAndTrailingBytes) {
  DecodeFields f;
  f.snr = -24;
  f.df = 4000;
  f.isNew = false;
  f.lowConf = true;
  f.offAir = true;
  f.text = "Q2BBB Q1AAA R-07";
  // The appended bytes must be ignored while every field is still read, including the snr of -24
  // stored as a u32.
  auto [m, err] = parse(decode(f) + "future fields");
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(m.snr, -24);
  EXPECT_EQ(m.df, 4000u);
  EXPECT_FALSE(m.isNew);
  EXPECT_TRUE(m.lowConf);
  EXPECT_TRUE(m.offAir);
  EXPECT_EQ(m.text, "Q2BBB Q1AAA R-07");
}

TEST(Parse, EveryCutOfAReadFieldIsShort) {
  for (const auto& full : {realDecode, status("X", 14'074'000)}) {
    // A Status is read up to its mode: header 12, id 5, dial 8, mode 7.
    std::size_t read = full == realDecode ? full.size() : 32;
    // Every prefix shorter than the read part must be short, from n = 0 up; the prefix of exactly
    // read bytes must parse.
    for (std::size_t n = 0; n < read; ++n) {
      auto [m, err] = parse(full.substr(0, n));
      EXPECT_EQ(err.Text(), "message cut short") << "cut at " << n;
    }
    EXPECT_FALSE(parse(full.substr(0, read)).second);
  }
}

TEST(ParseSpans, Lists) {
  // An entry with an empty mode and a zero dial is still returned; parseSpans filters nothing.
  auto [l, err] = parseSpans(spanListMsg(4000, {{"FT8", 7'074'000}, {"JT65", 7'076'000}, {"", 0}}));
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(l.highestHz, 4000u);
  ASSERT_EQ(l.decoders.size(), 3u);
  EXPECT_EQ(l.decoders[0], (decoder{"FT8", 7'074'000}));
  EXPECT_EQ(l.decoders[1], (decoder{"JT65", 7'076'000}));
  EXPECT_EQ(l.decoders[2], (decoder{"", 0}));

  // Zero decoders followed by trailing bytes parse, since the count bounds the loop.
  auto [empty, eerr] = parseSpans(spanListMsg(3000, {}) + "trailing");
  EXPECT_FALSE(eerr);
  EXPECT_TRUE(empty.decoders.empty());

  // 255 is the most the one-byte count can hold.
  std::vector<Decoder> many(255, Decoder{"FT4", 14'080'000});
  auto [full, ferr] = parseSpans(spanListMsg(3000, many));
  EXPECT_FALSE(ferr);
  EXPECT_EQ(full.decoders.size(), 255u);

  struct Case {
    const char* name;
    std::string b;
    std::string want;
  };
  auto one = spanListMsg(4000, {{"FT8", 7'074'000}});
  // In "count promises more", byte 12 is the count: 8 header bytes, then the u32 highestHz.
  // Raising it to 2 with one decoder present leaves the second read short.
  std::vector<Case> cases = {
      {"header alone", std::string(spanHeader), "message cut short"},
      {"no count", std::string(spanHeader) + std::string(4, '\0'), "message cut short"},
      {"count promises more", one.substr(0, 12) + "\x02" + one.substr(13), "message cut short"},
      {"dial cut", one.substr(0, one.size() - 1), "message cut short"},
      {"mode length huge", std::string(spanHeader) + Writer().u32(1).u8(1).u32(0x7FFFFFFF).bytes(), "message cut short"},
      {"dial over 300 GHz", spanListMsg(4000, {{"FT8", 7'074'000}, {"FT4", 300'000'000'001}}),
       "dial frequency out of range"},
  };
  for (const auto& c : cases) {
    auto [sl, serr] = parseSpans(c.b);
    EXPECT_EQ(serr.Text(), c.want) << c.name;
    EXPECT_TRUE(sl.decoders.empty()) << c.name;
  }
}

// Random bytes, random cuts and random changes of real datagrams, up to the
// largest datagram: one of the four errors or a message, never a fault.
TEST(Parse, RandomInputNeverFaults) {
  // A fixed seed makes every run see the same inputs.
  std::mt19937_64 rng(20240615);
  auto bytes = [&](std::size_t n) {
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(rng());
    return s;
  };
  std::vector<std::string> seeds = {realStatus, realDecode, heartbeat("X"),
                                    spanListMsg(4000, {{"FT8", 7'074'000}, {"FT4", 7'047'500}})};
  for (int i = 0; i < 20000; ++i) {
    std::string b;
    // The cases take turns: random bytes, a random body behind a magic and schema 2, and twice a
    // seed with one to four bytes changed. Each changed seed is then cut, or padded with zero
    // bytes to up to seven more.
    switch (i % 4) {
      case 0:
        b = bytes(rng() % 200);
        break;
      case 1:
        b = std::string("\xAD\xBC\xCB\xDA\0\0\0\x02", 8) + bytes(rng() % 120);
        break;
      default: {
        b = seeds[rng() % seeds.size()];
        for (int k = rng() % 4; k >= 0; --k) b[rng() % b.size()] = static_cast<char>(rng());
        b.resize(rng() % (b.size() + 8));
      }
    }
    // Both parsers see every input, and spotted runs on whatever text comes back, which is empty
    // on error.
    auto [m, err] = parse(b);
    if (err) {
      EXPECT_TRUE(known(err)) << err.Text();
    }
    auto [l, lerr] = parseSpans(b);
    if (lerr) {
      EXPECT_TRUE(known(lerr)) << lerr.Text();
    }
    spotted(m.text);
  }
  // At n bytes in total, the Decode text claims n bytes while fewer remain, so take must refuse
  // before copying. The span list gets n - 8 random bytes behind its header.
  for (std::size_t n : {65'507u, 65'535u}) {
    auto big = Writer().header(2, "X").boolean(true).u32(0).u32(0).f64(0).u32(0).str("~").bytes();
    big += Writer().u32(static_cast<std::uint32_t>(n)).bytes();
    big.resize(n, 'A');
    auto [m, err] = parse(big);
    EXPECT_EQ(err.Text(), "message cut short");
    auto [l, lerr] = parseSpans(std::string(spanHeader) + bytes(n - 8));
    if (lerr) {
      EXPECT_TRUE(known(lerr)) << lerr.Text();
    }
  }
}

}  // namespace
}  // namespace tallywick::wsjtx
