// The release tool's formats, checked against the shell's own readers: key files, signatures,
// manifests and archives.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "base/base64.hpp"
#include "bundle.hpp"
#include "fs_fixture.hpp"
#include "keys.hpp"
#include "manifest_edit.hpp"
#include "sign.hpp"
#include "update/archive.hpp"
#include "update/manifest.hpp"
#include "update/minisign.hpp"

namespace mirel::release {
namespace {

using update::testing::read_file;
using update::testing::snapshot;
using update::testing::TempDir;
using update::testing::write_file;
namespace ms = update::minisign;

// Gives the digest that gets signed, and also serves as the reference value for hash_file.
ms::Hash hash_of(std::string_view data) {
  ms::Blake2b512 h;
  h.update({reinterpret_cast<const unsigned char*>(data.data()), data.size()});
  return h.finish();
}

// A signature text (base64 of the .sig file) by `keys` over `data`.
std::string signature_over(const KeyPair& keys, std::string_view data,
                           std::string_view trusted = "timestamp:1\tfile:a.tar.gz\thashed") {
  return base64::encode(signature_file_text(keys, hash_of(data), trusted, "test"));
}

TEST(ReleaseKeys, SecretKeyRoundTripsWithAndWithoutPassword) {
  const KeyPair keys = KeyPair::generate();
  for (const std::optional<std::string>& password :
       {std::optional<std::string>("correct horse"), std::optional<std::string>()}) {
    SCOPED_TRACE(password ? "encrypted" : "not encrypted");
    auto text = secret_key_file_text(keys, password, interactive_kdf_cost());
    ASSERT_TRUE(text);
    // Reading needs no password. It checks the structure and tells whether the key is encrypted;
    // the password comes in only when the key is opened.
    auto file = read_secret_key_file(*text);
    ASSERT_TRUE(file) << file.error().message;
    EXPECT_EQ(file->encrypted(), password.has_value());
    // For a key that is not encrypted, the empty string stands in for the missing password.
    auto opened = open_secret_key(*file, password.value_or(""));
    ASSERT_TRUE(opened) << opened.error().message;
    EXPECT_EQ(opened->key_id, keys.key_id);
    EXPECT_EQ(opened->secret_key, keys.secret_key);
    EXPECT_EQ(opened->public_key, keys.public_key);
    if (password) {
      // One letter short of the right password. The check is skipped for the unencrypted key,
      // which has no password to get wrong.
      auto wrong = open_secret_key(*file, "correct hors");
      ASSERT_FALSE(wrong);
      EXPECT_EQ(wrong.error().message, "wrong password for this secret key");
    }
  }
}

// The development key was made by the minisign tool (-W): reading it proves the layout.
TEST(ReleaseKeys, ReadsTheSecretKeyFileMinisignMade) {
  auto file = read_secret_key_file(read_file(MIREL_TEST_KEYS_DIR "/dev.key"));
  ASSERT_TRUE(file) << file.error().message;
  EXPECT_FALSE(file->encrypted());
  auto keys = open_secret_key(*file, "");
  ASSERT_TRUE(keys) << keys.error().message;
  // Compares the whole text, so the comment line must match what minisign wrote as well as the
  // key.
  EXPECT_EQ(public_key_file_text(*keys), read_file(MIREL_TEST_KEYS_DIR "/dev.pub"));
  EXPECT_EQ(public_key_setting(*keys), MIREL_DEV_PUBKEY);
  // And what it signs, the shell accepts under the configured development key.
  const std::string data = "an archive";
  EXPECT_TRUE(ms::verify({reinterpret_cast<const unsigned char*>(data.data()), data.size()},
                         signature_over(*keys, data), MIREL_DEV_PUBKEY));
}

TEST(ReleaseKeys, DamagedSecretKeyFilesAreRefusedWithTheirReason) {
  const KeyPair keys = KeyPair::generate();
  const std::string good = *secret_key_file_text(keys, std::nullopt, interactive_kdf_cost());
  // The file is a comment line and a base64 line, each ending in a newline. For "c\nAB\n" the
  // first newline is at 1 and the size is 5, so this takes 5 - 1 - 2 = 2 characters from position
  // 2: "AB".
  const std::string line = good.substr(good.find('\n') + 1, good.size() - good.find('\n') - 2);
  std::string bin = *base64::decode(line);
  // Overwrites as many bytes as it is given, in a copy of the key. The length stays at 158, so a
  // case fails for the changed field and not for its size.
  auto with = [&](std::size_t at, std::string bytes) {
    std::string b = bin;
    b.replace(at, bytes.size(), bytes);
    return "untrusted comment: x\n" + base64::encode(b) + "\n";
  };
  std::string huge = bin;
  // The key was written without a password, so its key derivation field must first name scrypt
  // before the work factors count.
  huge.replace(2, 2, "Sc");
  // The field is little-endian, so 0x40 in the last of eight bytes is 0x40 * 2^56 = 2^62. The
  // explicit length 8 is needed because a plain C string would end at the first zero byte.
  huge.replace(46, 8, std::string("\0\0\0\0\0\0\0\x40", 8));  // memlimit 2^62
  const std::string huge_memlimit = "untrusted comment: x\n" + base64::encode(huge) + "\n";
  struct Case {
    const char* name;
    std::string text;
    std::string message_start;
  } cases[] = {
      {"no comment line", base64::encode(bin) + "\n", "not a minisign secret key file (its first"},
      {"no key line", "untrusted comment: x\n", "not a minisign secret key file (no key line)"},
      {"not base64", "untrusted comment: x\n@@@@\n", "not a minisign secret key file: Invalid"},
      {"short", "untrusted comment: x\n" + base64::encode(bin.substr(0, 100)) + "\n",
       "not a minisign secret key file: the key line holds 100 bytes, not 158"},
      {"other algorithm", with(0, "EC"), "the secret key is not an Ed25519 minisign key"},
      {"unknown kdf", with(2, "Ar"), "the secret key is encrypted with an unknown key derivation"},
      {"other checksum", with(4, "B3"), "the secret key's checksum algorithm is not BLAKE2b"},
      {"huge work factors", huge_memlimit, "the secret key asks for scrypt work factors beyond"},
  };
  // All of these are refused while reading, before a password or any key derivation comes into
  // play.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto file = read_secret_key_file(c.text);
    ASSERT_FALSE(file);
    EXPECT_TRUE(file.error().message.starts_with(c.message_start)) << file.error().message;
  }
  // A key written without a checksum (as the development key) must still be consistent: its
  // public half is the one its seed gives.
  {
    std::string b = bin;
    // The checksum is the last 32 of the 158 bytes, and all zeros there stand for a key written
    // without one.
    b.replace(b.size() - 32, 32, std::string(32, '\0'));
    auto unchecked = read_secret_key_file("untrusted comment: x\n" + base64::encode(b) + "\n");
    ASSERT_TRUE(unchecked);
    EXPECT_TRUE(open_secret_key(*unchecked, ""));
    // The seed takes bytes 62 to 93 and the public half follows it. Flipping a bit of the seed
    // leaves the stored public half unchanged, so the two no longer agree.
    b[70] = static_cast<char>(b[70] ^ 1);  // a seed byte
    auto broken = read_secret_key_file("untrusted comment: x\n" + base64::encode(b) + "\n");
    // Reading still succeeds, since the structure is intact; the mismatch comes out only on
    // opening.
    ASSERT_TRUE(broken);
    auto opened = open_secret_key(*broken, "");
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().message,
              "the secret key file is damaged (its public half does not match its seed)");
  }
  // A flipped secret byte in a key without password: the checksum tells.
  auto damaged = read_secret_key_file(with(60, std::string(1, static_cast<char>(bin[60] ^ 1))));
  // Here too the damage passes reading and is found on opening, this time by the checksum, which
  // is still present in this key.
  ASSERT_TRUE(damaged);
  auto opened = open_secret_key(*damaged, "");
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().message, "the secret key file is damaged (its checksum does not match)");
}

