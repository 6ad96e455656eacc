// mirel-release: the maker's side of updates. Makes the signing key pair, packs the installed
// application folder into the update archive, makes the delta from the previous release, signs
// them and writes the update manifest, in the formats the shell's updater reads (minisign keys
// and signatures, gzip + tar, zstd + tar deltas, manifest JSON).
#include <fmt/format.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bundle.hpp"
#include "commands.hpp"
#include "delta.hpp"

namespace {

using namespace mirel::release;

// The exit code of a run whose arguments parsed but whose work then failed. Mistakes found while
// parsing give 2 instead, so a calling script can tell a bad command line from a failed job.
constexpr int kFailed = 1;
constexpr int kUsage = 2;

// Each command's usage with its own options, printed by `mirel-release COMMAND --help`; the tool's
// --help lists the commands' lines alone.
struct Usage {
  // Has to begin with exactly two spaces, the command's name and then padding: print_command_usage
  // skips two characters and cuts the name at the next space. Both texts carry their own final
  // newline, since fputs adds none.
  const char* synopsis;
  const char* options;
};

// Appended to the help of keygen and sign, the two commands here that fill in a PasswordSource.
constexpr const char* kPasswordText =
    R"(The secret key's password is read from the terminal without echo, or from --password-file
FILE (its first line) or the environment variable MIREL_RELEASE_PASSWORD (for CI).
)";

constexpr Usage kKeygenUsage = {
    R"(  keygen   [-p FILE] [-s FILE] [--no-password] [--password-file FILE] [-f]
           a new signing key pair in minisign's formats; prints the base64 public key to pass
           as MIREL_UPDATE_PUBKEY
)",
    R"(  -p, --public-key FILE    the public key file to write (default mirel.pub)
  -s, --secret-key FILE    the secret key file to write, mode 0600 (default mirel.key)
  --no-password            leave the secret key unencrypted (for a CI secrets store)
  --password-file FILE     the new password is the file's first line
  -f, --force              replace existing key files
  -h, --help               this text
)"};
constexpr Usage kBundleUsage = {
    R"(  bundle   FOLDER -o ARCHIVE [--top NAME] [-f]
           packs an installed application folder (one holding .mirel-bundle, or a macOS .app)
           into a .tar.gz; the same folder gives the same bytes
)",
    R"(  -o, --output ARCHIVE     the archive to write
  --top NAME               the archive's top folder (default: the folder's name)
  -f, --force              replace an existing archive
  -h, --help               this text
Every entry's time is 0, or SOURCE_DATE_EPOCH when it is set (a file older than that keeps its
own), so the same tree gives the same archive however often its files were touched.
)"};
constexpr Usage kDeltaUsage = {
    R"(  delta    OLD_FOLDER NEW_FOLDER -o FILE [-f]
           the update delta from the previous release's application folder to the new one:
           what changed, as patches where they are smaller (sign it like the archive)
)",
    R"(  -o, --output FILE        the delta to write
  -f, --force              replace an existing file
  -h, --help               this text
)"};
constexpr Usage kSignUsage = {
    R"(  sign     FILE [-s FILE] [-p FILE] [-t COMMENT] [-c COMMENT] [--password-file FILE] [-f]
           signs FILE (pre-hashed, as minisign -S) and writes FILE.sig beside it
)",
    R"(  -s, --secret-key FILE    the secret key (default mirel.key)
  -p, --public-key FILE    check that this public key is the secret key's other half
  -t, --trusted-comment C  the signed comment (default timestamp:...<tab>file:...<tab>hashed)
  -c, --untrusted-comment C
                           the unsigned comment line
  --password-file FILE     the password is the file's first line
  -f, --force              replace a FILE.sig made with another key
  -h, --help               this text
)"};
constexpr Usage kManifestUsage = {
    R"(  manifest FILE --version VERSION [--notes TEXT | --notes-file FILE] [--pub-date DATE]
           [-p FILE] [--new-key] --platform KEY --url URL --signature FILE.sig
           [--delta-from VERSION --delta-url URL --delta-signature FILE.sig ...] ...
           writes or updates the update manifest; each --delta-from adds a delta from that
           version to the platform before it
)",
    R"(  --version VERSION        the release's version
  --notes TEXT             the release notes
  --notes-file FILE        the release notes, read from FILE
  --pub-date DATE          the RFC 3339 publication time (default: now; kept for the same version)
  -p, --public-key FILE    check each signature's key and trusted comment with this key
  --new-key                accept signatures of another key than the published entries'
  --platform KEY           a platform entry, e.g. linux-x86_64; its --url and --signature follow
  --url URL                the platform's archive address (absolute http or https)
  --signature FILE.sig     the archive's signature file (from sign)
  --delta-from VERSION     a delta from VERSION for the platform before it; its --delta-url and
  --delta-url URL            --delta-signature follow
  --delta-signature FILE.sig
  -h, --help               this text
)"};
// Starts with a line break because it is printed straight after the last synopsis, and the blank
// line sets the two apart.
constexpr const char* kToolOptionsText = R"(
  mirel-release COMMAND --help    a command's options
  mirel-release --version         the tool's version
)";

