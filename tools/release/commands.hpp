// The release tool's subcommands, over parsed options. Each returns an error text for the user;
// none prints a secret.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "keys.hpp"
#include "manifest_edit.hpp"
#include "password.hpp"

namespace mirel::release {

struct KeygenOptions {
  std::filesystem::path public_key = "mirel.pub";
  std::filesystem::path secret_key = "mirel.key";
  bool no_password = false;
  bool force = false;
  PasswordSource password;
  KdfCost cost = sensitive_kdf_cost();
};
// Writes both files; gives the base64 public key (MIREL_UPDATE_PUBKEY).
Result<std::string> run_keygen(const KeygenOptions& options);

struct SignOptions {
  std::filesystem::path file;
  std::filesystem::path secret_key = "mirel.key";
  std::optional<std::filesystem::path> public_key;  // checked against the secret key
  std::optional<std::string> trusted_comment;
  std::optional<std::string> untrusted_comment;
  bool force = false;  // replace a .sig made with another key
  PasswordSource password;
};
// Writes FILE.sig; gives its path.
Result<std::filesystem::path> run_sign(const SignOptions& options);

// Reads a secret key file and opens it with the password (asked only when it is encrypted).
Result<KeyPair> load_secret_key(const std::filesystem::path& path, const PasswordSource& password);

struct ManifestOptions {
  std::filesystem::path file;
  ManifestRequest request;
  std::vector<std::filesystem::path> signature_files;  // one per request.platforms entry
  // Per request.platforms entry, one per delta of it (missing at the end: no deltas).
  std::vector<std::vector<std::filesystem::path>> delta_signature_files;
  std::optional<std::filesystem::path> public_key;
  std::optional<std::filesystem::path> notes_file;
};
// Writes or updates the manifest; gives the platform keys dropped from an older version.
Result<std::vector<std::string>> run_manifest(ManifestOptions options);

}  // namespace mirel::release
