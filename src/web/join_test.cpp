/*
 * Google Test cases for the join code: its normal forms, the shape and alphabet of generated
 * codes, the token's fixed definition, cookie parsing in remembered, lockout timing and table
 * capacity in try_, and reading and creating join_code. The timing tests drive a FakeClock by
 * advancing its now between calls. Each Folder starts empty.
 */
#include "web/join.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <set>

#include "base/crypto.hpp"
#include "config/test_folder.hpp"

namespace tallywick::web {
namespace {

using std::chrono::minutes;
using std::chrono::seconds;
using Folder = config::testing::Folder;

TEST(Join, NormalForms) {
  for (const char* typed : {"ACD-EFG", "acd-efg", " ACD EFG ", "acdefg", "\tAcD -\tEfG\n", "ACD--EFG"})
    EXPECT_EQ(normal(typed), "ACDEFG") << typed;
  EXPECT_EQ(normal(""), "");
  // The underscore is not among the removed characters, so it survives.
  EXPECT_EQ(normal("acd_efg"), "ACD_EFG");
}

TEST(Join, MakeCodeDrawsFromTheAlphabet) {
  std::set<char> seen;
  // 300 codes of six characters give 1800 draws. A given character is missed by all of them with a
  // chance of (24/25)^1800, about 1e-32.
  for (int i = 0; i < 300; ++i) {
    auto [code, err] = makeCode();
    ASSERT_FALSE(err);
    ASSERT_EQ(code.size(), 7u) << code;
    EXPECT_EQ(code[3], '-');
    for (std::size_t j = 0; j < code.size(); ++j)
      if (j != 3) {
        ASSERT_NE(kAlphabet.find(code[j]), std::string_view::npos) << code;
        seen.insert(code[j]);
      }
  }
  // 1800 draws reach every one of the 25 characters.
  EXPECT_EQ(seen.size(), kAlphabet.size());
}

TEST(Join, TokenIsAKeyedTagInURLSafeBase64) {
  Join a("ACD-EFG", std::string(32, 'a')), b("ACD-EFG", std::string(32, 'b'));
  std::string t = a.token();
  // 32 HMAC bytes in unpadded base64 take ceil(32*8/6) = 43 characters.
  EXPECT_EQ(t.size(), 43u);
  EXPECT_EQ(t.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"), std::string::npos);
  EXPECT_EQ(t, a.token());
  EXPECT_NE(t, b.token());
  // The tag is the key's HMAC over the fixed text, which must never change.
  EXPECT_EQ(t, base::Base64URLEncode(base::HMACSHA256(std::string(32, 'a'), "tallywick7 page key")));
}

TEST(Join, RememberedTakesTheFirstCookieOfItsName) {
  Join j("ACD-EFG", std::string(32, 'k'));
  std::string t = j.token();
  // The cases show that quotes are stripped and later headers are searched. A value one character
  // short or long fails on length. The first tallywick7 decides even when it is wrong. The name is
  // case-sensitive, and a piece without '=' is ignored.
  struct Case {
    std::vector<std::string> headers;
    bool want;
  } cases[] = {
      {{}, false},
      {{"tallywick7=" + t}, true},
      {{"theme=dark; tallywick7=" + t + "; x=y"}, true},
      {{"tallywick7=\"" + t + "\""}, true},
      {{"a=b", "tallywick7=" + t}, true},
      {{"tallywick7=" + t.substr(0, 42)}, false},
      {{"tallywick7=" + t + "x"}, false},
      {{"tallywick7=wrong; tallywick7=" + t}, false},
      {{"Tallywick7=" + t}, false},
      {{"tallywick7"}, false},
  };
  for (const auto& c : cases) {
    std::vector<std::string_view> views(c.headers.begin(), c.headers.end());
    EXPECT_EQ(j.remembered(views), c.want) << (c.headers.empty() ? "" : c.headers.back());
  }
}

// The returned function captures this, so the FakeClock must outlive the Join that uses it.
struct FakeClock {
  base::Time now = base::Time(std::chrono::hours(500000));
  base::Clock func() {
    return [this] { return now; };
  }
};

// Failures at 0, 30, 60 and 90 s stay below kGuesses. The fifth, at 120 s, locks the address until
// 120 s plus ten minutes.
TEST(Join, FiveWrongCodesLockOutForTenMinutes) {
  FakeClock clock;
  Join j("ACD-EFG", std::string(32, 'k'), clock.func());
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(j.try_("192.0.2.7", "AAA-AAA"), std::make_pair(false, false)) << i;
    clock.now += seconds(30);
  }
  EXPECT_EQ(j.try_("192.0.2.7", "AAA-AAA"), std::make_pair(false, true));
  // Locked out: even the right code is refused, and other addresses are not affected.
  EXPECT_EQ(j.try_("192.0.2.7", "acd efg"), std::make_pair(false, true));
  EXPECT_EQ(j.try_("192.0.2.8", "acd efg"), std::make_pair(true, false));
  clock.now += minutes(9);
  EXPECT_EQ(j.try_("192.0.2.7", "ACDEFG"), std::make_pair(false, true));
  // Now equals the lock's end time. That no longer counts as locked, because the check is now
  // before the end.
  clock.now += minutes(1);
  EXPECT_EQ(j.try_("192.0.2.7", "ACDEFG"), std::make_pair(true, false));
  // After the lockout the count starts from nothing.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(j.try_("192.0.2.7", "x"), std::make_pair(false, false));
}

TEST(Join, WrongCodesSpreadOutNeverLockOut) {
  FakeClock clock;
  Join j("ACD-EFG", std::string(32, 'k'), clock.func());
  // With failures 151 s apart, the earlier ones are 151, 302, 453 and 604 s old at each new
  // failure. The last falls outside the 600 s window, so a list never reaches five.
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(j.try_("192.0.2.7", "wrong"), std::make_pair(false, false)) << i;
    clock.now += minutes(2) + seconds(31);  // four within any ten minutes
  }
}

TEST(Join, FullTablesRefuseNewAddressesUntilTheySweep) {
  FakeClock clock;
  Join j("ACD-EFG", std::string(32, 'k'), clock.func());
  for (std::size_t i = 0; i < kTracked; ++i) j.try_("10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256), "x");
  EXPECT_EQ(j.tracked(), kTracked);
  // A known address is still counted; a new one cannot join at all.
  EXPECT_EQ(j.try_("10.0.0.1", "x"), std::make_pair(false, false));
  EXPECT_EQ(j.try_("192.0.2.7", "ACD-EFG"), std::make_pair(false, true));
  EXPECT_EQ(j.tracked(), kTracked);
  // Ten minutes later the old failures are swept and the new address gets in.
  clock.now += minutes(10);
  // Every failure is now exactly one window old, so the sweep triggered by the full tables removes
  // them all before the new address is checked.
  EXPECT_EQ(j.try_("192.0.2.7", "ACD-EFG"), std::make_pair(true, false));
  EXPECT_LE(j.tracked(), 1u);
}

std::vector<std::string> listFolder(const Folder& f) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(f.dir())) names.push_back(e.path().filename().string());
  return names;
}

