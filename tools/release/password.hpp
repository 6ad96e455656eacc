// Where the release tool gets the secret key's password: a file named on the command line, the
// environment variable MIREL_RELEASE_PASSWORD (both for CI), or the terminal, read without echo.
// Never from the command line itself, and never printed.
#pragma once

#include <optional>
#include <string>

#include "base/error.hpp"

namespace mirel::release {

inline constexpr const char* kPasswordVariable = "MIREL_RELEASE_PASSWORD";

struct PasswordSource {
  std::optional<std::string> file;  // --password-file
};

// The password for an existing key. `confirm` (a new key on the terminal) asks twice.
Result<std::string> read_password(const PasswordSource& source, const char* prompt, bool confirm);

// Overwrites a password's bytes before the string goes.
void wipe(std::string& secret);

}  // namespace mirel::release
