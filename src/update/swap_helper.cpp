/*
 * Turns the helper's arguments into a request and carries it out as a chain of checks, each ending
 * the run with an error before anything is installed. Parsing touches none of the named files; the
 * program must then fill in the request's own folder, key, identifier and current version before
 * run_swap. That function settles the location first, walking down to it by descriptors, then
 * reads payload and signature into memory, verifies them and installs from those same bytes. The
 * caller's user id comes from the arguments or, failing that, from the payload's owner, and then
 * binds the signature file too.
 */
#include "update/swap_helper.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <filesystem>

#include "base/byte_buffer.hpp"
#include "update/check.hpp"
#include "update/delta_install.hpp"
#include "update/fs_ops.hpp"
#include "update/install.hpp"
#include "update/minisign.hpp"
#include "update/swap_helper_rules.hpp"

namespace mirel::update {
namespace {

using fs::UniqueFd;

// A signature file is a few hundred bytes.
constexpr std::uint64_t kMaxSignatureBytes = 64 * 1024;

UpdateError refused(std::string_view why) {
  return errors::io(std::string(why));
}

bool normal_absolute(const std::string& text) {
  // PATH_MAX counts the terminating null, so a text of exactly that length is already too long.
  if (text.empty() || text.front() != '/' || text.size() >= PATH_MAX) return false;
  // lexically_normal keeps a trailing slash, so "/opt/mirel/" would pass the comparison below and
  // then have an empty filename. "/" alone passes here.
  if (text.size() > 1 && text.back() == '/') return false;
  const std::filesystem::path path(text);
  // Compares the raw text because path equality goes by components and would take "/opt//mirel"
  // for "/opt/mirel". "/opt/../etc" normalizes to "/etc" and is refused as well.
  return path.lexically_normal().native() == text;
}

// Opens the folder `path` from "/" one component at a time, refusing any symbolic link and any
// folder on the way that someone else than `owner` (and root) could change: the installation
// then names the location by its path, which nobody else may redirect.
UpdateResult<UniqueFd> open_trusted(const std::filesystem::path& path, uid_t owner,
                                    HelperRules rules) {
  UniqueFd current(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // Judges whatever folder `current` holds at the time of the call; `shown` only words the error.
  auto trusted = [&](const std::string& shown) -> UpdateResult<void> {
    struct stat st {};
    if (::fstat(current.get(), &st) != 0)
      return fail_with(fs::os_error("cannot read " + shown, errno));
    const bool shared_write = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    // The sticky bit excuses shared writing on the way down, as others then cannot rename or
    // remove entries that are not theirs: mode 1777 passes, 0777 does not.
    if ((st.st_uid != 0 && st.st_uid != owner) ||
        (shared_write && (st.st_mode & S_ISVTX) == 0 && !only_admins_share_write(st, rules))) {
      return fail_with(refused(fmt::format("other users may change {}", shown)));
    }
    return {};
  };
  if (auto ok = trusted("/"); !ok) return std::unexpected(ok.error());
  std::filesystem::path walked = "/";
  for (const auto& part : path.relative_path()) {
    walked /= part;
    // Opened relative to the folder just checked, so renaming something higher up cannot redirect
    // the rest of the walk. For "/opt/apps" the folders judged are "/", "/opt" and "/opt/apps".
    auto next = fs::open_dir_at(current.get(), part.native());
    if (!next)
      return fail_with(refused(fmt::format("{}: {}", path.native(), next.error().message)));
    current = std::move(*next);
    if (auto ok = trusted(walked.native()); !ok) return std::unexpected(ok.error());
  }
  return current;
}

// A file of the caller's, whole: a regular file opened without following a link or blocking.
UpdateResult<ByteBuffer> read_callers_file(const std::string& path, unsigned& uid, bool uid_known,
                                           std::uint64_t max_bytes) {
  // O_NONBLOCK keeps the open from waiting for a writer when the path names a FIFO; fstat then
  // rejects it. The checks use the descriptor, so they concern the very file that is read.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return fail_with(fs::os_error(fmt::format("cannot open {}", path), errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return fail_with(refused(fmt::format("{} is not a regular file", path)));
  }
  // With no known caller, the first file's owner becomes the caller and is handed back through
  // `uid`. Root is excluded, or a file of root's own could be passed off as the caller's.
  if (!uid_known) {
    if (st.st_uid == 0) return fail_with(refused(fmt::format("{} is not the caller's", path)));
    uid = st.st_uid;
  }
  if (st.st_uid != uid) return fail_with(refused(fmt::format("{} is not the caller's", path)));
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (size > max_bytes) {
    return fail_with(refused(fmt::format("{} is larger than {} bytes", path, max_bytes)));
  }
  ByteBuffer bytes;
  // An empty file still asks for one byte; the loop below is then skipped and the buffer returned
  // empty.
  if (!bytes.reserve(std::max<std::size_t>(size, 1))) {
    return fail_with(errors::io(fmt::format("cannot set aside {} bytes for {}", size, path)));
  }
  // Reads no further than the size taken from fstat, so a file that grows meanwhile cannot exceed
  // the limit, and one that shrinks ends in the error for n == 0.
  while (bytes.size() < size) {
    const ssize_t n = ::read(fd.get(), bytes.spare(), size - bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail_with(fs::os_error(fmt::format("cannot read {}", path), errno));
    if (n == 0) return fail_with(refused(fmt::format("{} changed while it was read", path)));
    bytes.commit(static_cast<std::size_t>(n));
  }
  return bytes;
}

}  // namespace

UpdateResult<SwapRequest> parse_swap_arguments(const std::vector<std::string>& args,
                                               const char* pkexec_uid) {
  const auto usage = [] {
    return fail_with(refused(
        "usage: mirel-swap-helper (--archive | --delta) FILE --signature FILE --version VERSION "
        "[--allow-downgrades] LOCATION"));
  };
  // The order is fixed: kind, file, "--signature", file, "--version", version, location make
  // seven, and an eighth is only accepted as "--allow-downgrades" at index 6, just before the
  // location.
  if (args.size() != 7 && args.size() != 8) return usage();
  SwapRequest request;
  if (args[0] != "--archive" && args[0] != "--delta") return usage();
  request.delta = args[0] == "--delta";
  if (args[2] != "--signature" || args[4] != "--version") return usage();
  if (args.size() == 8 && args[6] != "--allow-downgrades") return usage();
  request.file = args[1];
  request.signature = args[3];
  request.version = args[5];
  request.allow_downgrades = args.size() == 8;
  request.location = args.back();
  for (const auto* path : {&request.file, &request.signature, &request.location}) {
    if (!normal_absolute(*path)) return fail_with(refused("paths must be absolute and normal"));
  }
  // "/" counts as normal and absolute but has no name to open within a parent.
  if (request.location == "/") return fail_with(refused("the install location cannot be /"));
  if (!Version::parse(request.version)) {
    return fail_with(refused(fmt::format("{} is not a version", request.version)));
  }
  if (pkexec_uid != nullptr) {
    const std::string_view text = pkexec_uid;
    unsigned uid = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), uid);
    // The whole text must be the number: "1000" passes, "1000x" stops before the end, and "-1" or
    // a value too large for unsigned sets `ec`.
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) {
      return fail_with(refused("PKEXEC_UID is not a user id"));
    }
    request.caller_uid = uid;
    request.caller_known = true;
  } else if (::geteuid() != 0) {
    // When root runs the helper without PKEXEC_UID, neither branch is taken: caller_known stays
    // false and read_callers_file settles the id from the payload.
    request.caller_uid = ::geteuid();
    request.caller_known = true;
  }
  return request;
}

