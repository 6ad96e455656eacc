// The maker's signing keys in minisign's file formats: the public key file (the shell's reader is
// update/minisign) and the secret key file, whose 104 secret bytes are XORed with an scrypt
// stream of the password (libsodium's crypto_pwhash_scryptsalsa208sha256, with the work factors
// stored in the file) and checked with a BLAKE2b-256 checksum. Written by hand over libsodium for
// the same reason as the shell's reader: no Debian package offers the format as a library.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "update/minisign.hpp"

namespace mirel::release {

inline constexpr std::size_t kSecretKeyBytes = 64;  // libsodium's Ed25519 form: seed, then public
inline constexpr std::size_t kSaltBytes = 32;
inline constexpr std::size_t kChecksumBytes = 32;
// algorithm, kdf algorithm, checksum algorithm, salt, opslimit, memlimit, then the encrypted
// key id, secret key and checksum.
inline constexpr std::size_t kSecretKeyFileBytes = 2 + 2 + 2 + kSaltBytes + 8 + 8 +
                                                   update::minisign::kKeyIdBytes + kSecretKeyBytes +
                                                   kChecksumBytes;  // 158
inline constexpr std::string_view kSecretKeyComment = "minisign encrypted secret key";

// scrypt work factors. minisign's defaults are libsodium's "sensitive" ones (1 GiB of memory).
struct KdfCost {
  std::uint64_t opslimit;
  std::uint64_t memlimit;
};
KdfCost sensitive_kdf_cost();
KdfCost interactive_kdf_cost();  // tests only (MIREL_TEST_KDF=interactive with MIREL_TEST_HOOKS)

// A key pair in memory; the secret half is wiped when the object goes.
class KeyPair {
 public:
  KeyPair() = default;
  ~KeyPair();
  KeyPair(const KeyPair&);
  KeyPair& operator=(const KeyPair&);

  static KeyPair generate();

  update::minisign::KeyId key_id{};
  std::array<std::uint8_t, update::minisign::kPublicKeyBytes> public_key{};
  std::array<std::uint8_t, kSecretKeyBytes> secret_key{};
};

// The secret key file as read, before the password is applied.
struct SecretKeyFile {
  std::array<std::uint8_t, 2> kdf_algorithm{};  // "Sc", or two zero bytes: not encrypted
  std::array<std::uint8_t, kSaltBytes> salt{};
  KdfCost cost{};
  std::array<std::uint8_t, update::minisign::kKeyIdBytes + kSecretKeyBytes + kChecksumBytes>
      sealed{};  // key id, secret key, checksum; XORed with the scrypt stream when encrypted

  ~SecretKeyFile();
  bool encrypted() const { return kdf_algorithm[0] != 0 || kdf_algorithm[1] != 0; }
};

// Reads the text of a secret key file: comment line, then one base64 line of 158 bytes.
// Refuses an algorithm other than Ed25519 + BLAKE2b, a kdf other than scrypt or none, and work
// factors beyond what any machine here could spend on one key. Any thread.
Result<SecretKeyFile> read_secret_key_file(std::string_view text);

// Applies the password (ignored when the file is not encrypted) and checks the checksum: a
// wrong password gives "wrong password for this secret key". Slow by design (scrypt).
Result<KeyPair> open_secret_key(const SecretKeyFile& file, std::string_view password);

// The file texts. A password (non-empty) encrypts the secret key with the given work factors;
// nullopt writes it unencrypted, as minisign -W does.
Result<std::string> secret_key_file_text(const KeyPair& keys,
                                         const std::optional<std::string>& password,
                                         const KdfCost& cost);
std::string public_key_file_text(const KeyPair& keys);
// What MIREL_UPDATE_PUBKEY and the shell's "pubkey" setting hold: base64 of the public key file.
std::string public_key_setting(const KeyPair& keys);

// The key id as minisign prints it: 16 upper-case hex digits of the id read little-endian.
std::string key_id_hex(const update::minisign::KeyId& id);

}  // namespace mirel::release
