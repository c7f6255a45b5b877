// The choice of a framework directory, as pure functions over one listing: which entry, and why.
// The DLL lists for each of its two choices; the check tool lists once and chooses both ways.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/framework_locator.h"
#include "support/wide_text.h"

namespace {

// Entry i gets the directory C:\fw\d<i>, so a choice's index is also the position of its version
// in `versions`.
FrameworkListing Listing(const std::vector<std::wstring>& versions) {
  FrameworkListing listing;
  for (size_t i = 0; i < versions.size(); ++i) {
    listing.Append(Wide(L"C:\\fw\\d" + std::to_wstring(i)), Wide(versions[i]));
  }
  return listing;
}

struct Chosen {
  FrameworkChoice::Reason reason;
  int32_t index;
};

// The index is compared for kExact and kNewest alone. The -1 in the kNone rows is filler and sets
// no rule for what the functions leave there.
void ExpectChoice(const FrameworkChoice& choice, const Chosen& expected, const char* which) {
  EXPECT_EQ(choice.reason, expected.reason) << which;
  if (expected.reason == FrameworkChoice::kExact || expected.reason == FrameworkChoice::kNewest) {
    EXPECT_EQ(choice.index, expected.index) << which;
  }
}

// All three functions run over the same listing, and the combined choice equals the exact one
// where that exists, else the newest. Order is by the first differing code unit: "9.0" beats
// "10.0" because '9' is above '1'. A later entry must be strictly greater to replace the best, so
// of two "2.0" index 0 stays. An empty best gives way even to another empty version, so three
// empty ones end at index 2.
TEST(FrameworkChoice, ExactElseNewestByCodeUnits) {
  constexpr auto kExact = FrameworkChoice::kExact;
  constexpr auto kNewest = FrameworkChoice::kNewest;
  constexpr auto kNone = FrameworkChoice::kNone;
  struct Case {
    const char* what;
    std::vector<std::wstring> versions;
    std::wstring required;
    Chosen exact, newest, both;
  } cases[] = {
      {"nothing listed", {}, L"2.0.50727", {kNone, -1}, {kNone, -1}, {kNone, -1}},
      {"exact", {L"2.0.50727", L"4.0.30319"}, L"2.0.50727", {kExact, 0}, {kNewest, 1}, {kExact, 0}},
      {"no exact: the newest", {L"2.0.50727", L"4.0.30319"}, L"4.0", {kNone, -1}, {kNewest, 1}, {kNewest, 1}},
      {"exact is code-unit equality", {L"2.0.50727"}, L"v2.0.50727", {kNone, -1}, {kNewest, 0}, {kNewest, 0}},
      {"equals: the first listed", {L"2.0", L"2.0"}, L"2.0", {kExact, 0}, {kNewest, 0}, {kExact, 0}},
      {"code units, not numbers", {L"10.0", L"9.0"}, L"", {kNone, -1}, {kNewest, 1}, {kNewest, 1}},
      {"anything replaces an empty best", {L"", L"", L""}, L"1.0", {kNone, -1}, {kNewest, 2}, {kNewest, 2}},
      {"an empty version never replaces", {L"", L"1.0", L""}, L"1.0", {kExact, 1}, {kNewest, 1}, {kExact, 1}},
      {"an empty required version matches an empty one", {L"1.0", L""}, L"", {kExact, 1}, {kNewest, 0}, {kExact, 1}},
  };
  for (const Case& entry : cases) {
    SCOPED_TRACE(entry.what);
    FrameworkListing listing = Listing(entry.versions);
    WideString required = Wide(entry.required);
    ExpectChoice(ChooseExactVersion(listing, required), entry.exact, "exact");
    ExpectChoice(ChooseNewestVersion(listing), entry.newest, "newest");
    ExpectChoice(ChooseFramework(listing, required), entry.both, "both");
  }
}

TEST(FrameworkChoice, AFailedListingOrVersionIsOutOfMemory) {
  FrameworkListing failed = Listing({L"2.0.50727"});
  // The listing still holds an entry that matches, so these checks show that the failure mark
  // outranks the entries.
  failed.Fail();
  EXPECT_EQ(ChooseExactVersion(failed, Wide(L"2.0.50727")).reason, FrameworkChoice::kOutOfMemory);
  EXPECT_EQ(ChooseNewestVersion(failed).reason, FrameworkChoice::kOutOfMemory);
  FrameworkListing listing = Listing({L"2.0.50727"});
  // A failed required version must not be read as an empty one, which would be a plain miss here
  // and let ChooseFramework fall back to the newest.
  EXPECT_EQ(ChooseExactVersion(listing, WideString::Failure()).reason, FrameworkChoice::kOutOfMemory);
  EXPECT_EQ(ChooseFramework(listing, WideString::Failure()).reason, FrameworkChoice::kOutOfMemory);
}

}  // namespace
