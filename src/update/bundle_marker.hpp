// What an application folder says about the build it holds: its identifier and version. An
// installation reads it from the new folder after unpacking and before the swap, so that what is
// installed is bound to the signed bytes: a signature covers an archive, not the version a
// manifest announces, and a genuine old archive under a newer announcement would otherwise
// install a downgrade (or the same release at every start).
//
// On Linux the marker is the file `.mirel-bundle` at the folder's top, written by the packaging
// step as lines `key=value`:
//
//   identifier=com.example.mirel
//   version=0.2.0
//
// Unknown keys are ignored (later releases may add some); releases before these lines wrote one
// line `<identifier> <version>`, which is read too. Shells that only ask for the file's presence
// accept either. On macOS the marker is the bundle's Contents/Info.plist: CFBundleIdentifier and
// CFBundleShortVersionString (and CFBundleVersion, when present, must be the same version).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "update/error.hpp"

namespace mirel::update {

struct BundleMarker {
  std::string identifier;
  std::string version;
};

// What an installation asks of the new folder.
struct BundleExpectation {
  std::string identifier;       // this build's MIREL_IDENTIFIER
  std::string version;          // the announced version
  std::string current_version;  // the version of the installed build
  bool allow_downgrades = false;
};

// The marker file's text; nullopt when it names no identifier or no version.
std::optional<BundleMarker> parse_marker_text(std::string_view text);
// The marker file's text for `marker` (what the packaging step writes).
std::string marker_text(const BundleMarker& marker);
// An Info.plist's text (XML); nullopt without the keys, or with two versions that differ.
std::optional<BundleMarker> parse_info_plist(std::string_view text);

// Where the marker lives, relative to the top of an application folder.
std::string_view marker_path();

// Reads the marker of the folder `dir_fd` without following a symbolic link; nullopt when it is
// missing, not a regular file, too large or unreadable. Any thread.
std::optional<BundleMarker> read_marker_at(int dir_fd);

// The marker rule: the identifier of this build, exactly the announced version, and that
// version newer than the installed one (unless downgrades are allowed; then only not the same).
// `found` names what was read (nullopt: no readable marker); `where` says whose marker it is in
// the refusal ("the update archive", "the update delta").
UpdateResult<void> check_marker(const std::optional<BundleMarker>& found,
                                const BundleExpectation& expected, std::string_view where);

}  // namespace mirel::update
