/*
 * Tests Auth against directly computed MD5 digests: cleaning through clean and through New with
 * injected readers, reading from test-data files and from this host, the fingerprint's case rule,
 * and each tag's empty and missing cases.
 */
#include "auth/auth.hpp"

#include <gtest/gtest.h>

#include "auth/tags.hpp"
#include "base/crypto.hpp"
#include "base/text.hpp"
#include "platform/machine_id.hpp"

namespace tallywick::auth {
namespace {

const std::string kMachine = "3d1219c7c4c5404aaa1f6d2a48adfda4";

// A reader that always succeeds with raw, so New's cleaning is tested without touching the system.
MachineIDReader gives(std::string raw) {
  return [raw] { return base::Result<std::string>{raw, base::Error()}; };
}

TEST(Auth, CleaningTheMachineID) {
  struct Case {
    std::string raw, want;  // want "" means refused
  } cases[] = {
      {"3d1219c7c4c5404aaa1f6d2a48adfda4", "3d1219c7c4c5404aaa1f6d2a48adfda4"},
      {"3D1219C7-C4C5-404A-AA1F-6D2A48ADFDA4 ", "3d1219c7-c4c5-404a-aa1f-6d2a48adfda4"},  // upper case, space
      {"\t\r\n3d1219c7c4c5404aaa1f6d2a48adfda4\n", "3d1219c7c4c5404aaa1f6d2a48adfda4"},
      {std::string(36, '-'), std::string(36, '-')},
      {"{3D1219C7-C4C5-404A-AA1F-6D2A48ADFDA4}", ""},                        // braces
      {"3d1219c7c4c5404aaa1f6d2a48adfda", ""},                               // 31 digits: too short
      {"3d1219c7-c4c5-404a-aa1f-6d2a48adfda4-", ""},                         // 37: too long
      {"3d1219c7c4c5404aaa1f6d2a48adfdag", ""},                              // not hex
      {"3d1219c7c4c5404a aa1f6d2a48adfda4", ""},                             // space inside
      {"", ""},
      {"   ", ""},
      {std::string("3d1219c7c4c5404a\0aa1f6d2a48adfda4", 33), ""},
  };
  // Each raw value goes through clean alone and through New, so the two must agree on what is
  // refused.
  for (const auto& c : cases) {
    auto got = clean(c.raw);
    EXPECT_EQ(got.ok, !c.want.empty()) << c.raw;
    EXPECT_EQ(got.id, c.want) << c.raw;
    auto [a, err] = New(gives(c.raw));
    if (c.want.empty()) {
      EXPECT_EQ(err.Text(), "machine ID: this host has none") << c.raw;
      EXPECT_TRUE(base::Is(err, ErrNoMachineID));
    } else {
      EXPECT_FALSE(err) << c.raw;
      // An accepted ID must make New's Auth hash exactly like one built from the cleaned text.
      EXPECT_EQ(a.Fingerprint("Q1ABC"), Auth(c.want).Fingerprint("Q1ABC"));
    }
  }
}

TEST(Auth, NewReportsTheSystemsError) {
  auto cause = base::Error("open /etc/machine-id: no such file or directory");
  // The cause comes from the reader, so the checks are that New wraps it rather than replacing it
  // with the sentinel.
  auto [a, err] = New([&] { return base::Result<std::string>{"", cause}; });
  EXPECT_EQ(err.Text(), "machine ID: open /etc/machine-id: no such file or directory");
  EXPECT_TRUE(base::Is(err, cause));
  EXPECT_FALSE(base::Is(err, ErrNoMachineID));
}

TEST(Auth, NewThroughThePlatformFiles) {
  auto from = [](std::string name) -> MachineIDReader {
    // TALLYWICK_TESTDATA is a folder path; each name is one file there read as a machine ID.
    return [name] { return platform::MachineIDFromFiles({std::string(TALLYWICK_TESTDATA) + "/auth/" + name}); };
  };
  auto [a, err] = New(from("machine-id"));
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(a.Fingerprint("Q1ABC"), base::MD5Hex("Q1ABC@" + kMachine));
  auto [b, err2] = New(from("machine-id-upper"));
  ASSERT_FALSE(err2) << err2.Text();
  EXPECT_EQ(b.Fingerprint("Q1ABC"), base::MD5Hex("Q1ABC@3d1219c7-c4c5-404a-aa1f-6d2a48adfda4"));
  EXPECT_EQ(New(from("machine-id-braces")).second.Text(), "machine ID: this host has none");
  // A file that does not exist fails in the read itself, so the error carries the system's open
  // message.
  auto [c, err3] = New(from("none-such"));
  EXPECT_TRUE(base::StartsWith(err3.Text(), "machine ID: open ")) << err3.Text();
  // This computer's own ID, read the way start-up reads it, either works or says why.
  auto [own, err4] = New();
  // This host may lack a machine ID, so only the error's prefix is checked.
  if (err4) {
    EXPECT_TRUE(base::StartsWith(err4.Text(), "machine ID: ")) << err4.Text();
  }
}

TEST(Auth, Fingerprint) {
  Auth a(kMachine);
  struct Case {
    std::string id, upper;
  } cases[] = {{"Q1ABC", "Q1ABC"}, {"q1abc", "Q1ABC"}, {"q1abc/p", "Q1ABC/P"}, {"", ""}};
  for (const auto& c : cases) {
    auto fp = a.Fingerprint(c.id);
    EXPECT_EQ(fp, base::MD5Hex(c.upper + "@" + kMachine)) << c.id;
    EXPECT_EQ(fp.size(), 32u);
  }
  EXPECT_EQ(a.Fingerprint("q1abc"), a.Fingerprint("Q1ABC"));
  // One hex digit changed in the machine ID changes the fingerprint.
  EXPECT_NE(a.Fingerprint("Q1ABC"), Auth("3d1219c7c4c5404aaa1f6d2a48adfda5").Fingerprint("Q1ABC"));
}

TEST(Auth, Tags) {
  Auth a(kMachine);
  EXPECT_EQ(a.IDTag(""), "");
  for (std::string s : {std::string("x"), std::string("Skimmer 2.1"), std::string(500, 'z')}) {
    auto tag = a.IDTag(s);
    EXPECT_EQ(tag, base::MD5Hex("Kvaro" + s + "Tulmi").substr(0, 8));
    EXPECT_EQ(tag.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(tag.size(), 8u);
  }
  // The words are a setting of the Auth.
  Auth b(kMachine, TagWords{"Abcde", "Fghij"});
  EXPECT_EQ(b.IDTag("x"), base::MD5Hex("AbcdexFghij").substr(0, 8));
  EXPECT_NE(b.IDTag("x"), a.IDTag("x"));

  using Rows = std::vector<std::vector<std::string>>;
  Rows rows = {{"14025.10", "Q2BBB", "1", "15", "22", "0", "1", "", "D:"},
               {"14075.60", "K1ABC", "1", "-12", "6", "0", "34", "FN42", "D:1234"}};
  EXPECT_EQ(a.SpotTag(rows), SpotHash({"Q2BBB", "K1ABC"}));
  // "Q2BBB" and "K1ABC" re-cased become "Q2bBb" and "K1aBc", joined with nothing between them.
  EXPECT_EQ(a.SpotTag(rows), base::MD5Hex("Q2bBbK1aBc").substr(0, 8));
  Rows oneEmpty = rows;
  oneEmpty[1][1] = "";
  // One empty call among good ones empties the whole tag.
  EXPECT_EQ(a.SpotTag(oneEmpty), "");
  EXPECT_EQ(a.SpotTag(Rows{}), "");
  EXPECT_EQ(a.SpotTag(Rows{{"14025.10"}}), "");  // no call column at all
  // An empty row is also short of a call column.
  EXPECT_EQ(a.SpotTag(Rows{{}}), "");

  auto at = base::Time(std::chrono::seconds(1797292800));
  // at and sent are the same second, and the whole-number sent appears without a decimal point at
  // the end of the hashed text.
  EXPECT_EQ(a.LogTag("Q1ABC", "throttle reached", at, 1797292800.0),
            base::MD5Hex("20261215Q1ABCthrottle reached1797292800").substr(0, 8));
  EXPECT_EQ(a.LogTag("Q1ABC", "", at, 1797292800.0), "");
  EXPECT_EQ(a.LogTag("", "throttle reached", at, 1797292800.0), "");
}

}  // namespace
}  // namespace tallywick::auth
