/*
 * Builds the update manifest as JSON in memory from a request and, when there is one, the current
 * manifest; it reads and writes no files. update_manifest first checks the new entries and their
 * deltas one by one, then merges them into the old manifest or a fresh one, and last passes the
 * result through the shell's own reader. The first failure ends the work with a message, so a
 * caller gets either a complete manifest or none. Signatures are compared by key id and, if a
 * public key was given, verified as far as is possible without the archive.
 */
#include "manifest_edit.hpp"

#include <fmt/format.h>
#include <sodium.h>

#include <array>
#include <ctime>
#include <map>

#include "base/rfc3339.hpp"
#include "base/semver.hpp"
#include "base/utf8.hpp"
#include "keys.hpp"
#include "net/url.hpp"
#include "update/manifest.hpp"
#include "update/minisign.hpp"

namespace mirel::release {
namespace {

namespace ms = update::minisign;

// The words of the shell's platform keys (update/check.cpp, build_platform).
constexpr std::array kOs = {"linux", "darwin", "windows"};
// check_platform_key spells these words out again in its error message, so a word added to one of
// the lists has to be added there too.
constexpr std::array kArch = {"x86_64", "aarch64", "i686", "armv7", "riscv64"};
constexpr std::array kBundleTypes = {"app", "deb", "rpm", "appimage", "msi", "nsis"};

template <class List>
bool one_of(const List& list, std::string_view word) {
  for (std::string_view w : list) {
    if (w == word) return true;
  }
  return false;
}

// Steps through the text one sequence at a time; an empty text is valid. Notes and URLs have to
// pass this because the JSON library throws when it writes out a string that is not UTF-8.
bool valid_utf8(std::string_view s) {
  while (!s.empty()) {
    std::size_t length = 0;
    if (!utf8_sequence(s, length)) return false;
    s.remove_prefix(length);
  }
  return true;
}

// Used for comparing only: `v1.2.0` and `1.2.0` parse to the same version, while the manifest
// keeps the text as it was given.
Result<Version> parse_version(std::string_view text) {
  std::string_view rest = text;
  while (rest.starts_with('v')) rest.remove_prefix(1);  // as the shell reads it
  auto v = Version::parse(rest);
  if (!v) return fail(fmt::format("version '{}': {}", text, v.error().message));
  return v;
}

Result<std::string> checked_date(const std::optional<std::string>& given, std::int64_t now) {
  if (!given) {
    const std::time_t t = static_cast<std::time_t>(now);
    std::tm utc{};
    gmtime_r(&t, &utc);
    DateTime d;
    // struct tm counts years from 1900 and months from 0, so 125 and 2 stand for March 2025.
    d.year = utc.tm_year + 1900;
    d.month = utc.tm_mon + 1;
    d.day = utc.tm_mday;
    d.hour = utc.tm_hour;
    d.minute = utc.tm_min;
    d.second = utc.tm_sec;
    auto text = format_rfc3339(d);
    if (!text) return fail("the current time cannot be written as an RFC 3339 date");
    return text;
  }
  auto parsed = DateTime::parse_rfc3339(*given);
  if (!parsed) {
    return fail(fmt::format("publication date '{}' is not an RFC 3339 date-time: {}", *given,
                            parsed.error().message));
  }
  // The check command writes the date back for the page; one it cannot write fails it.
  if (!format_rfc3339(*parsed)) {
    return fail(
        fmt::format("publication date '{}' cannot be written back by the shell (year "
                    "outside 0 to 9999, or an offset with seconds)",
                    *given));
  }
  // Returned as given, not in the rewritten form.
  return *given;
}

// The signature as the shell reads it, and its key id.
Result<ms::Signature> checked_signature(const PlatformInput& p) {
  auto sig = ms::decode_signature(p.signature_text);
  if (!sig) {
    return fail(fmt::format("the signature for {} is not one the shell can read: {}", p.key,
                            sig.error().message));
  }
  return std::move(*sig);
}

// UTF-8 is tested first because the later messages quote the URL.
Result<void> checked_url(const PlatformInput& p) {
  if (!valid_utf8(p.url)) return fail("the URL for " + p.key + " is not UTF-8 text");
  auto url = net::Url::parse(p.url);
  if (!url)
    return fail(fmt::format("the URL for {} ('{}'): {}", p.key, p.url, url.error().message));
  if (url->scheme() != "https" && url->scheme() != "http") {
    return fail(
        fmt::format("the URL for {} ('{}') must be https (or http): the shell "
                    "downloads nothing else",
                    p.key, p.url));
  }
  return {};
}

Result<void> check_with_key(const PlatformInput& p, const ms::Signature& sig,
                            const ms::PublicKey& key) {
  // Compared before verifying, so that a wrong public key file is reported as that and not as a
  // damaged signature.
  if (sig.key_id != key.key_id) {
    return fail(
        fmt::format("the signature for {} was made with key {}, not with the public key given ({})",
                    p.key, key_id_hex(sig.key_id), key_id_hex(key.key_id)));
  }
  // The global signature covers the signature and its trusted comment: checkable without the
  // archive.
  std::string global(reinterpret_cast<const char*>(sig.signature.data()), sig.signature.size());
  // The order is minisign's: signature bytes first, then the comment. 64 bytes of signature and a
  // 20-byte comment make 84 bytes to verify.
  global += sig.trusted_comment;
  if (crypto_sign_verify_detached(sig.global_signature.data(),
                                  reinterpret_cast<const unsigned char*>(global.data()),
                                  global.size(), key.key.data()) != 0) {
    return fail(fmt::format(
        "the signature for {} does not verify with the public key given (its trusted comment "
        "was altered, or it is damaged)",
        p.key));
  }
  return {};
}

}  // namespace

Result<void> check_platform_key(std::string_view key) {
  std::vector<std::string_view> words;
  // Splits at the dashes: `linux-x86_64-app` has them at 5 and 12 and gives linux, x86_64 and app.
  // The last word runs to the end, so a trailing dash leaves an empty word, which is in none of
  // the lists.
  for (std::size_t start = 0;;) {
    const auto dash = key.find('-', start);
    words.push_back(key.substr(start, dash == std::string_view::npos ? dash : dash - start));
    if (dash == std::string_view::npos) break;
    start = dash + 1;
  }
  // The size test has to come first, as it guards the indexing after it.
  const bool ok = (words.size() == 2 || words.size() == 3) && one_of(kOs, words[0]) &&
                  one_of(kArch, words[1]) && (words.size() == 2 || one_of(kBundleTypes, words[2]));
  if (!ok) {
    return fail(fmt::format(
        "platform key '{}' is not one the shell looks up: write {{os}}-{{arch}} or "
        "{{os}}-{{arch}}-{{bundle type}}, with os linux, darwin or windows, arch x86_64, "
        "aarch64, i686, armv7 or riscv64, bundle type app, deb, rpm, appimage, msi or nsis "
        "(e.g. linux-x86_64)",
        key));
  }
  return {};
}

Result<ManifestUpdate> update_manifest(const std::optional<nlohmann::json>& existing,
                                       const ManifestRequest& request) {
  // A return of 1 means the library was already started, so only a negative value is a failure.
  if (sodium_init() < 0) return fail("libsodium cannot start");
  auto version = parse_version(request.version);
  if (!version) return std::unexpected(version.error());
  if (request.notes && !valid_utf8(*request.notes)) return fail("the notes are not UTF-8 text");

  std::optional<ms::PublicKey> public_key;
  if (request.public_key_text) {
    auto key = ms::read_public_key_file(*request.public_key_text);
    if (!key)
      return fail("the public key file is not a minisign public key: " + key.error().message);
    public_key = *key;
  }

  // Every new entry, checked on its own.
  std::map<std::string, const PlatformInput*> inputs;
  // Stays empty when the request has no platforms; the comparison with the existing manifest's key
  // is then skipped.
  std::optional<ms::KeyId> new_key_id;
  for (const auto& p : request.platforms) {
    if (auto k = check_platform_key(p.key); !k) return std::unexpected(k.error());
    // The map holds pointers into request.platforms, which outlives it. emplace leaves an existing
    // key alone and reports false, which is how a duplicate shows.
    if (!inputs.emplace(p.key, &p).second) return fail("platform " + p.key + " is given twice");
    if (auto ok = checked_url(p); !ok) return std::unexpected(ok.error());
    auto sig = checked_signature(p);
    if (!sig) return std::unexpected(sig.error());
    if (public_key) {
      if (auto ok = check_with_key(p, *sig, *public_key); !ok) return std::unexpected(ok.error());
    }
    if (new_key_id && *new_key_id != sig->key_id) {
      return fail("the signatures given were made with different keys (" + key_id_hex(*new_key_id) +
                  " and " + key_id_hex(sig->key_id) + "); the shell holds one public key");
    }
    new_key_id = sig->key_id;
    for (const auto& d : p.deltas) {
      // Dresses the delta as a platform entry so the same checks serve both. The made-up key, such
      // as `linux-x86_64 (delta from 1.2.0)`, is for messages only and would not pass
      // check_platform_key.
      const PlatformInput as_entry{p.key + " (delta from " + d.from + ")", d.url, d.signature_text};
      auto from = parse_version(d.from);
      if (!from) return std::unexpected(from.error());
      if (*from == *version) {
        return fail(fmt::format("the delta for {} is from the release's own version", p.key));
      }
      if (auto ok = checked_url(as_entry); !ok) return std::unexpected(ok.error());
      auto delta_sig = checked_signature(as_entry);
      if (!delta_sig) return std::unexpected(delta_sig.error());
      if (public_key) {
        if (auto ok = check_with_key(as_entry, *delta_sig, *public_key); !ok) {
          return std::unexpected(ok.error());
        }
      }
      // Matters when no public key was given; with one, both signatures have already been matched
      // to it.
      if (delta_sig->key_id != sig->key_id) {
        return fail(
            fmt::format("the delta signature for {} was made with another key than the "
                        "archive's; the shell holds one public key",
                        as_entry.key));
      }
    }
  }

  ManifestUpdate out;
  nlohmann::json manifest = nlohmann::json::object();
  bool same_version = false;
  if (existing) {
    // contains() must come before the lookup: operator[] on a const JSON object requires the key
    // to exist.
    if (!existing->is_object() || !existing->contains("platforms") ||
        !(*existing)["platforms"].is_object()) {
      return fail(
          "the existing manifest has no \"platforms\" object (the dynamic form); this tool "
          "writes the static form: start a new file");
    }
    auto current = update::read_manifest(*existing);
    if (!current) {
      return fail("the existing manifest is not one the shell accepts: " + current.error().message);
    }
    // Starts from a full copy, so fields this function does not touch are carried over.
    manifest = *existing;
    same_version = current->version == *version;
    // The key the installed shells hold signed what is published now: a new signature from
    // another key would be refused by every one of them.
    for (const auto& [key, entry] : *current->platforms) {
      auto old_sig = ms::decode_signature(entry.signature);
      if (!old_sig || !new_key_id || request.new_key || old_sig->key_id == *new_key_id) continue;
      return fail(fmt::format(
          "the new signature was made with key {}, but the manifest's entry {} was signed with "
          "key {}: shells installed from it only accept that key (pass --new-key if you really "
          "changed keys)",
          key_id_hex(*new_key_id), key, key_id_hex(old_sig->key_id)));
    }
    // Dropped keys are collected before the list is cleared. If 1.2.0 had linux-x86_64 and
    // darwin-aarch64 and the request gives 1.3.0 for linux-x86_64, darwin-aarch64 is reported.
    // Notes and date belonged to the old release; with pub_date gone, the test below writes a new
    // one.
    if (!same_version) {
      for (const auto& [key, value] : manifest["platforms"].items()) {
        if (!inputs.count(key)) out.dropped.push_back(key);
      }
      manifest["platforms"] = nlohmann::json::object();
      manifest.erase("notes");
      manifest.erase("pub_date");
    }
    manifest.erase("name");
    manifest.erase("url");
    manifest.erase("signature");
  } else {
    manifest["platforms"] = nlohmann::json::object();
  }

  manifest["version"] = request.version;
  if (request.notes) manifest["notes"] = *request.notes;
  // A given date wins; otherwise a date kept from the same version stays, and a missing or null
  // one becomes now_unix.
  if (request.pub_date || !manifest.contains("pub_date") || manifest["pub_date"].is_null()) {
    auto date = checked_date(request.pub_date, request.now_unix);
    if (!date) return std::unexpected(date.error());
    manifest["pub_date"] = *date;
  }
  for (const auto& [key, p] : inputs) {
    // Replaces the platform's whole entry, so deltas it had before are gone unless they are given
    // again.
    manifest["platforms"][key] = {{"signature", p->signature_text}, {"url", p->url}};
    if (!p->deltas.empty()) {
      nlohmann::json deltas = nlohmann::json::array();
      for (const auto& d : p->deltas) {
        deltas.push_back({{"from", d.from}, {"signature", d.signature_text}, {"url", d.url}});
      }
      manifest["platforms"][key]["deltas"] = std::move(deltas);
    }
  }
  // Reached with an empty list for a new file or another version without platforms. For the same
  // version the kept entries suffice, so notes alone can be changed.
  if (manifest["platforms"].empty())
    return fail("no platform given (--platform KEY --url URL --signature FILE)");

  // What the shell's check reads, read by the shell's reader.
  auto read = update::read_manifest(manifest);
  if (!read) {
    return fail("the manifest would not be accepted by the shell: " + read.error().message);
  }
  // The reader can succeed and still leave a delta out, so the counts are compared for each
  // platform given.
  for (const auto& [key, p] : inputs) {
    if (read->platforms->at(key).deltas.size() != p->deltas.size()) {
      return fail("the shell would not read the deltas given for " + key);
    }
  }
  out.manifest = std::move(manifest);
  return out;
}

std::string manifest_text(const nlohmann::json& manifest) {
  return manifest.dump(2) + "\n";
}

}  // namespace mirel::release
