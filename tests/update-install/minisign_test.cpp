// The signature check against signatures made by the minisign tool.
#include "update/minisign.hpp"

#include <gtest/gtest.h>

#include "fixtures.hpp"

namespace quill::test {
namespace {

using update::decode_base64;
using update::verify_update;

// Every case compares the error to one of these texts exactly, so a changed wording in
// verify_update makes these tests fail.
constexpr const char* wrong_shape = "Invalid encoding in minisign data";
constexpr const char* unsupported = "This signature algorithm is not supported by this implementation";
constexpr const char* other_key = "The signature was created with a different key than the one provided";
constexpr const char* failed = "The signature verification failed";

// Builds the exact message for a signed version that differs from the announced one;
// signed_for("1.6.1", "1.6.0") names 1.6.1 first and 1.6.0 second.
std::string signed_for(const char* signed_version, const char* announced) {
  return std::string("The update was signed for version ") + signed_version +
         " but the update endpoint announced version " + announced +
         ". The endpoint response may have been tampered with to force installing a different release.";
}

// Views the string's characters as bytes without copying, so the string must outlive the call; a
// temporary such as data() lives until the end of the full expression, which covers the
// verify_update call.
std::span<const std::uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Dereferences the decode result unchecked, so it is used only on texts known to be valid base64,
// such as those from keys->sign and keys->pubkey.
std::string decoded(const std::string& b64) {
  auto bytes = decode_base64(b64);
  return {bytes->begin(), bytes->end()};
}

// Replaces line `n` (0-based) of a base64-wrapped minisign file.
std::string with_line(const std::string& b64, std::size_t n, const std::string& line) {
  std::string text = decoded(b64);
  std::size_t start = 0;
  // Each find moves start just past the next newline, so for n = 2 start lands on the first
  // character of the third line.
  for (std::size_t i = 0; i < n; ++i) start = text.find('\n', start) + 1;
  // When the replaced line is the last one and has no newline after it, end is npos and nothing
  // follows the new line; otherwise everything from that newline on is kept.
  auto end = text.find('\n', start);
  return to_base64(text.substr(0, start) + line + (end == std::string::npos ? "" : text.substr(end)));
}

std::string line_of(const std::string& b64, std::size_t n) {
  std::string text = decoded(b64);
  std::size_t start = 0;
  for (std::size_t i = 0; i < n; ++i) start = text.find('\n', start) + 1;
  // On a last line with no newline after it, find returns npos, the length wraps very large, and
  // substr takes the rest of the text.
  return text.substr(start, text.find('\n', start) - start);
}

// The base64 line with its decoded byte at `at` set to `value`, or, when
// `value` is 0, flipped in its lowest bit.
std::string patched(const std::string& line, std::size_t at, char value) {
  // Decodes a single line of the file, such as the key or the signature line, not the whole
  // base64-wrapped file.
  auto bytes = decode_base64(line);
  (*bytes)[at] = value ? static_cast<std::uint8_t>(value) : (*bytes)[at] ^ 1;
  // Re-encodes the line so with_line can put it back into its file.
  return to_base64({reinterpret_cast<const char*>(bytes->data()), bytes->size()});
}

// The keys, the second key pair and the archive are made once per suite and shared by every test;
// TearDownTestSuite frees them.
class MinisignTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    keys = new MinisignKeys;
    other = new MinisignKeys;
    dir = new TempDir;
    // The archive is well over 500 bytes long, so the byte that a test flips at offset 500 lies
    // inside it.
    archive = dir->write("update.tar.gz", std::string(100000, 'x') + "archive bytes");
  }
  static void TearDownTestSuite() {
    delete keys;
    delete other;
    delete dir;
  }
  static std::string data() { return read_file(archive); }

  static inline MinisignKeys* keys = nullptr;
  static inline MinisignKeys* other = nullptr;
  static inline TempDir* dir = nullptr;
  static inline std::filesystem::path archive;
};

