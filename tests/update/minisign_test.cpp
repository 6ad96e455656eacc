// Signature checks against files made by the reference minisign tool: its pre-hashed and legacy
// signatures verify, and every kind of damage fails with its fixed text.
#include "update/minisign.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "base/base64.hpp"
#include "https_fixture.hpp"

namespace mirel::update {
namespace {

using test_support::make_temp_dir;
using test_support::run_or_throw;

// Binary mode keeps the bytes as they are. A file that cannot be opened yields an empty string,
// not an error.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A view, not a copy: the string must outlive it. In bytes(data()) the temporary lives to the end
// of the full expression, which covers the call to verify.
std::span<const unsigned char> bytes(const std::string& s) {
  return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

// A final line end adds no empty element, so a signature file of four lines gives four strings. A
// carriage return would stay at the end of its line.
std::vector<std::string> split_lines(const std::string& file) {
  std::vector<std::string> lines;
  std::stringstream in(file);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Ends the last line too, so for text that closes with a line end this undoes split_lines exactly.
std::string join_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

// The tool runs once for the whole suite, and the tests only read the files it made. A test that
// needs a damaged one changes a copy in memory, which keeps the tests independent of each other.
class Minisign : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new std::filesystem::path(make_temp_dir("mirel-minisign"));
    const std::string d = dir_->string();
    std::string data;
    // A fixed pattern, so that every run signs the same 100000 bytes; i = 7 gives 217 + 1 = 218,
    // for example.
    for (int i = 0; i < 100000; ++i) data.push_back(static_cast<char>(i * 31 + i / 7));
    // The temporary stream is closed at the end of this statement, so the archive is complete on
    // disk before the tool signs it.
    std::ofstream(*dir_ / "archive.tar.gz", std::ios::binary) << data;
    const std::string key = std::string(MIREL_TEST_KEYS_DIR) + "/dev.key";
    // With no input to read, a prompt from the tool cannot hold up the test run.
    const std::string quiet = " </dev/null >/dev/null 2>&1";
    // Signs in the tool's default pre-hashed mode. The text after -t becomes the trusted comment,
    // which a later test reads back.
    run_or_throw("minisign -S -s " + key + " -m " + d + "/archive.tar.gz -x " + d +
                 "/hashed.sig -t 'release 0.2.0'" + quiet);
    // -l asks for the legacy mode, where the signature covers the data itself and not its hash.
    run_or_throw("minisign -S -l -s " + key + " -m " + d + "/archive.tar.gz -x " + d +
                 "/legacy.sig" + quiet);
    // Makes a second key pair without a password; its signature is well formed but carries a key
    // id other than the development key's.
    run_or_throw("minisign -G -W -p " + d + "/other.pub -s " + d + "/other.key" + quiet);
    run_or_throw("minisign -S -s " + d + "/other.key -m " + d + "/archive.tar.gz -x " + d +
                 "/other.sig" + quiet);
  }
  static void TearDownTestSuite() {
    std::filesystem::remove_all(*dir_);
    delete dir_;
  }

  static std::string file(const char* name) { return read_file(*dir_ / name); }
  static std::string data() { return file("archive.tar.gz"); }
  // Encodes the whole signature file, the form verify takes. The signature lines inside are base64
  // already, so there are two layers to undo.
  static std::string sig(const char* name) { return base64::encode(file(name)); }
  static std::string pubkey() {
    return base64::encode(read_file(std::string(MIREL_TEST_KEYS_DIR) + "/dev.pub"));
  }

  static std::filesystem::path* dir_;
};
std::filesystem::path* Minisign::dir_ = nullptr;

TEST_F(Minisign, ReferenceSignaturesVerify) {
  for (const char* name : {"hashed.sig", "legacy.sig"}) {
    SCOPED_TRACE(name);
    auto result = minisign::verify(bytes(data()), sig(name), pubkey());
    EXPECT_TRUE(result) << result.error().message;
  }
  auto parsed = minisign::decode_signature(sig("hashed.sig"));
  ASSERT_TRUE(parsed);
  EXPECT_TRUE(parsed->prehashed());
  EXPECT_EQ(parsed->trusted_comment, "release 0.2.0");
  EXPECT_FALSE(minisign::decode_signature(sig("legacy.sig"))->prehashed());
  // The build's development key is the same key.
  EXPECT_EQ(pubkey(), MIREL_DEV_PUBKEY);
}

TEST_F(Minisign, AHashComputedWhileTheBytesArriveIsUsed) {
  minisign::Blake2b512 streamed;
  const std::string d = data();
  // Pieces of 7777 bytes are no multiple of BLAKE2b's 128-byte block (60 * 128 + 97), so blocks
  // straddle the updates. The thirteenth and last piece holds 100000 - 12 * 7777 = 6676 bytes,
  // hence the min.
  for (std::size_t at = 0; at < d.size(); at += 7777) {
    streamed.update(bytes(d).subspan(at, std::min<std::size_t>(7777, d.size() - at)));
  }
  auto hash = streamed.finish();
  EXPECT_TRUE(minisign::verify(bytes(d), sig("hashed.sig"), pubkey(), &hash));
  // The data is unchanged, so a failure after flipping one bit of the hash proves that verify used
  // the hash it was given and did not compute its own.
  hash[0] ^= 1;
  EXPECT_EQ(minisign::verify(bytes(d), sig("hashed.sig"), pubkey(), &hash).error().message,
            "The signature verification failed");
}

TEST_F(Minisign, DamageFailsWithItsText) {
  std::string tampered = data();
  tampered[tampered.size() / 2] ^= 0x01;
  auto lines = split_lines(file("hashed.sig"));
  auto comment_changed = lines;
  // Index 2 is the trusted comment. The data signature does not cover it; the global signature on
  // the line after it does.
  comment_changed[2] = "trusted comment: release 9.9.9";
  auto other_pub = base64::encode(file("other.pub"));

  struct Case {
    const char* name;
    std::string data, signature, key;
    const char* message;
  } cases[] = {
      {"tampered data, pre-hashed", tampered, sig("hashed.sig"), pubkey(),
       "The signature verification failed"},
      {"tampered data, legacy", tampered, sig("legacy.sig"), pubkey(),
       "The signature verification failed"},
      {"empty data", "", sig("hashed.sig"), pubkey(), "The signature verification failed"},
      {"changed trusted comment", data(), base64::encode(join_lines(comment_changed)), pubkey(),
       "The signature verification failed"},
      {"another key's signature", data(), sig("other.sig"), pubkey(),
       "The signature was created with a different key than the one provided"},
      {"another public key", data(), sig("hashed.sig"), other_pub,
       "The signature was created with a different key than the one provided"},
  };
  // A wrong key and a wrong signature share one error kind, so only the message tells them apart.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = minisign::verify(bytes(c.data), c.signature, c.key);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, UpdateErrorKind::SignatureCheck);
    EXPECT_EQ(result.error().message, c.message);
  }
}

TEST_F(Minisign, TextsThatAreNotBase64OrNotUtf8) {
  // The bytes 0xff and 0xfe never occur in UTF-8. The text is valid base64 all the same, so it
  // gets past the decoding and fails on the step after it.
  const std::string not_utf8 = base64::encode("untrusted comment: \xff\xfe\n");
  // Offsets count from zero: in "not base64!" the blank, symbol 32, is at 3, and an appended
  // newline, symbol 10, sits at the old length. "abc" has only legal symbols but is not a multiple
  // of four long. A faulty key gets the same kinds and the same wording as a faulty signature.
  struct Case {
    const char* name;
    std::string signature, key;
    UpdateErrorKind kind;
    std::string message;
  } cases[] = {
      {"signature not base64", "not base64!", pubkey(), UpdateErrorKind::SignatureBase64,
       "Invalid symbol 32, offset 3."},
      {"signature with a newline", sig("hashed.sig") + "\n", pubkey(),
       UpdateErrorKind::SignatureBase64,
       "Invalid symbol 10, offset " + std::to_string(sig("hashed.sig").size()) + "."},
      {"signature not UTF-8", not_utf8, pubkey(), UpdateErrorKind::SignatureText,
       "The signature " + not_utf8 +
           " could not be decoded, please check if it is a valid base64 string. The signature "
           "must be the contents of the `.sig` file generated by the Bridge bundler, as a "
           "string."},
      {"key not base64", sig("hashed.sig"), "abc", UpdateErrorKind::SignatureBase64,
       "Invalid padding"},
      {"key not UTF-8", sig("hashed.sig"), not_utf8, UpdateErrorKind::SignatureText,
       "The signature " + not_utf8 +
           " could not be decoded, please check if it is a valid base64 string. The signature "
           "must be the contents of the `.sig` file generated by the Bridge bundler, as a "
           "string."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = minisign::verify(bytes(data()), c.signature, c.key);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, c.kind);
    EXPECT_EQ(result.error().message, c.message);
  }
}

TEST_F(Minisign, MalformedFiles) {
  // Line by line: untrusted comment, signature, trusted comment, global signature. The key file
  // has two lines, a comment and the key.
  const auto sig_lines = split_lines(file("hashed.sig"));
  const auto key_lines = split_lines(read_file(std::string(MIREL_TEST_KEYS_DIR) + "/dev.pub"));
  // Takes the lines by value, so each case starts from the intact file.
  auto with = [](std::vector<std::string> lines, std::size_t index, std::string value) {
    lines[index] = std::move(value);
    return join_lines(lines);
  };
  auto first_n = [](const std::vector<std::string>& lines, std::size_t n) {
    return join_lines(std::vector<std::string>(lines.begin(), lines.begin() + n));
  };
  // The first two bytes of the decoded line name the algorithm; changing the second leaves the
  // length and the key id intact, so only the algorithm can be at fault.
  auto realgo = [](const std::string& line, char second) {
    auto raw = *base64::decode(line);
    raw[1] = second;
    return base64::encode(raw);
  };
  const std::string bad = "Invalid encoding in minisign data";
  const std::string unsupported =
      "This signature algorithm is not supported by this implementation";
  // The lengths just miss: 96 base64 characters decode to 72 bytes where a signature line holds 2
  // + 8 + 64 = 74, the global signature gets 65 bytes instead of 64, and the key gets 43 instead
  // of 2 + 8 + 32 = 42.
  struct Case {
    const char* name;
    std::string signature_file, key_file, message;
  } cases[] = {
      {"empty signature", "", join_lines(key_lines), bad},
      {"signature of one line", first_n(sig_lines, 1), join_lines(key_lines), bad},
      {"signature of three lines", first_n(sig_lines, 3), join_lines(key_lines), bad},
      {"signature line too short", with(sig_lines, 1, sig_lines[1].substr(0, 96)),
       join_lines(key_lines), bad},
      {"no trusted comment prefix", with(sig_lines, 2, "trusted: x"), join_lines(key_lines), bad},
      {"global signature too long", with(sig_lines, 3, base64::encode(std::string(65, 'x'))),
       join_lines(key_lines), bad},
      {"signature algorithm Ex", with(sig_lines, 1, realgo(sig_lines[1], 'x')),
       join_lines(key_lines), unsupported},
      {"key of one line", join_lines(sig_lines), first_n(key_lines, 1), bad},
      {"key line too long", join_lines(sig_lines),
       with(key_lines, 1, base64::encode(std::string(43, 'E'))), bad},
      {"key algorithm Ex", join_lines(sig_lines), with(key_lines, 1, realgo(key_lines[1], 'x')),
       unsupported},
      {"key base64 with a blank", join_lines(sig_lines), with(key_lines, 1, key_lines[1] + " "),
       bad},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = minisign::verify(bytes(data()), base64::encode(c.signature_file),
                                   base64::encode(c.key_file));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, c.message);
  }
  // CRLF line ends and a missing final line end are read as the tool writes them.
  std::string crlf;
  for (const auto& l : sig_lines) crlf += l + "\r\n";
  EXPECT_TRUE(minisign::verify(bytes(data()), base64::encode(crlf), pubkey()));
  std::string unterminated = join_lines(sig_lines);
  unterminated.pop_back();
  EXPECT_TRUE(minisign::verify(bytes(data()), base64::encode(unterminated), pubkey()));
}

// The key id is compared before any cryptography: a signature from another key is named as
// such even when its signature bytes are garbage.
TEST_F(Minisign, KeyIdComesBeforeCryptography) {
  auto lines = split_lines(file("other.sig"));
  auto raw = *base64::decode(lines[1]);
  // Bytes 0 and 1 are the algorithm and 2 to 9 the key id, so starting at 10 wipes just the 64
  // signature bytes.
  for (std::size_t i = 10; i < raw.size(); ++i) raw[i] = 0;
  lines[1] = base64::encode(raw);
  auto result = minisign::verify(bytes(data()), base64::encode(join_lines(lines)), pubkey());
  EXPECT_EQ(result.error().message,
            "The signature was created with a different key than the one provided");
}

}  // namespace
}  // namespace mirel::update
