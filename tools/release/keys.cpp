/*
 * Creates, reads, opens and writes Ed25519 signing keys as minisign text files. Reading happens in
 * two steps: the text is first parsed into a SecretKeyFile without any password, then
 * open_secret_key() removes the scrypt layer and checks the result before handing out a KeyPair.
 * Writing runs the same layout and the same XOR in the other direction, so the field order in the
 * reader and the writer must change together. Buffers that held key material are wiped with
 * sodium_memzero(), on the error paths too.
 */
#include "keys.hpp"

#include <fmt/format.h>
#include <sodium.h>

#include <cstring>
#include <span>
#include <vector>

#include "base/base64.hpp"

namespace mirel::release {
namespace {

namespace ms = update::minisign;

// These two bytes open both the public and the secret key file, and are also hashed into the
// checksum.
constexpr std::uint8_t kSignatureAlgorithm[2] = {'E', 'd'};
constexpr std::uint8_t kScrypt[2] = {'S', 'c'};
constexpr std::uint8_t kBlake2b[2] = {'B', '2'};
// Far above minisign's own (2^25 operations, 1 GiB), far below a file that asks for the machine.
constexpr std::uint64_t kMaxOpslimit = std::uint64_t{1} << 32;
// 8 GiB.
constexpr std::uint64_t kMaxMemlimit = std::uint64_t{1} << 33;

// Lowest byte first: 258 is written as 02 01 and six zero bytes.
void put_le64(std::string& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// Starts at the highest byte and shifts it up, undoing put_le64().
std::uint64_t get_le64(const unsigned char* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// May be called repeatedly: sodium_init() returns 1, not an error, once the library is set up.
void ensure_sodium() {
  // Fails only when the system has no randomness source; nothing here can go on without one.
  if (sodium_init() < 0) std::abort();
}

// An unkeyed hash over the algorithm bytes, key id and secret key in their plain form. It
// therefore has to be taken before sealing, or after unsealing.
std::array<std::uint8_t, kChecksumBytes> checksum(const KeyPair& keys) {
  std::array<std::uint8_t, kChecksumBytes> out{};
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, out.size());
  crypto_generichash_update(&state, kSignatureAlgorithm, 2);
  crypto_generichash_update(&state, keys.key_id.data(), keys.key_id.size());
  crypto_generichash_update(&state, keys.secret_key.data(), keys.secret_key.size());
  crypto_generichash_final(&state, out.data(), out.size());
  return out;
}

// XORs `bytes` with the scrypt stream of the password. False when libsodium refuses the work
// factors (not enough memory, for one).
bool apply_kdf(std::span<std::uint8_t> bytes, std::string_view password,
               const std::array<std::uint8_t, kSaltBytes>& salt, const KdfCost& cost) {
  // One stream byte for each input byte. As XOR undoes itself, this function both seals and opens;
  // when scrypt fails, `bytes` stays as it was.
  std::vector<std::uint8_t> stream(bytes.size());
  const int made = crypto_pwhash_scryptsalsa208sha256(stream.data(), stream.size(), password.data(),
                                                      password.size(), salt.data(), cost.opslimit,
                                                      static_cast<std::size_t>(cost.memlimit));
  if (made == 0) {
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] ^= stream[i];
  }
  // Anyone holding the stream and the file could recover the key without the password.
  sodium_memzero(stream.data(), stream.size());
  return made == 0;
}

// Returns the first line without its LF or CRLF and puts what follows in `rest`: "a\r\nb" gives
// "a" and "b". Without a newline the whole text is the line and `rest` is empty. `text` is taken
// by value, so a caller may pass the same variable for both.
std::string_view first_line_rest(std::string_view text, std::string_view& rest) {
  const auto lf = text.find('\n');
  std::string_view line = text.substr(0, lf);
  rest = lf == std::string_view::npos ? std::string_view() : text.substr(lf + 1);
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

}  // namespace

KdfCost sensitive_kdf_cost() {
  return {crypto_pwhash_scryptsalsa208sha256_OPSLIMIT_SENSITIVE,
          crypto_pwhash_scryptsalsa208sha256_MEMLIMIT_SENSITIVE};
}
KdfCost interactive_kdf_cost() {
  return {crypto_pwhash_scryptsalsa208sha256_OPSLIMIT_INTERACTIVE,
          crypto_pwhash_scryptsalsa208sha256_MEMLIMIT_INTERACTIVE};
}

KeyPair::~KeyPair() {
  sodium_memzero(secret_key.data(), secret_key.size());
}
// Each copy wipes its own bytes when destroyed. With the copy operations declared there is no
// implicit move, so moving a KeyPair copies it and the source keeps its key until its own
// destructor runs.
KeyPair::KeyPair(const KeyPair&) = default;
KeyPair& KeyPair::operator=(const KeyPair&) = default;

KeyPair KeyPair::generate() {
  ensure_sodium();
  KeyPair keys;
  randombytes_buf(keys.key_id.data(), keys.key_id.size());
  // Fills both halves; the secret array receives the seed followed by the same public key.
  crypto_sign_keypair(keys.public_key.data(), keys.secret_key.data());
  return keys;
}

SecretKeyFile::~SecretKeyFile() {
  sodium_memzero(sealed.data(), sealed.size());
}

Result<SecretKeyFile> read_secret_key_file(std::string_view text) {
  std::string_view rest;
  const std::string_view comment = first_line_rest(text, rest);
  if (!comment.starts_with("untrusted comment:")) {
    return fail("not a minisign secret key file (its first line is not an untrusted comment)");
  }
  if (rest.empty()) return fail("not a minisign secret key file (no key line)");
  const std::string_view line = first_line_rest(rest, rest);
  auto bytes = base64::decode(line);
  if (!bytes) return fail("not a minisign secret key file: " + bytes.error().message);
  if (bytes->size() != kSecretKeyFileBytes) {
    const std::size_t size = bytes->size();
    // A line of the wrong length may still contain key bytes.
    sodium_memzero(bytes->data(), bytes->size());
    return fail(fmt::format("not a minisign secret key file: the key line holds {} bytes, not {}",
                            size, kSecretKeyFileBytes));
  }
  const auto* b = reinterpret_cast<const unsigned char*>(bytes->data());
  SecretKeyFile file;
  std::string error;
  // Offsets in the 158 bytes: algorithm at 0, kdf at 2, checksum algorithm at 4, salt at 6,
  // opslimit at 38, memlimit at 46, and the 104 sealed bytes from 54 to the end. Failures are
  // collected in `error` instead of returned, so every branch reaches the wipe below.
  if (std::memcmp(b, kSignatureAlgorithm, 2) != 0) {
    error = "the secret key is not an Ed25519 minisign key";
  } else if (std::memcmp(b + 4, kBlake2b, 2) != 0) {
    error = "the secret key's checksum algorithm is not BLAKE2b";
  } else if (!(std::memcmp(b + 2, kScrypt, 2) == 0 || (b[2] == 0 && b[3] == 0))) {
    error = "the secret key is encrypted with an unknown key derivation (neither scrypt nor none)";
  } else {
    std::memcpy(file.kdf_algorithm.data(), b + 2, 2);
    std::memcpy(file.salt.data(), b + 6, kSaltBytes);
    file.cost.opslimit = get_le64(b + 6 + kSaltBytes);
    file.cost.memlimit = get_le64(b + 14 + kSaltBytes);
    std::memcpy(file.sealed.data(), b + 22 + kSaltBytes, file.sealed.size());
    // The limits matter only where scrypt will run, so an unencrypted file is not held to them.
    // Checking here stops an oversized request before open_secret_key() spends any work on it.
    if (file.encrypted() &&
        (file.cost.opslimit > kMaxOpslimit || file.cost.memlimit > kMaxMemlimit)) {
      error = fmt::format(
          "the secret key asks for scrypt work factors beyond any sensible key ({} operations, "
          "{} bytes of memory)",
          file.cost.opslimit, file.cost.memlimit);
    }
  }
  sodium_memzero(bytes->data(), bytes->size());
  if (!error.empty()) return fail(error);
  return file;
}

Result<KeyPair> open_secret_key(const SecretKeyFile& file, std::string_view password) {
  ensure_sodium();
  // Works on a copy: `file` stays sealed, and the caller can try another password on it.
  auto sealed = file.sealed;
  // A wrong password does not fail here. It yields a different stream and so garbage bytes, which
  // the checksum then exposes.
  if (file.encrypted() && !apply_kdf(sealed, password, file.salt, file.cost)) {
    sodium_memzero(sealed.data(), sealed.size());
    return fail(
        "cannot derive the key from the password: scrypt refused the work factors stored in the "
        "secret key file (not enough memory?)");
  }
  KeyPair keys;
  std::memcpy(keys.key_id.data(), sealed.data(), keys.key_id.size());
  std::memcpy(keys.secret_key.data(), sealed.data() + keys.key_id.size(), kSecretKeyBytes);
  const auto expected = checksum(keys);
  const unsigned char* stored = sealed.data() + keys.key_id.size() + kSecretKeyBytes;
  const bool checksum_ok = sodium_memcmp(expected.data(), stored, kChecksumBytes) == 0;
  // minisign reads an unencrypted key without looking at its checksum, and some tools write
  // none (all zero bytes; the development key is one). Every key must at least be consistent:
  // its public half is the one its seed gives.
  const bool no_checksum = !file.encrypted() && sodium_is_zero(stored, kChecksumBytes);
  sodium_memzero(sealed.data(), sealed.size());
  std::array<std::uint8_t, 32> derived_public{};
  std::array<std::uint8_t, kSecretKeyBytes> derived_secret{};
  // The seed is the first 32 bytes of the secret key. Deriving the pair again gives the public key
  // that the second 32 bytes must equal.
  crypto_sign_seed_keypair(derived_public.data(), derived_secret.data(), keys.secret_key.data());
  sodium_memzero(derived_secret.data(), derived_secret.size());
  const bool consistent =
      sodium_memcmp(derived_public.data(), keys.secret_key.data() + 32, derived_public.size()) == 0;
  // Tested first, because a wrong password also spoils the seed and public half and would
  // otherwise be reported as damage. Damage to the sealed bytes of an encrypted file gives this
  // message as well; the two cannot be told apart.
  if (file.encrypted() && !checksum_ok) return fail("wrong password for this secret key");
  if (!checksum_ok && !no_checksum) {
    return fail("the secret key file is damaged (its checksum does not match)");
  }
  if (!consistent) {
    return fail("the secret key file is damaged (its public half does not match its seed)");
  }
  // libsodium's secret key carries the public key in its second half.
  std::memcpy(keys.public_key.data(), keys.secret_key.data() + 32, keys.public_key.size());
  return keys;
}

Result<std::string> secret_key_file_text(const KeyPair& keys,
                                         const std::optional<std::string>& password,
                                         const KdfCost& cost) {
  ensure_sodium();
  // An empty password counts as none, so the file is then written unencrypted, with zero bytes for
  // the kdf, salt and both work factors.
  const bool encrypt = password && !password->empty();
  std::array<std::uint8_t, kSaltBytes> salt{};
  if (encrypt) randombytes_buf(salt.data(), salt.size());

  std::array<std::uint8_t, update::minisign::kKeyIdBytes + kSecretKeyBytes + kChecksumBytes>
      sealed{};
  // Computed over the plain key and then sealed along with it, in the order key id, secret key,
  // checksum that open_secret_key() takes apart.
  const auto chk = checksum(keys);
  std::memcpy(sealed.data(), keys.key_id.data(), keys.key_id.size());
  std::memcpy(sealed.data() + keys.key_id.size(), keys.secret_key.data(), kSecretKeyBytes);
  std::memcpy(sealed.data() + keys.key_id.size() + kSecretKeyBytes, chk.data(), chk.size());
  if (encrypt && !apply_kdf(sealed, *password, salt, cost)) {
    sodium_memzero(sealed.data(), sealed.size());
    return fail("cannot encrypt the secret key: scrypt failed (not enough memory?)");
  }

  // Appended in exactly the order read_secret_key_file() expects, since the format has no field
  // names or lengths to find a misplaced field by.
  std::string bin;
  bin.append(reinterpret_cast<const char*>(kSignatureAlgorithm), 2);
  if (encrypt) {
    bin.append(reinterpret_cast<const char*>(kScrypt), 2);
  } else {
    bin.append(2, '\0');
  }
  bin.append(reinterpret_cast<const char*>(kBlake2b), 2);
  bin.append(reinterpret_cast<const char*>(salt.data()), salt.size());
  put_le64(bin, encrypt ? cost.opslimit : 0);
  put_le64(bin, encrypt ? cost.memlimit : 0);
  bin.append(reinterpret_cast<const char*>(sealed.data()), sealed.size());
  sodium_memzero(sealed.data(), sealed.size());

  std::string text =
      "untrusted comment: " + std::string(kSecretKeyComment) + "\n" + base64::encode(bin) + "\n";
  sodium_memzero(bin.data(), bin.size());
  return text;
}

// Unlike the secret key file, this has no checksum, salt or kdf fields: only the algorithm bytes,
// key id and public key under one base64 line.
std::string public_key_file_text(const KeyPair& keys) {
  std::string bin(reinterpret_cast<const char*>(kSignatureAlgorithm), 2);
  bin.append(reinterpret_cast<const char*>(keys.key_id.data()), keys.key_id.size());
  bin.append(reinterpret_cast<const char*>(keys.public_key.data()), keys.public_key.size());
  return "untrusted comment: minisign public key " + key_id_hex(keys.key_id) + "\n" +
         base64::encode(bin) + "\n";
}

// Encodes the complete file text, comment line included, so the key inside is base64 encoded twice
// and the setting fits on one line.
std::string public_key_setting(const KeyPair& keys) {
  return base64::encode(public_key_file_text(keys));
}

std::string key_id_hex(const update::minisign::KeyId& id) {
  std::string out;
  // Runs from the last byte to the first: an id stored as 01 02 03 04 05 06 07 08 prints as
  // 0807060504030201.
  for (std::size_t i = id.size(); i-- > 0;) out += fmt::format("{:02X}", id[i]);
  return out;
}

}  // namespace mirel::release
