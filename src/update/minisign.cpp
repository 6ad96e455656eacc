/*
 * Reads minisign public keys and signatures and verifies data against them with libsodium. Both
 * texts arrive as base64 of a whole minisign file, so decode_text() unwraps them before the file
 * readers split the lines and decode the inner base64. verify() then makes two checks with the
 * same key: the signature over the data or its hash, and the global signature over that signature
 * plus the trusted comment. Both must pass.
 */
#include "update/minisign.hpp"

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "base/base64.hpp"
#include "base/utf8.hpp"

namespace mirel::update::minisign {
namespace {

// Lines split at LF, a CR just before the LF dropped; no empty last line after a final LF.
class Lines {
 public:
  // The returned lines are views, so the text must outlive them.
  explicit Lines(std::string_view text) : rest_(text) {}
  std::optional<std::string_view> next() {
    // An empty line in the middle comes back as an empty view; nullopt means only that the text is
    // used up.
    if (rest_.empty()) return std::nullopt;
    auto lf = rest_.find('\n');
    std::string_view line = rest_.substr(0, lf);
    rest_ = lf == std::string_view::npos ? std::string_view() : rest_.substr(lf + 1);
    // "a\r\nb\r" gives "a" and then "b\r", because the last CR has no LF after it.
    if (lf != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    return line;
  }

 private:
  std::string_view rest_;
};

// One base64 line of the file, of exactly `size` bytes.
std::optional<std::string> binary_line(std::optional<std::string_view> line, std::size_t size) {
  if (!line) return std::nullopt;
  auto bytes = base64::decode(*line);
  // The exact size keeps the fixed offsets and copies in the file readers within bounds.
  if (!bytes || bytes->size() != size) return std::nullopt;
  return std::move(*bytes);
}

// `from` must hold at least N bytes; the length is not checked here.
template <std::size_t N>
void copy_out(std::array<std::uint8_t, N>& out, std::string_view from) {
  std::memcpy(out.data(), from.data(), N);
}

bool valid_utf8(std::string_view s) {
  while (!s.empty()) {
    std::size_t length = 0;
    if (!utf8_sequence(s, length)) return false;
    s.remove_prefix(length);
  }
  return true;
}

UpdateResult<std::string> decode_text(std::string_view text) {
  auto decoded = base64::decode(text);
  if (!decoded) return fail_with(errors::signature_base64(decoded.error().message));
  // The error carries the text as received, not the decoded bytes, which are not valid UTF-8.
  if (!valid_utf8(*decoded)) return fail_with(errors::signature_text(text));
  return std::move(*decoded);
}

}  // namespace

UpdateResult<PublicKey> read_public_key_file(std::string_view file) {
  Lines lines(file);
  if (!lines.next()) return fail_with(errors::invalid_encoding());  // comment
  auto bin = binary_line(lines.next(), kPublicKeyFileBytes);
  if (!bin) return fail_with(errors::invalid_encoding());
  std::string_view b = *bin;
  // The algorithm is two bytes, "Ed" or "ED"; the key id and then the key follow it.
  if (b[0] != 'E' || (b[1] != 'd' && b[1] != 'D')) {
    return fail_with(errors::unsupported_algorithm());
  }
  PublicKey key;
  copy_out(key.algorithm, b.substr(0, 2));
  copy_out(key.key_id, b.substr(2, kKeyIdBytes));
  copy_out(key.key, b.substr(2 + kKeyIdBytes));
  return key;
}

UpdateResult<Signature> read_signature_file(std::string_view file) {
  Lines lines(file);
  Signature sig;
  auto comment = lines.next();
  if (!comment) return fail_with(errors::invalid_encoding());
  auto first = binary_line(lines.next(), kSignatureLineBytes);
  if (!first) return fail_with(errors::invalid_encoding());
  auto trusted = lines.next();
  if (!trusted || !trusted->starts_with(kTrustedCommentPrefix)) {
    return fail_with(errors::invalid_encoding());
  }
  auto global = binary_line(lines.next(), kSignatureBytes);
  if (!global) return fail_with(errors::invalid_encoding());
  // Looked at only after all four lines have parsed, so a malformed file reports
  // invalid_encoding() even if its algorithm is unsupported too.
  std::string_view b = *first;
  if (b[0] != 'E' || (b[1] != 'd' && b[1] != 'D')) {
    return fail_with(errors::unsupported_algorithm());
  }
  sig.untrusted_comment = std::string(*comment);
  copy_out(sig.algorithm, b.substr(0, 2));
  copy_out(sig.key_id, b.substr(2, kKeyIdBytes));
  copy_out(sig.signature, b.substr(2 + kKeyIdBytes));
  // The prefix is cut off because the global signature covers only the comment text after it.
  sig.trusted_comment = std::string(trusted->substr(kTrustedCommentPrefix.size()));
  copy_out(sig.global_signature, *global);
  return sig;
}

UpdateResult<PublicKey> decode_public_key(std::string_view text) {
  auto file = decode_text(text);
  if (!file) return std::unexpected(file.error());
  return read_public_key_file(*file);
}

UpdateResult<Signature> decode_signature(std::string_view text) {
  auto file = decode_text(text);
  if (!file) return std::unexpected(file.error());
  return read_signature_file(*file);
}

UpdateResult<void> verify(std::span<const unsigned char> data, std::string_view signature_text,
                          std::string_view public_key_text, const Hash* data_hash) {
  // sodium_init() returns 1 when the library is already initialised, so only a negative value is a
  // failure.
  if (sodium_init() < 0) return fail_with(errors::verification_failed());
  auto key = decode_public_key(public_key_text);
  if (!key) return std::unexpected(key.error());
  auto sig = decode_signature(signature_text);
  if (!sig) return std::unexpected(sig.error());
  // Compared first so that a signature made with another key gets its own error instead of a
  // general verification failure.
  if (sig->key_id != key->key_id) return fail_with(errors::key_id_mismatch());

  int verified = -1;
  if (sig->prehashed()) {
    Hash hash{};
    // The caller must pass the BLAKE2b-512 hash of this same `data`; it is used without being
    // compared with it.
    if (data_hash) {
      hash = *data_hash;
    } else {
      Blake2b512 h;
      h.update(data);
      hash = h.finish();
    }
    verified = crypto_sign_verify_detached(sig->signature.data(), hash.data(), hash.size(),
                                           key->key.data());
  } else {
    // This form signs the data itself, so `data_hash` plays no part.
    verified = crypto_sign_verify_detached(sig->signature.data(), data.data(), data.size(),
                                           key->key.data());
  }
  if (verified != 0) return fail_with(errors::verification_failed());

  // The signed message is the raw signature followed directly by the comment: 64 signature bytes
  // and a 10-byte comment make 74 bytes. Without this check a changed trusted comment would go
  // unnoticed.
  std::vector<unsigned char> global;
  global.reserve(kSignatureBytes + sig->trusted_comment.size());
  global.insert(global.end(), sig->signature.begin(), sig->signature.end());
  global.insert(global.end(), sig->trusted_comment.begin(), sig->trusted_comment.end());
  if (crypto_sign_verify_detached(sig->global_signature.data(), global.data(), global.size(),
                                  key->key.data()) != 0) {
    return fail_with(errors::verification_failed());
  }
  return {};
}

}  // namespace mirel::update::minisign