// Returns 0, which each command passes on as the exit code, so asking for help counts as success.
// `password` adds the note on password sources below the options.
int print_command_usage(const Usage& usage, bool password) {
  // The synopsis without the list's indent and the padding after the command's name.
  const std::string_view synopsis(usage.synopsis + 2);
  // For "  keygen   [-p FILE]" the indent is already gone, so name_end is 6, the name is "keygen",
  // and the rest begins at "[-p FILE]", past the three padding spaces.
  const std::size_t name_end = synopsis.find(' ');
  const std::string_view name = synopsis.substr(0, name_end);
  const std::string_view rest = synopsis.substr(synopsis.find_first_not_of(' ', name_end));
  // `name` has no NUL where it ends, so printf is given explicit lengths, and "%.*s" takes those
  // as int. `rest` still holds the synopsis's further lines and its last newline, which is why
  // "options:" needs just one more line break for a blank line.
  std::printf("usage: mirel-release %.*s %.*s", static_cast<int>(name.size()), name.data(),
              static_cast<int>(rest.size()), rest.data());
  std::fputs("\noptions:\n", stdout);
  std::fputs(usage.options, stdout);
  if (password) {
    std::fputs("\n", stdout);
    std::fputs(kPasswordText, stdout);
  }
  return 0;
}

int print_tool_usage() {
  std::fputs("usage: mirel-release COMMAND [options]\n\n", stdout);
  // Pointers avoid copying the entries, and the order here is the order on screen. A new command
  // needs an entry here as well as a branch in main.
  for (const Usage* usage :
       {&kKeygenUsage, &kBundleUsage, &kDeltaUsage, &kSignUsage, &kManifestUsage}) {
    std::fputs(usage->synopsis, stdout);
  }
  std::fputs(kToolOptionsText, stdout);
  return 0;
}

bool is_help(std::string_view arg) {
  return arg == "-h" || arg == "--help";
}

// The arguments and a cursor over them. `at` points at the next unread one: a command's loop takes
// the option with list[at++], and value() takes what follows it, so both must advance the same
// cursor or a value would be read again as an option.
struct Args {
  std::vector<std::string> list;
  std::size_t at = 0;
  bool done() const { return at >= list.size(); }
  std::string_view peek() const { return list[at]; }
  std::optional<std::string> value(std::string_view option) {
    // The message is printed here, so callers that get nullopt return kUsage without printing
    // another. What follows the option is taken as it is, even with a leading dash: "--notes -x"
    // gives the notes "-x".
    if (at >= list.size()) {
      std::fprintf(stderr, "mirel-release: %.*s needs a value\n", static_cast<int>(option.size()),
                   option.data());
      return std::nullopt;
    }
    return list[at++];
  }
};

int usage_error(const std::string& message) {
  std::fprintf(stderr, "mirel-release: %s\n(mirel-release --help for usage)\n", message.c_str());
  return kUsage;
}

int failed(const mirel::Error& error) {
  std::fprintf(stderr, "mirel-release: %s\n", error.message.c_str());
  return kFailed;
}