TEST(Join, LoadMakesAnOwnerOnlyFileOnceAndReadsItAfterwards) {
  Folder f;
  auto [made, err] = LoadJoin(f.dir());
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(made->Key().size(), kKeySize);
  EXPECT_EQ(normal(made->Code()).size(), 6u);
  // Only join_code remains, which shows the temporary file was renamed away.
  EXPECT_EQ(listFolder(f), std::vector<std::string>{"join_code"});
  auto perms = std::filesystem::status(f.path("join_code")).permissions();
  // Masking with perms::all leaves out the set-id and sticky bits.
  EXPECT_EQ(perms & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  // The second load reads the existing file instead of making a new code, so the code and token
  // match.
  auto [again, err2] = LoadJoin(f.dir());
  ASSERT_FALSE(err2);
  EXPECT_EQ(again->Code(), made->Code());
  EXPECT_EQ(again->token(), made->token());
  auto [read, err3] = ReadJoin(f.dir());
  ASSERT_FALSE(err3);
  EXPECT_EQ(read->Code(), made->Code());
}

// Each case gets its own Folder. Good cases must decode, and every other case must give
// ErrNotJoinCode from both ReadJoin and LoadJoin.
TEST(Join, FilesThatAreNotAJoinCodeAreRefused) {
  std::string key32 = base::Base64Encode(std::string(32, 'k'));
  struct Case {
    std::string file;
    bool good;
  } cases[] = {
      {R"({"code":"ACD-EFG","key":")" + key32 + R"("})", true},
      {R"({"CODE":"acdefg","Key":")" + key32 + R"(","more":1})", true},
      {R"({"code":"ACD-EFG","key":")" + base::Base64Encode(std::string(16, 'k')) + R"("})", false},
      {R"({"code":"ACD-EF","key":")" + key32 + R"("})", false},
      {R"({"code":"ACD-EFG","key":"not base64!"})", false},
      {R"({"code":7,"key":")" + key32 + R"("})", false},
      {R"(["ACD-EFG"])", false},
      {"", false},
      {"{", false},
  };
  for (const auto& c : cases) {
    Folder f;
    f.write("join_code", c.file);
    auto [j, err] = ReadJoin(f.dir());
    if (c.good) {
      EXPECT_FALSE(err) << c.file;
    } else {
      EXPECT_TRUE(base::Is(err, ErrNotJoinCode)) << c.file;
      EXPECT_EQ(err.Text(), "join_code is not a join code: delete it, and a new one is made at the next start");
      // Start-up stops on it rather than making a new code.
      auto [l, lerr] = LoadJoin(f.dir());
      EXPECT_TRUE(base::Is(lerr, ErrNotJoinCode)) << c.file;
    }
  }
}

TEST(Join, AMissingFileIsToldApartAndAFailedWriteLeavesNothing) {
  Folder f;
  auto [j, err] = ReadJoin(f.dir());
  EXPECT_TRUE(base::Is(err, ErrNoJoinFile)) << err.Text();
  // A folder that does not exist cannot take the file: the error comes back
  // and no temporary file is left anywhere.
  auto [l, lerr] = LoadJoin(std::filesystem::path(f.dir()) / "missing");
  EXPECT_TRUE(lerr);
  // The temporary file would go inside the missing subfolder, so creating it fails first and the
  // parent stays empty.
  EXPECT_TRUE(listFolder(f).empty());
}

}  // namespace
}  // namespace tallywick::web