TEST_F(MinisignTest, AcceptsPrehashedAndLegacySignatures) {
  // Signs once in each form; the first two characters of the base64 signature line tell the forms
  // apart, which shows each form was really produced.
  for (bool legacy : {false, true}) {
    auto sig = keys->sign(archive, "timestamp:1\tfile:update.tar.gz", legacy);
    EXPECT_EQ(line_of(sig, 1).substr(0, 2), legacy ? "RW" : "RU");  // "Ed" / "ED"
    auto ok = verify_update(keys->pubkey(), sig, bytes_of(data()), "1.6.0");
    EXPECT_TRUE(ok) << (ok ? "" : ok.error());
  }
  // Files saved with Windows line ends, as the minisign tool reads them too.
  auto crlf = [](const std::string& b64) {
    // Rebuilds the decoded text with each LF turned into CRLF and re-encodes it, so the key and
    // the signature files both use Windows line ends.
    std::string text, lf = decoded(b64);
    for (char c : lf) c == '\n' ? text += "\r\n" : text += c;
    return to_base64(text);
  };
  const auto sig = keys->sign(archive, "version:1.6.0");
  auto ok = verify_update(crlf(keys->pubkey()), crlf(sig), bytes_of(data()), "1.6.0");
  EXPECT_TRUE(ok) << (ok ? "" : ok.error());
}

TEST_F(MinisignTest, RefusesTamperedOrForeignSignatures) {
  const std::string sig = keys->sign(archive, "version:1.6.0");
  std::string flipped = data();
  // Flipping one low bit keeps the length and changes only the content, so only the signature
  // check itself can notice.
  flipped[500] ^= 1;
  const std::string comment_changed = with_line(sig, 2, "trusted comment: version:1.6.0 ");

  struct Case {
    const char* name;
    std::string pubkey, signature, bytes;
    std::string message;
  } cases[] = {
      {"another key", other->pubkey(), sig, data(), other_key},
      {"flipped archive byte", keys->pubkey(), sig, flipped, failed},
      {"changed trusted comment", keys->pubkey(), comment_changed, data(), failed},
      {"legacy flipped byte", keys->pubkey(), keys->sign(archive, "", true), flipped, failed},
  };
  // The "another key" case must report the key mismatch, not the generic failure.
  for (const auto& c : cases) {
    auto result = verify_update(c.pubkey, c.signature, bytes_of(c.bytes), "1.6.0");
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error(), c.message) << c.name;
  }
}

TEST_F(MinisignTest, SignedVersionMustMatchTheAnnouncedOne) {
  struct Case {
    const char* comment;
    const char* announced;
    bool ok;
    const char* signed_version;
  } cases[] = {
      {"timestamp:1\tfile:a.tar.gz", "1.6.0", true, ""},
      {"version:1.6.0", "1.6.0", true, ""},
      {"timestamp:1\tversion:v1.6.0\tversion:9.9.9", "1.6.0", true, ""},
      {"version:1.6.1", "1.6.0", false, "1.6.1"},
      {"version:1.6.0+build.7", "1.6.0", false, "1.6.0+build.7"},
      {"version:1.6.0-beta.1", "1.6.0-beta.1", true, ""},
      {"version:not-a-version", "1.6.0", false, "not-a-version"},
      {"xversion:1.6.1", "1.6.0", true, ""},
  };
  // The table shows that a comment with no version field passes, that only the first version field
  // counts (a leading "v" is accepted and a later 9.9.9 is ignored), that build metadata makes a
  // mismatch, and that "xversion" is not a version field.
  for (const auto& c : cases) {
    auto result = verify_update(keys->pubkey(), keys->sign(archive, c.comment), bytes_of(data()), c.announced);
    EXPECT_EQ(result.has_value(), c.ok) << c.comment;
    // The message is compared only when a failure was expected and happened; a wrong outcome is
    // already reported on the line above.
    if (!c.ok && !result) {
      EXPECT_EQ(result.error(), signed_for(c.signed_version, c.announced)) << c.comment;
    }
  }
  // With require_version set, a comment with no version field is refused, unlike the first case
  // above that verify_update accepted.
  EXPECT_FALSE(update::check_signed_version("timestamp:1", "1.6.0", /*require_version=*/true));
}