bool is(std::string_view arg, const char* short_name, const char* long_name) {
  // A null short name is allowed for options with a long form alone. It must be tested first,
  // since comparing a string_view with a null pointer is undefined.
  return (short_name && arg == short_name) || arg == long_name;
}

// Options every command shares; true when `arg` was one of them. `bad` is set on a missing value.
bool common_option(std::string_view arg, Args& args, PasswordSource& password, bool& force,
                   bool& bad) {
  // Called from keygen and sign. The commands without a password test for -f themselves.
  if (is(arg, "-f", "--force")) {
    force = true;
    return true;
  }
  if (arg == "--password-file") {
    auto v = args.value(arg);
    // The result is still true for a missing value, because the option was recognised. The caller
    // therefore has to look at `bad` inside its own branch, or the command would go on as if no
    // password file had been named.
    if (!v) bad = true;
    password.file = v;
    return true;
  }
  return false;
}

// MIREL_TEST_KDF=interactive: cheap scrypt for tests of password-protected keys (builds with
// MIREL_TEST_HOOKS only; a shipped tool always uses minisign's own work factors).
KdfCost kdf_cost() {
#ifdef MIREL_TEST_HOOKS
  // The null test comes before the string_view is built, as getenv returns null for an unset
  // variable.
  if (const char* v = std::getenv("MIREL_TEST_KDF"); v && std::string_view(v) == "interactive") {
    return interactive_kdf_cost();
  }
#endif
  return sensitive_kdf_cost();
}

int keygen(Args& args) {
  KeygenOptions o;
  // Set before parsing, as no option changes the work factors.
  o.cost = kdf_cost();
  while (!args.done()) {
    const std::string arg(args.list[args.at++]);
    // Help wins as soon as the loop reaches it, before any check for missing or conflicting
    // arguments. An error further left on the command line is still reported first.
    if (is_help(arg)) return print_command_usage(kKeygenUsage, true);
    bool bad = false;
    if (common_option(arg, args, o.password, o.force, bad)) {
      if (bad) return kUsage;
    } else if (is(arg, "-p", "--public-key")) {
      auto v = args.value(arg);
      if (!v) return kUsage;
      o.public_key = *v;
    } else if (is(arg, "-s", "--secret-key")) {
      auto v = args.value(arg);
      if (!v) return kUsage;
      o.secret_key = *v;
    } else if (arg == "--no-password") {
      o.no_password = true;
    } else {
      // keygen takes no positional arguments, so a stray word is refused just like an unknown
      // option.
      return usage_error("keygen: unknown argument " + arg);
    }
  }
  // Tested after the loop so that the order of the two options makes no difference.
  if (o.no_password && o.password.file) {
    return usage_error("keygen: --no-password and --password-file exclude each other");
  }
  auto pub = run_keygen(o);
  if (!pub) return failed(pub.error());
  // The message goes to standard error and the key alone to standard output, so a script can
  // capture the key with a plain command substitution. Printing anything else on standard output
  // would break that.
  std::fprintf(stderr,
               "mirel-release: wrote %s and %s (mode 0600%s); the public key for "
               "MIREL_UPDATE_PUBKEY:\n",
               o.public_key.c_str(), o.secret_key.c_str(),
               o.no_password ? ", not password-protected" : "");
  std::printf("%s\n", pub->c_str());
  return 0;
}

