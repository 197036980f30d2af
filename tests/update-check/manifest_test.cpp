/*
 * Tests reading an update manifest from parsed JSON and choosing its download. read_manifest
 * checks the version, optional notes and RFC 3339 pub_date, top-level url and signature, and an
 * optional platforms object, and returns an error message naming the first bad field.
 * find_download then picks a platform entry for either an explicit target or the build's fallback
 * keys from platform_keys, tried in order. Without a platforms object, it falls back to the
 * top-level url and signature.
 */
#include "update/manifest.hpp"

#include <gtest/gtest.h>

namespace quill::update {
namespace {

// Reports a failure without stopping the test and returns a default Manifest, so the remaining
// expectations still run and fail visibly.
Manifest read(const char* text) {
  auto m = read_manifest(json::parse(text));
  EXPECT_TRUE(m) << text << ": " << (m ? "" : m.error());
  return m.value_or(Manifest{});
}

TEST(Manifest, ReadsTopLevelDownload) {
  // Both leading "v" characters are dropped from the version, and the date round-trips with its
  // fraction and offset intact.
  auto m = read(R"({"version":"vv1.6.0-rc.1","notes":"Faster drafting","pub_date":"2024-05-01T12:30:00.5+02:00",
                    "url":"https://updates.example/q.tar.gz","signature":"c2ln","extra":[1,2]})");
  EXPECT_EQ(m.version.to_string(), "1.6.0-rc.1");
  EXPECT_EQ(m.notes, "Faster drafting");
  ASSERT_TRUE(m.pub_date);
  EXPECT_EQ(*format_rfc3339(*m.pub_date), "2024-05-01T12:30:00.5+02:00");
  EXPECT_FALSE(m.platforms);
  // With no platforms object, the top-level url and signature are the download.
  auto d = find_download(m, platform_keys(), std::nullopt);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->url, "https://updates.example/q.tar.gz");
  EXPECT_EQ(d->signature, "c2ln");

  // `name` stands in for `version`; null notes and dates are absent.
  auto named = read(R"({"name":"2.0.0","notes":null,"pub_date":null,"url":"https://u.example/a","signature":"s"})");
  EXPECT_EQ(named.version.to_string(), "2.0.0");
  EXPECT_FALSE(named.notes);
  EXPECT_FALSE(named.pub_date);
}

// A null version counts as missing. A manifest with platforms still needs a top-level signature
// when platforms is null. Platform entries are checked one by one, with the failing key named in
// the message.
TEST(Manifest, InvalidManifestsSayWhy) {
  struct Case {
    const char* json;
    const char* error;
  } cases[] = {
      {R"({"url":"https://u.example/a","signature":"s"})", "missing field `version`"},
      {R"({"version":null,"url":"https://u.example/a","signature":"s"})", "missing field `version`"},
      {R"({"version":7,"url":"https://u.example/a","signature":"s"})", "invalid type for `version`: expected a string"},
      {R"({"version":"1.6","url":"https://u.example/a","signature":"s"})",
       "invalid value for `version`: unexpected end of input while parsing patch version number"},
      {R"({"version":"1.6.0","signature":"s"})", "the `url` field was not set on the updater response"},
      {R"({"version":"1.6.0","platforms":null,"url":"https://u.example/a"})",
       "the `signature` field was not set on the updater response"},
      {R"({"version":"1.6.0","pub_date":"2024-02-30T00:00:00Z","url":"https://u.example/a","signature":"s"})",
       "invalid value for `pub_date`: the 'day' component is out of range"},
      {R"({"version":"1.6.0","pub_date":"May 1","url":"https://u.example/a","signature":"s"})",
       "invalid value for `pub_date`: the 'year' component could not be parsed"},
      {R"({"version":"1.6.0","notes":5,"url":"https://u.example/a","signature":"s"})",
       "invalid type for `notes`: expected a string"},
      {R"({"version":"1.6.0","platforms":[],"url":"https://u.example/a","signature":"s"})",
       "invalid type for `platforms`: expected an object"},
      {R"({"version":"1.6.0","platforms":{"linux-x86_64":{"url":"https://u.example/a"}}})",
       "invalid platform entry `linux-x86_64`: missing field `signature`"},
      {R"({"version":"1.6.0","platforms":{"linux-x86_64":"x"}})",
       "invalid platform entry `linux-x86_64`: expected an object"},
      {R"([1,2])", "invalid type: the updater response is not a JSON object"},
  };
  // Each error must match exactly, not just as a prefix.
  for (const auto& c : cases) {
    auto m = read_manifest(json::parse(c.json));
    ASSERT_FALSE(m) << "accepted: " << c.json;
    EXPECT_EQ(m.error(), c.error) << c.json;
  }
  // A relative archive address is refused with the address reader's reason.
  auto relative = read_manifest(json::parse(R"({"version":"1.6.0","url":"/q.tar.gz","signature":"s"})"));
  ASSERT_FALSE(relative);
  // Only the prefix is fixed; the rest comes from the address reader.
  EXPECT_TRUE(relative.error().starts_with("invalid value for `url`: ")) << relative.error();
}

TEST(Manifest, PlatformLookup) {
  // The "-app" key comes first, which is why it wins when both entries exist.
  EXPECT_EQ(platform_keys(), (std::vector<std::string>{"linux-x86_64-app", "linux-x86_64"}));
  auto m = read(R"({"version":"1.6.0","url":"https://u.example/top","signature":"top",
    "platforms":{"darwin-aarch64":{"url":"https://u.example/mac","signature":"m"},
                 "linux-x86_64":{"url":"https://u.example/plain","signature":"p"},
                 "linux-x86_64-app":{"url":"https://u.example/app","signature":"a"}}})");
  // Platforms win over the top-level download; the "-app" key wins over the plain one.
  EXPECT_EQ(find_download(m, platform_keys(), std::nullopt)->url, "https://u.example/app");
  EXPECT_EQ(find_download(m, {"linux-x86_64"}, std::nullopt)->url, "https://u.example/plain");
  // The target finds the darwin entry even though the fallback keys are also passed.
  EXPECT_EQ(find_download(m, platform_keys(), "darwin-aarch64")->url, "https://u.example/mac");

  auto missing = find_download(m, {"windows-x86_64-app", "windows-x86_64"}, std::nullopt);
  ASSERT_FALSE(missing);
  // The message lists every fallback key in the order tried.
  EXPECT_EQ(missing.error(),
            "None of the fallback platforms `[\"windows-x86_64-app\", \"windows-x86_64\"]` were found in the "
            "response `platforms` object");
  auto target = find_download(m, platform_keys(), "linux-x86_64-appimage");
  ASSERT_FALSE(target);
  // A missing target names only the target, not the fallback keys.
  EXPECT_EQ(target.error(), "the platform `linux-x86_64-appimage` was not found in the response `platforms` object");
  // A given target is the only key looked up, even when the build's keys are present.
  EXPECT_FALSE(find_download(m, platform_keys(), "other"));
}

}  // namespace
}  // namespace quill::update