TEST_F(MinisignTest, RefusesMalformedKeysAndSignatures) {
  const std::string pub = keys->pubkey();
  const std::string sig = keys->sign(archive, "version:1.6.0");
  const std::string sig_line = line_of(sig, 1);
  const std::string key_line = line_of(pub, 1);
  struct Case {
    const char* name;
    std::string pubkey, signature, message;
  } cases[] = {
      {"key not base64", pub.substr(0, pub.size() - 1), sig, "Invalid padding"},
      {"signature with a bad symbol", pub, "@" + sig, "Invalid symbol 64, offset 0."},
      {"key of one line", to_base64("untrusted comment: x\n"), sig, wrong_shape},
      {"key line too short", with_line(pub, 1, key_line.substr(0, 40)), sig, wrong_shape},
      {"key line not base64", with_line(pub, 1, "***"), sig, wrong_shape},
      {"signature of three lines", pub, to_base64(decoded(sig).substr(0, decoded(sig).rfind("trusted"))), wrong_shape},
      {"signature line of 73 bytes", pub, with_line(sig, 1, to_base64(decoded(sig_line).substr(0, 73))), wrong_shape},
      {"no trusted comment prefix", pub, with_line(sig, 2, "comment: version:1.6.0"), wrong_shape},
      {"global signature too short", pub, with_line(sig, 3, "AAAA"), wrong_shape},
      {"signature algorithm Ex", pub, with_line(sig, 1, patched(sig_line, 1, 'x')), unsupported},
      {"key algorithm Xd", with_line(pub, 1, patched(key_line, 0, 'X')), sig, unsupported},
      {"key id differs", pub, with_line(sig, 1, patched(sig_line, 2, 0)), other_key},
      {"empty texts", "", "", wrong_shape},
  };
  // Errors in the outer base64 come back word for word from the decoder, while a bad shape inside
  // the decoded text gives wrong_shape.
  for (const auto& c : cases) {
    auto result = verify_update(c.pubkey, c.signature, bytes_of(data()), "1.6.0");
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error(), c.message) << c.name;
  }
  // The key's algorithm may also read "ED".
  EXPECT_TRUE(verify_update(with_line(pub, 1, patched(key_line, 1, 'D')), sig, bytes_of(data()), "1.6.0"));
}

// The table shows that padding is required, that "Z" fails on its length while "Zm9" fails on
// padding, and that newline and '-' are refused. Unused low bits in the last symbol must be zero:
// "Zg==" decodes to "f" but "Zh==" fails. Each symbol is reported by its decimal code and offset,
// so '!' is 33 at offset 4.
TEST(Base64Test, ReadsStandardBase64WithItsOwnReasons) {
  struct Case {
    const char* text;
    const char* value;  // null: fails with `message`
    const char* message;
  } cases[] = {
      {"", "", nullptr},
      {"Zm9v", "foo", nullptr},
      {"Zm8=", "fo", nullptr},
      {"Zg==", "f", nullptr},
      {"Zm9", nullptr, "Invalid padding"},
      {"Zg=", nullptr, "Invalid padding"},
      {"Zg===", nullptr, "Invalid padding"},
      {"Z", nullptr, "Invalid input length."},
      {"Zm9v!", nullptr, "Invalid symbol 33, offset 4."},
      {"Zm=v", nullptr, "Invalid symbol 118, offset 3."},
      {"Zm9v\n", nullptr, "Invalid symbol 10, offset 4."},
      {"Zh==", nullptr, "Invalid last symbol 104, offset 1."},
      {"Zm9-", nullptr, "Invalid symbol 45, offset 3."},
  };
  for (const auto& c : cases) {
    auto result = decode_base64(c.text);
    if (c.value) {
      ASSERT_TRUE(result) << c.text;
      EXPECT_EQ(std::string(result->begin(), result->end()), c.value);
    } else {
      ASSERT_FALSE(result) << c.text;
      EXPECT_EQ(result.error(), c.message) << c.text;
    }
  }
}

}  // namespace
}  // namespace quill::test