int bundle(Args& args) {
  std::optional<std::string> folder, output;
  BundleOptions o;
  while (!args.done()) {
    const std::string arg(args.list[args.at++]);
    if (is_help(arg)) return print_command_usage(kBundleUsage, false);
    if (is(arg, "-f", "--force")) {
      o.overwrite = true;
    } else if (is(arg, "-o", "--output")) {
      output = args.value(arg);
      if (!output) return kUsage;
    } else if (arg == "--top") {
      auto v = args.value(arg);
      if (!v) return kUsage;
      // Without --top, o.top keeps the default from BundleOptions.
      o.top = *v;
    } else if (arg.starts_with("-") && arg.size() > 1) {
      // Only words longer than a single "-" count as options here; a lone "-" falls through and is
      // taken as the folder name.
      return usage_error("bundle: unknown option " + arg);
    } else if (!folder) {
      folder = arg;
    } else {
      return usage_error("bundle: one folder only (got " + *folder + " and " + arg + ")");
    }
  }
  if (!folder || !output) return usage_error("bundle: give the folder and -o ARCHIVE");
  // An empty SOURCE_DATE_EPOCH counts as unset. A value that does not parse stops the run before
  // the archive is started, with exit code 1 rather than 2, since it comes from the environment
  // and not from the arguments.
  if (const char* epoch = std::getenv("SOURCE_DATE_EPOCH"); epoch && *epoch) {
    auto seconds = parse_source_date_epoch(epoch);
    if (!seconds) return failed(seconds.error());
    o.source_date_epoch = *seconds;
  }
  auto done = bundle_folder(*folder, *output, o);
  if (!done) return failed(done.error());
  // The casts match "%llu" whatever integer type the counters have; a mismatch in a variadic call
  // would be undefined.
  std::fprintf(stderr, "mirel-release: wrote %s (%llu entries, %llu bytes of files, %llu bytes)\n",
               output->c_str(), static_cast<unsigned long long>(done->entries),
               static_cast<unsigned long long>(done->file_bytes),
               static_cast<unsigned long long>(done->archive_bytes));
  return 0;
}

int delta(Args& args) {
  std::vector<std::string> folders;
  std::optional<std::string> output;
  bool force = false;
  while (!args.done()) {
    const std::string arg(args.list[args.at++]);
    if (is_help(arg)) return print_command_usage(kDeltaUsage, false);
    if (is(arg, "-f", "--force")) {
      force = true;
    } else if (is(arg, "-o", "--output")) {
      output = args.value(arg);
      if (!output) return kUsage;
    } else if (arg.starts_with("-") && arg.size() > 1) {
      return usage_error("delta: unknown option " + arg);
    } else if (folders.size() < 2) {
      // Position gives the meaning: the first folder is the previous release's, the second the new
      // one. A third word is refused at once instead of replacing either.
      folders.push_back(arg);
    } else {
      return usage_error("delta: two folders only (the previous release's and the new one)");
    }
  }
  // Covers zero or one folder as well as a missing -o, so the indexing of folders[0] and
  // folders[1] below stays in range.
  if (folders.size() != 2 || !output) {
    return usage_error("delta: give OLD_FOLDER NEW_FOLDER and -o FILE");
  }
  auto done = write_delta(folders[0], folders[1], *output, force);
  if (!done) return failed(done.error());
  std::fprintf(stderr,
               "mirel-release: wrote %s (%llu entries: %llu unchanged, %llu patched, %llu whole; "
               "%llu bytes)\n",
               output->c_str(), static_cast<unsigned long long>(done->entries),
               static_cast<unsigned long long>(done->unchanged),
               static_cast<unsigned long long>(done->patched),
               static_cast<unsigned long long>(done->whole),
               static_cast<unsigned long long>(done->delta_bytes));
  return 0;
}

int sign(Args& args) {
  SignOptions o;
  std::optional<std::string> file;
  while (!args.done()) {
    const std::string arg(args.list[args.at++]);
    if (is_help(arg)) return print_command_usage(kSignUsage, true);
    bool bad = false;
    if (common_option(arg, args, o.password, o.force, bad)) {
      if (bad) return kUsage;
    } else if (is(arg, "-s", "--secret-key")) {
      auto v = args.value(arg);
      if (!v) return kUsage;
      o.secret_key = *v;
    } else if (is(arg, "-p", "--public-key")) {
      auto v = args.value(arg);
      if (!v) return kUsage;
      o.public_key = *v;
    } else if (is(arg, "-t", "--trusted-comment")) {
      // Stored straight into the optional, so "not given" and "given but empty" stay different: an
      // empty string passes the test below, while nullopt here can only mean that the value was
      // missing.
      o.trusted_comment = args.value(arg);
      if (!o.trusted_comment) return kUsage;
    } else if (is(arg, "-c", "--untrusted-comment")) {
      o.untrusted_comment = args.value(arg);
      if (!o.untrusted_comment) return kUsage;
    } else if (arg.starts_with("-") && arg.size() > 1) {
      return usage_error("sign: unknown option " + arg);
    } else if (!file) {
      file = arg;
    } else {
      return usage_error("sign: one file at a time (got " + *file + " and " + arg + ")");
    }
  }
  if (!file) return usage_error("sign: give the file to sign");
  // `file` is an optional so that a second name can be told from the first; the options get it
  // once it is known to be there.
  o.file = *file;
  auto written = run_sign(o);
  if (!written) return failed(written.error());
  std::fprintf(stderr, "mirel-release: wrote %s\n", written->c_str());
  return 0;
}

