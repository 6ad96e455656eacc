// Minisign public-key and signature files, and the check of a signature over update bytes.
// The file readers are written by hand (a few dozen lines over libsodium's Ed25519 and BLAKE2b):
// no Debian package offers minisign's format as a library, and the texts of each failure are
// fixed for the page.
#pragma once

#include <sodium.h>

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "update/error.hpp"

namespace mirel::update::minisign {

inline constexpr std::size_t kKeyIdBytes = 8;
inline constexpr std::size_t kPublicKeyBytes = 32;
inline constexpr std::size_t kSignatureBytes = 64;
inline constexpr std::size_t kHashBytes = 64;  // BLAKE2b-512
inline constexpr std::size_t kPublicKeyFileBytes = 2 + kKeyIdBytes + kPublicKeyBytes;  // 42
inline constexpr std::size_t kSignatureLineBytes = 2 + kKeyIdBytes + kSignatureBytes;  // 74
inline constexpr std::string_view kTrustedCommentPrefix = "trusted comment: ";

using KeyId = std::array<std::uint8_t, kKeyIdBytes>;
using Hash = std::array<std::uint8_t, kHashBytes>;

struct PublicKey {
  std::array<std::uint8_t, 2> algorithm{};
  KeyId key_id{};
  std::array<std::uint8_t, kPublicKeyBytes> key{};
};

struct Signature {
  std::string untrusted_comment;
  std::array<std::uint8_t, 2> algorithm{};
  KeyId key_id{};
  std::array<std::uint8_t, kSignatureBytes> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, kSignatureBytes> global_signature{};

  bool prehashed() const { return algorithm[1] == 'D'; }  // "ED": over the BLAKE2b-512 hash
};

// The file readers, over the decoded file text. Failures are SignatureCheck errors.
UpdateResult<PublicKey> read_public_key_file(std::string_view file);
UpdateResult<Signature> read_signature_file(std::string_view file);

// The texts as configured and as served: base64 of the whole file. Failures are SignatureBase64,
// SignatureText (not UTF-8) or the file reader's.
UpdateResult<PublicKey> decode_public_key(std::string_view text);
UpdateResult<Signature> decode_signature(std::string_view text);

// BLAKE2b-512 without a key, fed piece by piece as the bytes arrive.
class Blake2b512 {
 public:
  // sodium_init first: it picks the fastest BLAKE2b code for this processor.
  Blake2b512() {
    [[maybe_unused]] const int ready = sodium_init();
    crypto_generichash_init(&state_, nullptr, 0, kHashBytes);
  }
  void update(std::span<const unsigned char> bytes) {
    crypto_generichash_update(&state_, bytes.data(), bytes.size());
  }
  Hash finish() {
    Hash out{};
    crypto_generichash_final(&state_, out.data(), out.size());
    return out;
  }

 private:
  crypto_generichash_state state_;
};

// Checks `data` against the signature text and the public-key text: key text, key file,
// signature text, signature file, key id (before any cryptography), then the signature and the
// trusted comment's global signature. `data_hash`, when given, must be the BLAKE2b-512 of
// `data`; a pre-hashed signature then costs no second pass over the bytes. Any thread.
UpdateResult<void> verify(std::span<const unsigned char> data, std::string_view signature_text,
                          std::string_view public_key_text, const Hash* data_hash = nullptr);

}  // namespace mirel::update::minisign