TEST(ReleaseSign, TheShellAcceptsTheSignatureAndRefusesOtherBytesOrKeys) {
  const KeyPair keys = KeyPair::generate();
  const std::string pub = public_key_setting(keys);
  const std::string data(100000, 'x');
  const std::string sig = signature_over(keys, data);
  // Returns a view without copying. The temporary made by data + "y" below lives until the end of
  // its full expression, so it is still there while verify runs.
  auto bytes = [](std::string_view s) {
    return std::span<const unsigned char>(reinterpret_cast<const unsigned char*>(s.data()),
                                          s.size());
  };
  auto parsed = ms::decode_signature(sig);
  ASSERT_TRUE(parsed);
  // Prehashed means the signature is over the BLAKE2b digest, as signature_over makes it.
  EXPECT_TRUE(parsed->prehashed());
  EXPECT_TRUE(ms::verify(bytes(data), sig, pub));
  EXPECT_EQ(ms::verify(bytes(data + "y"), sig, pub).error().message,
            "The signature verification failed");
  // A different key gets its own message, distinct from the one for changed bytes.
  EXPECT_EQ(ms::verify(bytes(data), sig, public_key_setting(KeyPair::generate())).error().message,
            "The signature was created with a different key than the one provided");

  EXPECT_TRUE(check_comment("trusted", "timestamp:1\tfile:x"));
  // The signature file is read line by line, so a line break inside a comment would shift the
  // lines after it.
  EXPECT_FALSE(check_comment("trusted", "two\nlines"));
  EXPECT_FALSE(check_comment("trusted", "cr\rhere"));
  EXPECT_EQ(default_trusted_comment(1700000000, "m.tar.gz"),
            "timestamp:1700000000\tfile:m.tar.gz\thashed");
}

TEST(ReleaseSign, HashFileMatchesTheShellsHashAndReportsMissingFiles) {
  TempDir dir;
  // 3 << 20 is 3145728 bytes, or 3 MiB. The digest of a file read in pieces must equal that of the
  // same bytes hashed in a single update.
  const std::string data(3 << 20, 'q');  // more than one read block
  write_file(dir.path() / "a", data);
  auto hash = hash_file(dir.path() / "a");
  ASSERT_TRUE(hash);
  EXPECT_EQ(*hash, hash_of(data));
  auto missing = hash_file(dir.path() / "nope");
  ASSERT_FALSE(missing);
  // The message is the path followed by the system's text for ENOENT.
  EXPECT_EQ(missing.error().message,
            (dir.path() / "nope").string() + ": No such file or directory");
}

}  // namespace
}  // namespace mirel::release
