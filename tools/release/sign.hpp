// Signing an archive the way minisign -S does by default: Ed25519 over the BLAKE2b-512 hash of
// the file ("ED"), and a global signature over the signature and the trusted comment.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "keys.hpp"
#include "update/minisign.hpp"

namespace mirel::release {

// BLAKE2b-512 of a file, read in large blocks; `progress_label` names the progress line.
Result<update::minisign::Hash> hash_file(const std::filesystem::path& path,
                                         std::string_view progress_label = "hashing");

// minisign's default trusted comment: "timestamp:{unix seconds}\tfile:{name}\thashed".
std::string default_trusted_comment(std::int64_t unix_seconds, std::string_view file_name);

// A comment must fit on its line of the signature file.
Result<void> check_comment(std::string_view what, std::string_view comment);

// The four lines of the .sig file for a pre-hashed signature.
std::string signature_file_text(const KeyPair& keys, const update::minisign::Hash& hash,
                                std::string_view trusted_comment,
                                std::string_view untrusted_comment);

}  // namespace mirel::release