// Parsing depends on order: --url, --signature and the delta options belong to the last --platform
// before them. Signature file names are kept in lists beside the request, matched to platforms and
// deltas by index, so much of the checking here keeps those indexes in step.
int manifest(Args& args) {
  ManifestOptions o;
  std::optional<std::string> file;
  bool have_version = false;
  std::vector<bool> have_url;
  while (!args.done()) {
    const std::string arg(args.list[args.at++]);
    auto need = [&]() -> std::optional<std::string> { return args.value(arg); };
    if (is_help(arg)) return print_command_usage(kManifestUsage, false);
    // This is the release's version. The tool's own --version is recognised by main only in the
    // command's place, so the two do not collide.
    if (arg == "--version") {
      auto v = need();
      if (!v) return kUsage;
      o.request.version = *v;
      have_version = true;
    } else if (arg == "--notes") {
      o.request.notes = need();
      if (!o.request.notes) return kUsage;
    } else if (arg == "--notes-file") {
      auto v = need();
      if (!v) return kUsage;
      o.notes_file = *v;
    } else if (arg == "--pub-date") {
      o.request.pub_date = need();
      if (!o.request.pub_date) return kUsage;
    } else if (is(arg, "-p", "--public-key")) {
      auto v = need();
      if (!v) return kUsage;
      o.public_key = *v;
    } else if (arg == "--new-key") {
      o.request.new_key = true;
    } else if (arg == "--platform") {
      auto v = need();
      if (!v) return kUsage;
      // The two empty strings are the address, filled in by a later --url, and the signature text.
      // The name of the signature file goes to o.signature_files instead. have_url grows with the
      // platforms, one flag for each.
      o.request.platforms.push_back({*v, "", ""});
      have_url.push_back(false);
    } else if (arg == "--url" || arg == "--signature") {
      auto v = need();
      if (!v) return kUsage;
      if (o.request.platforms.empty()) return usage_error(arg + " comes after --platform KEY");
      auto& p = o.request.platforms.back();
      if (arg == "--url") {
        if (have_url.back()) return usage_error("two --url for platform " + p.key);
        p.url = *v;
        have_url.back() = true;
      } else {
        // Equal sizes mean the current platform already has its signature. With one platform, the
        // first --signature finds 0 against 1 and is added; a second finds 1 against 1 and is
        // refused.
        if (o.signature_files.size() == o.request.platforms.size()) {
          return usage_error("two --signature for platform " + p.key);
        }
        o.signature_files.push_back(*v);
      }
    } else if (arg == "--delta-from" || arg == "--delta-url" || arg == "--delta-signature") {
      auto v = need();
      if (!v) return kUsage;
      if (o.request.platforms.empty()) return usage_error(arg + " comes after --platform KEY");
      auto& p = o.request.platforms.back();
      // Gives every platform so far a list, empty for those without deltas, so that index i means
      // the same platform in both vectors. If only the second platform has a delta, the size goes
      // from 0 to 2 and back() is the second one's list.
      o.delta_signature_files.resize(o.request.platforms.size());
      auto& files = o.delta_signature_files.back();
      if (arg == "--delta-from") {
        p.deltas.push_back({*v, "", ""});
        // An empty placeholder keeps this list as long as p.deltas. The two options that follow
        // may then come in either order, and an empty string means "not given yet".
        files.emplace_back();
      } else if (p.deltas.empty()) {
        return usage_error(arg + " comes after --delta-from VERSION");
      } else if (arg == "--delta-url") {
        if (!p.deltas.back().url.empty()) return usage_error("two --delta-url for one delta");
        p.deltas.back().url = *v;
      } else {
        if (!files.back().empty()) return usage_error("two --delta-signature for one delta");
        files.back() = *v;
      }
    } else if (arg.starts_with("-") && arg.size() > 1) {
      return usage_error("manifest: unknown option " + arg);
    } else if (!file) {
      file = arg;
    } else {
      return usage_error("manifest: one manifest file only");
    }
    // Run after each argument, so a new --platform is refused while the one before it lacks a
    // signature. With two platforms and no signature, 0 + 1 < 2 holds and platforms[0] is named.
    // Otherwise the second platform's signature would land at index 0 and count as the first's.
    // Adding on the left avoids subtracting from a size of zero, which would wrap.
    if (o.signature_files.size() + 1 < o.request.platforms.size()) {
      return usage_error("platform " + o.request.platforms[o.request.platforms.size() - 2].key +
                         " has no --signature");
    }
  }
  if (!file) return usage_error("manifest: give the manifest file to write");
  if (!have_version) return usage_error("manifest: give --version");
  if (o.request.notes && o.notes_file) return usage_error("give --notes or --notes-file, not both");
  for (std::size_t i = 0; i < o.request.platforms.size(); ++i) {
    if (!have_url[i])
      return usage_error("platform " + o.request.platforms[i].key + " has no --url");
    // The check in the loop lets the last platform be one signature behind, as its option may
    // still follow. Here nothing can follow, so that gap is an error.
    if (i >= o.signature_files.size()) {
      return usage_error("platform " + o.request.platforms[i].key + " has no --signature");
    }
  }
  for (std::size_t i = 0; i < o.request.platforms.size(); ++i) {
    const auto& p = o.request.platforms[i];
    for (std::size_t d = 0; d < p.deltas.size(); ++d) {
      // delta_signature_files may be shorter than the platform list when the last platforms have
      // no deltas. Indexing it is still in range, because this line is reached only for a platform
      // with a delta, and --delta-from made its list.
      if (p.deltas[d].url.empty() || o.delta_signature_files[i][d].empty()) {
        return usage_error("the delta from " + p.deltas[d].from + " for platform " + p.key +
                           " needs --delta-url and --delta-signature");
      }
    }
  }
  o.file = *file;
  // `o` is moved from and must not be read after this; the closing message uses `file`, which is a
  // separate copy.
  auto dropped = run_manifest(std::move(o));
  if (!dropped) return failed(dropped.error());
  // Dropped entries are reported but are no failure: the manifest has been written and the exit
  // code stays 0.
  for (const auto& key : *dropped) {
    std::fprintf(stderr, "mirel-release: dropped %s: its entry was for the previous version\n",
                 key.c_str());
  }
  std::fprintf(stderr, "mirel-release: wrote %s\n", file->c_str());
  return 0;
}

}  // namespace

// The mask set first replaces the inherited one, so files created later do not get their
// permissions from the caller's setting: a request for 0666 gives 0644, and 0600 stays 0600.
int main(int argc, char** argv) {
  ::umask(022);
  // Skips the program's name. With argc of 0 both pointers are equal and the list is empty, so
  // that case ends in "no command given" too, instead of reading past the array.
  Args args{{argv + (argc > 0 ? 1 : 0), argv + argc}};
  if (args.done()) return usage_error("no command given");
  const std::string command(args.list[args.at++]);
  if (is_help(command) || command == "help") return print_tool_usage();
  if (command == "--version") {
    std::printf("mirel-release %s\n", MIREL_RELEASE_VERSION);
    return 0;
  }
  if (command == "keygen") return keygen(args);
  if (command == "bundle") return bundle(args);
  if (command == "delta") return delta(args);
  if (command == "sign") return sign(args);
  if (command == "manifest") return manifest(args);
  return usage_error("unknown command " + command);
}
