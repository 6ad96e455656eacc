/*
 * Creates a key pair, signs a file with it, and announces signed files in an update manifest. Each
 * of these collects and checks its input first and touches the disk only at the end, so a refused
 * run leaves the existing files as they were. Signing goes through load_secret_key, then uses one
 * hash of the file both to make the signature and to verify it. The manifest run turns each
 * signature's name back into the file it signs and opens that file to compare what it holds with
 * the version being announced. The runs share no state but their options and the files on disk.
 */
#include "commands.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <ctime>
#include <nlohmann/json.hpp>
#include <span>

#include "base/base64.hpp"
#include "base/json_text.hpp"
#include "base/semver.hpp"
#include "files.hpp"
#include "sign.hpp"
#include "update/archive.hpp"
#include "update/delta.hpp"
#include "update/minisign.hpp"

namespace mirel::release {
namespace {

namespace ms = update::minisign;
namespace fsys = std::filesystem;

// lstat looks at the name itself, so a symbolic link whose target is gone still counts as
// existing. When lstat fails for another reason than a missing name, the answer is also false.
bool path_exists(const fsys::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

// Refuses on names and options before it asks for a password, and makes the keys only after that.
// The return value is the public key as a setting, so the caller need not read the file back.
Result<std::string> run_keygen(const KeygenOptions& options) {
  if (!options.force) {
    for (const auto& path : {options.public_key, options.secret_key}) {
      if (path_exists(path)) {
        return fail(path.string() + " already exists (pass --force to replace it)");
      }
    }
  }
  // weakly_canonical accepts paths that do not exist yet, and makes "mirel.key" and "./mirel.key"
  // compare equal. Without this test the public key, written second, would replace the secret one
  // under --force.
  if (fsys::weakly_canonical(fsys::absolute(options.public_key)) ==
      fsys::weakly_canonical(fsys::absolute(options.secret_key))) {
    return fail("the public and the secret key cannot be the same file");
  }
  // Stays empty only with --no-password; an empty string typed by the user is refused below, so
  // the two cases cannot be confused.
  std::optional<std::string> password;
  if (!options.no_password) {
    auto entered = read_password(options.password, "Password for the new secret key: ", true);
    if (!entered) return std::unexpected(entered.error());
    if (entered->empty()) {
      return fail("an empty password protects nothing: enter one, or pass --no-password");
    }
    password = std::move(*entered);
  }
  const KeyPair keys = KeyPair::generate();
  auto secret = secret_key_file_text(keys, password, options.cost);
  // Wiped before the result is looked at, so the password is also cleared when making the text
  // failed. The secret text below follows the same order around its write.
  if (password) wipe(*password);
  if (!secret) return std::unexpected(secret.error());
  const Overwrite overwrite = options.force ? Overwrite::yes : Overwrite::no;
  auto written = write_file_atomic(options.secret_key, *secret, 0600, overwrite);
  wipe(*secret);
  if (!written) return std::unexpected(written.error());
  if (auto pub = write_file_atomic(options.public_key, public_key_file_text(keys), 0644, overwrite);
      !pub) {
    return std::unexpected(pub.error());
  }
  return public_key_setting(keys);
}

// The file's text is wiped once it has been parsed, and the password once the key has been opened,
// both before the error checks that may return. For a key that is not encrypted, `entered` stays
// empty and is passed on as such.
Result<KeyPair> load_secret_key(const fsys::path& path, const PasswordSource& password) {
  auto text = read_small_file(path, 4096);
  if (!text) return fail("cannot read the secret key: " + text.error().message);
  auto file = read_secret_key_file(*text);
  wipe(*text);
  if (!file) return fail(path.string() + ": " + file.error().message);
  std::string entered;
  if (file->encrypted()) {
    auto got = read_password(password, "Password for the secret key: ", false);
    if (!got) return std::unexpected(got.error());
    entered = std::move(*got);
  }
  auto keys = open_secret_key(*file, entered);
  wipe(entered);
  if (!keys) return fail(path.string() + ": " + keys.error().message);
  return keys;
}

// The comments and the file are checked before load_secret_key, so a mistake there is reported
// without asking for a password first.
Result<fsys::path> run_sign(const SignOptions& options) {
  if (options.trusted_comment) {
    if (auto ok = check_comment("trusted", *options.trusted_comment); !ok) {
      return std::unexpected(ok.error());
    }
  }
  if (options.untrusted_comment) {
    if (auto ok = check_comment("untrusted", *options.untrusted_comment); !ok) {
      return std::unexpected(ok.error());
    }
  }
  struct stat st {};
  // stat follows symbolic links, so a link to a regular file can be signed. The signature's path
  // is built from the path as given, which puts it beside the link and not beside the link's
  // target.
  if (::stat(options.file.c_str(), &st) != 0) return fail(system_error(options.file, errno));
  if (!S_ISREG(st.st_mode)) return fail(options.file.string() + ": not a regular file");
  const fsys::path sig_path = options.file.string() + ".sig";

  auto keys = load_secret_key(options.secret_key, options.password);
  if (!keys) return std::unexpected(keys.error());
  if (options.public_key) {
    auto text = read_small_file(*options.public_key, 4096);
    if (!text) return fail("cannot read the public key: " + text.error().message);
    auto pub = ms::read_public_key_file(*text);
    if (!pub) return fail(options.public_key->string() + ": " + pub.error().message);
    // Both parts must match: the id only labels a key, and equal ids alone would not prove that
    // the two halves belong together.
    if (pub->key_id != keys->key_id || pub->key != keys->public_key) {
      return fail(fmt::format("{} (key {}) is not the public half of {} (key {})",
                              options.public_key->string(), key_id_hex(pub->key_id),
                              options.secret_key.string(), key_id_hex(keys->key_id)));
    }
  }
  // A signature already beside the file was made for a reason: replacing it with one of another
  // key is a mistake more often than not.
  if (path_exists(sig_path) && !options.force) {
    // Only an old signature that can be read and carries another key id stops the run. One made
    // with the same key is replaced without --force, and so is a file that cannot be read or
    // parsed as a signature.
    auto old_text = read_small_file(sig_path, 65536);
    // The error in the second arm only gives both arms the same type; its text is not shown to
    // anyone.
    auto old = old_text
                   ? ms::read_signature_file(*old_text)
                   : update::UpdateResult<ms::Signature>(std::unexpected(update::errors::io("")));
    if (old && old->key_id != keys->key_id) {
      return fail(fmt::format(
          "{} was made with key {}, not with this secret key ({}): pass --force to replace it",
          sig_path.string(), key_id_hex(old->key_id), key_id_hex(keys->key_id)));
    }
  }

  auto hash = hash_file(options.file, "signing");
  if (!hash) return std::unexpected(hash.error());
  // The default comment receives the current time and the bare file name, without the folders
  // leading to it.
  const std::string trusted = options.trusted_comment.value_or(default_trusted_comment(
      static_cast<std::int64_t>(std::time(nullptr)), options.file.filename().string()));
  const std::string text = signature_file_text(
      *keys, *hash, trusted, options.untrusted_comment.value_or("signature from mirel-release"));

  // The shell's own check, on the hash already made.
  if (auto verified =
          ms::verify({}, base64::encode(text), base64::encode(public_key_file_text(*keys)), &*hash);
      !verified) {
    // Nothing has been written at this point, so a signature already beside the file is still
    // intact.
    return fail("the new signature does not verify: " + verified.error().message);
  }
  // Whether an old signature may be replaced was settled above, hence the unconditional overwrite.
  if (auto written = write_file_atomic(sig_path, text, 0644, Overwrite::yes); !written) {
    return std::unexpected(written.error());
  }
  return sig_path;
}

namespace {

// FILE for a signature file FILE.sig: a manifest entry is checked against the bytes it names.
Result<std::filesystem::path> signed_file_of(const std::filesystem::path& signature) {
  // "app.tar.gz.sig" gives "app.tar.gz". A name that is just ".sig", alone or at the end of a
  // path, would leave no file name and is refused.
  const std::string text = signature.native();
  if (!text.ends_with(".sig") || text.size() == 4 || text.ends_with("/.sig")) {
    return fail(signature.string() +
                ": a signature file is named after what it signs (FILE.sig, beside FILE), and "
                "manifest reads FILE to check what it holds");
  }
  return std::filesystem::path(text.substr(0, text.size() - 4));
}

// The marker rule the shell applies, held up before the manifest announces anything: the
// archive (or delta) `file` must hold this build's identifier and exactly `version`.
Result<void> check_announced(const std::filesystem::path& file, std::string_view version,
                             bool delta, bool info_plist) {
  // The whole file is held in memory, with the download limit as the bound on its size.
  auto bytes = read_small_file(file, MIREL_UPDATE_MAX_DOWNLOAD_BYTES);
  if (!bytes) return fail("cannot read " + bytes.error().message);
  const std::span<const unsigned char> view(reinterpret_cast<const unsigned char*>(bytes->data()),
                                            bytes->size());
  const auto limits = update::default_extract_limits();
  // There are two levels of failure: no result means the file could not be read as an archive or
  // delta, while an empty marker inside a good result means it names no identifier and version.
  // `info_plist` matters only for a full archive.
  auto marker = delta ? update::delta::read_bundle(view, limits)
                      : update::read_archive_marker(view, limits, info_plist);
  if (!marker) return fail(file.string() + ": " + marker.error().message);
  std::string_view bare = version;
  while (bare.starts_with('v')) bare.remove_prefix(1);  // as the shell reads it
  auto announced = Version::parse(bare);
  // The identifier must match as text, but the versions are compared as parsed values. An
  // announced version that does not parse makes this false too, so it ends in the refusal below.
  const bool same = *marker && (*marker)->identifier == MIREL_IDENTIFIER && announced && [&] {
    auto held = Version::parse((*marker)->version);
    return held && *held == *announced;
  }();
  if (!same) {
    const std::string holds = *marker
                                  ? fmt::format("{} {}", (*marker)->identifier, (*marker)->version)
                                  : std::string("no identifier and version");
    return fail(fmt::format(
        "{} holds {}, not {} {}: the shell would refuse it (build the release with that version "
        "and identifier, or announce the version it holds)",
        file.string(), holds, MIREL_IDENTIFIER, bare));
  }
  return {};
}

}  // namespace

// Takes the options by value because it fills the request in: signature texts, key, notes and
// time. The order is to load the inputs, compute the new manifest in memory, check the signed
// files, then write.
Result<std::vector<std::string>> run_manifest(ManifestOptions options) {
  auto& request = options.request;
  struct Signed {
    std::filesystem::path signature;
    bool delta;
    bool info_plist;
  };
  std::vector<Signed> signed_files;
  // Signatures and platforms are paired by index, so the counts must agree before the loop uses
  // one index for both.
  if (options.signature_files.size() != request.platforms.size()) {
    return fail("each --platform needs one --url and one --signature");
  }
  for (std::size_t i = 0; i < request.platforms.size(); ++i) {
    auto sig = read_small_file(options.signature_files[i], 65536);
    if (!sig) return fail("cannot read the signature: " + sig.error().message);
    request.platforms[i].signature_text = base64::encode(*sig);
    // A key such as "darwin-aarch64" has its marker looked for in Info.plist; one such as
    // "linux-x86_64" does not.
    const bool info_plist = request.platforms[i].key.starts_with("darwin");
    signed_files.push_back({options.signature_files[i], false, info_plist});
    auto& deltas = request.platforms[i].deltas;
    for (std::size_t d = 0; d < deltas.size(); ++d) {
      // The outer list may be shorter than the platforms when the last ones have no deltas, so
      // both bounds are tested before indexing.
      if (i >= options.delta_signature_files.size() ||
          d >= options.delta_signature_files[i].size()) {
        return fail("each --delta-from needs one --delta-url and one --delta-signature");
      }
      auto delta_sig = read_small_file(options.delta_signature_files[i][d], 65536);
      if (!delta_sig) return fail("cannot read the signature: " + delta_sig.error().message);
      deltas[d].signature_text = base64::encode(*delta_sig);
      signed_files.push_back({options.delta_signature_files[i][d], true, info_plist});
    }
  }
  if (options.public_key) {
    auto text = read_small_file(*options.public_key, 4096);
    if (!text) return fail("cannot read the public key: " + text.error().message);
    request.public_key_text = std::move(*text);
  }
  if (options.notes_file) {
    auto notes = read_small_file(*options.notes_file, 1 << 20);
    if (!notes) return fail("cannot read the notes: " + notes.error().message);
    request.notes = std::move(*notes);
  }
  // Zero stands for "not set" and takes the clock.
  if (request.now_unix == 0) request.now_unix = static_cast<std::int64_t>(std::time(nullptr));

  std::optional<nlohmann::json> existing;
  // A missing file starts a new manifest. One that exists but does not parse stops the run, since
  // replacing it would lose whatever it announced.
  if (path_exists(options.file)) {
    auto text = read_small_file(options.file, 16 << 20);
    if (!text) return fail("cannot read the existing manifest: " + text.error().message);
    auto parsed = parse_json(*text);
    if (!parsed) {
      return fail(options.file.string() + " exists but is not JSON (" + parsed.error().message +
                  "); not replacing it");
    }
    existing = std::move(*parsed);
  }
  auto updated = update_manifest(existing, request);
  if (!updated) return std::unexpected(updated.error());
  // The values are sound; now what the signed files hold, before anything is announced.
  for (const auto& file : signed_files) {
    auto named = signed_file_of(file.signature);
    if (!named) return std::unexpected(named.error());
    if (auto held = check_announced(*named, request.version, file.delta, file.info_plist); !held) {
      return std::unexpected(held.error());
    }
  }
  // Reached only when every signed file holds the announced build; a single mismatch above leaves
  // the old manifest in place.
  if (auto written =
          write_file_atomic(options.file, manifest_text(updated->manifest), 0644, Overwrite::yes);
      !written) {
    return std::unexpected(written.error());
  }
  return updated->dropped;
}

}  // namespace mirel::release