UpdateResult<std::string> helper_folder() {
  // The same notion of the running executable as the shell's (check.hpp), so that the folder the
  // shell names and the one the helper serves are found alike.
  auto executable = running_executable_path();
  if (!executable) return std::unexpected(executable.error());
  return application_folder_of(*executable, kHostRules);
}

UpdateResult<void> run_swap(const SwapRequest& request) {
  // Only the application the helper belongs to is ever replaced.
  if (request.location != request.own_folder) {
    return fail_with(refused(fmt::format("{} is not the folder of this helper ({})",
                                         request.location, request.own_folder)));
  }
  const uid_t owner = ::geteuid();  // root, when run through pkexec
  const std::filesystem::path location(request.location);
  auto parent = open_trusted(location.parent_path(), owner, request.rules);
  if (!parent) return std::unexpected(parent.error());
  struct stat st {};
  if (::fstat(parent->get(), &st) != 0)
    return fail_with(fs::os_error("cannot read the parent", errno));
  // Stricter than the walk, which lets a sticky folder or, for an unprivileged run, a root-owned
  // parent through. Here the owner must match exactly and sticky is refused, because others could
  // still create entries beside the location.
  if (others_may_change_parent(st, owner, request.rules)) {
    return fail_with(refused("other users may change the install location's folder"));
  }
  const std::string name = location.filename().native();
  auto installed = fs::open_dir_at(parent->get(), name);
  if (!installed) return std::unexpected(installed.error());
  struct stat installed_st {};
  if (::fstat(installed->get(), &installed_st) != 0)
    return fail_with(fs::os_error("cannot read the install location", errno));
  // The admin group's exception does not reach the application folder itself: group write is
  // refused here under both rule sets.
  if (installed_st.st_uid != owner || (installed_st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return fail_with(refused("other users may change the install location"));
  }
  if (!is_application_folder(installed->get(), name, owner, request.rules)) {
    return fail_with(errors::not_an_app_folder(request.location));
  }

  // What the caller hands over is read once, into memory, and only that copy is used.
  unsigned uid = request.caller_uid;
  auto payload =
      read_callers_file(request.file, uid, request.caller_known, default_max_download_bytes());
  if (!payload) return std::unexpected(payload.error());
  // By now the id is known either way, hence `true`: the signature must belong to the same user as
  // the payload.
  auto signature = read_callers_file(request.signature, uid, true, kMaxSignatureBytes);
  if (!signature) return std::unexpected(signature.error());
  const std::string signature_text(reinterpret_cast<const char*>(signature->data()),
                                   signature->size());
  // Must come before the installation, which unpacks the bytes. Changing the file on disk after
  // the read has no effect, as verification and installation share one buffer.
  if (auto verified = minisign::verify(payload->bytes(), signature_text, request.pubkey);
      !verified) {
    return verified;
  }

  // The version comes from the caller and is only what the package is expected to be; identifier
  // and current version are the program's own.
  const InstallTarget target{
      .location = location,
      .expected = BundleExpectation{.identifier = request.identifier,
                                    .version = request.version,
                                    .current_version = request.current_version,
                                    .allow_downgrades = request.allow_downgrades},
      .signature = signature_text};
  InstallEnvironment environment;
  // Leaves out set-id and sticky bits and write permission for group and others: 04775 would
  // become 0755, and 0666 would become 0644.
  environment.limits.permission_mask = 0755;
  return request.delta ? install_delta(target, payload->bytes(), environment)
                       : install_update(target, payload->bytes(), environment);
}

}  // namespace mirel::update
