// The privileged helper's checks of its arguments and of what it is asked to install (the
// maker's signed archive for this build, at its installed location only), run as root as pkexec
// runs it, and the AppleScript text that runs it on macOS.
#include "update/swap_helper.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <optional>

#include "fs_fixture.hpp"
#include "platform/privileged.hpp"
#include "signed_fixture.hpp"
#include "tar_builder.hpp"
#include "update/privileged_script.hpp"

namespace mirel::update {
namespace {

// Tests the helper's argument parser, the helper as a running program, and the AppleScript text
// that starts it. The parser and script tests work on strings alone. The program tests copy the
// real helper into an Installed scene that it would accept, let a case spoil the scene and return
// the arguments, then start the helper and judge it by exit status, error text and the tree left
// behind. They skip unless run as root with a helper that was built with the development key.
TEST(SwapHelper, ArgumentsAreCheckedBeforeAnythingElse) {
  struct Case {
    std::vector<std::string> args;
    const char* pkexec_uid;
    bool ok;
  };
  // The cases replace entries by position: 0 and 1 are the payload option and its path, 2 and 3
  // the signature, 4 and 5 the version, 6 the location.
  const std::vector<std::string> good = {"--archive",    "/tmp/w/u.tar.gz", "--signature",
                                         "/tmp/w/u.sig", "--version",       "0.2.0",
                                         "/opt/Mirel"};
  auto with = [&](std::size_t at, std::string value) {
    auto args = good;
    args[at] = std::move(value);
    return args;
  };
  auto downgrade = good;
  // The location stays last, so the flag lands at index 6 and the location moves to 7.
  downgrade.insert(downgrade.end() - 1, "--allow-downgrades");
  // A null uid stands for an unset PKEXEC_UID and is accepted, while a variable that is set but
  // empty, signed, followed by letters or too large is refused: 99999999999 exceeds the 4294967295
  // of a 32-bit uid. Paths must be absolute and already in plain form, so "..", a doubled slash
  // and a trailing slash are refused and not tidied up.
  const std::vector<Case> cases = {
      {good, "1000", true},
      {good, nullptr, true},
      {with(0, "--delta"), "1000", true},
      {downgrade, "1000", true},
      // The interface of old: a staged folder and the location.
      {{"/tmp/staging", "/opt/Mirel"}, "1000", false},
      {with(0, "--folder"), "1000", false},
      {with(2, "--sig"), "1000", false},
      {with(4, "--versions"), "1000", false},
      {with(5, "latest"), "1000", false},
      {with(1, "tmp/u.tar.gz"), "1000", false},
      {with(3, "/tmp/../etc/shadow"), "1000", false},
      {with(6, "/opt/Mirel/"), "1000", false},
      {with(6, "/opt//Mirel"), "1000", false},
      {with(6, "/"), "1000", false},
      {[&] {
         auto args = downgrade;
         // Replaces the one optional flag, so an unknown option stands exactly where the parser
         // would accept the known one.
         args[6] = "--allow-everything";
         return args;
       }(),
       "1000", false},
      {good, "", false},
      {good, "-1", false},
      {good, "10x", false},
      {good, "99999999999", false},
  };
  for (const auto& c : cases) {
    // The null uid needs its own text here, because appending a null char pointer to a string is
    // undefined.
    SCOPED_TRACE(::testing::PrintToString(c.args) + " uid " + (c.pkexec_uid ? c.pkexec_uid : "-"));
    auto request = parse_swap_arguments(c.args, c.pkexec_uid);
    EXPECT_EQ(request.has_value(), c.ok);
    // The accepted rows that have a uid all use "1000"; the row without one has nothing to
    // compare.
    if (request && c.pkexec_uid) {
      EXPECT_EQ(request->caller_uid, 1000u);
    }
  }
  auto parsed = parse_swap_arguments(downgrade, "1000");
  ASSERT_TRUE(parsed);
  EXPECT_FALSE(parsed->delta);
  EXPECT_TRUE(parsed->allow_downgrades);
  EXPECT_EQ(parsed->file, "/tmp/w/u.tar.gz");
  EXPECT_EQ(parsed->signature, "/tmp/w/u.sig");
  EXPECT_EQ(parsed->version, "0.2.0");
  EXPECT_EQ(parsed->location, "/opt/Mirel");
  // What the shell's runner hands over is what the helper reads.
  auto round_trip = parse_swap_arguments(
      platform::swap_helper_arguments({.payload = platform::PrivilegedSwap::Payload::Delta,
                                       .file = "/tmp/w/u.delta",
                                       .signature = "/tmp/w/u.sig",
                                       .version = "1.2.3-rc.1+b",
                                       .location = "/opt/Mirel"}),
      "1000");
  ASSERT_TRUE(round_trip);
  EXPECT_TRUE(round_trip->delta);
  // The request leaves allow_downgrades at its default, so the flag must be absent from the
  // arguments and not passed with some value.
  EXPECT_FALSE(round_trip->allow_downgrades);
  // The version has a pre-release and a build part, which shows that both survive the way through
  // the arguments.
  EXPECT_EQ(round_trip->version, "1.2.3-rc.1+b");
}

// --- the installed program, as root -----------------------------------------------------------

constexpr unsigned kCaller = 12345;       // the user who asked for the update
constexpr const char* kNewer = "99.0.0";  // newer than the helper's own build

// A bundle archive whose marker names `identifier` and `version`.
std::string bundle_archive(const std::string& version,
                           const std::string& identifier = MIREL_IDENTIFIER) {
  // The modes are deliberately too wide: 06777 asks for set-user-id, set-group-id and write access
  // for everyone, and 02777 for a set-group-id folder. The installation test expects 0755 for
  // both.
  auto gz = testing::TarBuilder()
                .dir("Mirel/")
                .file("Mirel/.mirel-bundle", testing::marker_for(version, identifier))
                .file("Mirel/version", "new", 06777)
                .dir("Mirel/bin/", 02777)
                .file("Mirel/bin/tool", "#!/bin/sh\n", 0755)
                .gzip();
  return std::string(gz.begin(), gz.end());
}

// An installed application as a system-wide install lays it out, with the real helper inside,
// and the caller's signed archive. Each case of the table spoils one thing.
struct Installed {
  // The modes are set with chmod so that the umask has no say in who may write. root is included
  // because the helper also looks at the folders above the location's parent.
  Installed() {
    ::chmod(root.path().c_str(), 0755);
    testing::write_file(location / ".mirel-bundle", testing::marker_for(MIREL_VERSION));
    testing::write_file(location / "version", "old");
    // The helper derives the folder it serves from its own path, so it has to lie inside location;
    // started from the build folder it would refuse this location.
    std::filesystem::copy_file(MIREL_SWAP_HELPER, helper);
    ::chmod(helper.c_str(), 0755);
    ::chmod(location.c_str(), 0755);
    ::chmod(parent.c_str(), 0755);
    std::filesystem::create_directories(handed);
    hand_over(bundle_archive(kNewer));
  }

  // The caller's files: `payload` and a signature of `signed_bytes` (the payload's by default).
  void hand_over(const std::string& payload, std::optional<std::string> signature = {}) {
    testing::write_file(handed / "update.tar.gz", payload);
    // A signature that is passed in is written as it is, even one that does not fit the payload;
    // without one, the payload itself is signed.
    testing::write_file(handed / "update.sig",
                        signature ? *signature : testing::minisign_signature(payload));
    // The helper refuses files that do not belong to the user named in PKEXEC_UID, so the folder
    // and both files go to kCaller once they are written. Changing the owner needs root, which the
    // program tests ask for first.
    for (const auto& p : {handed, handed / "update.tar.gz", handed / "update.sig"})
      (void)!::chown(p.c_str(), kCaller, kCaller);
  }

  // Reads version and allow_downgrades when called, so a case has to set them before it asks for
  // the arguments. The location is a parameter because some cases name another folder than the one
  // the helper lies in. The cases rely on the order: the payload's path is at index 1 and the
  // location comes last.
  std::vector<std::string> args(const std::string& named_location) const {
    return platform::swap_helper_arguments({.file = handed / "update.tar.gz",
                                            .signature = handed / "update.sig",
                                            .version = version,
                                            .allow_downgrades = allow_downgrades,
                                            .location = named_location});
  }

  // Runs the helper as pkexec would; its exit status, and its message in `message`.
  int run(const std::vector<std::string>& arguments) {
    // Lies outside parent, so the log does not count as an entry beside the installation.
    const std::string log = (root.path() / "helper.log").native();
    std::vector<std::string> argv = {helper.native()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    // posix_spawn takes a null-terminated array of writable pointers. They point into argv's
    // strings, so argv must be complete before this and stay unchanged until the spawn.
    std::vector<char*> pointers;
    for (auto& a : argv) pointers.push_back(a.data());
    pointers.push_back(nullptr);
    // The helper gets these two variables and nothing of the test's own environment. env points
    // into both strings, so they have to outlive the spawn call.
    std::string uid = "PKEXEC_UID=" + std::to_string(kCaller);
    std::string dpkg = "MIREL_TEST_DPKG_INFO_DIR=" + dpkg_info.native();
    char* env[] = {uid.data(), dpkg.data(), nullptr};
    // Sends the helper's standard error to the log, emptied at each start so that a message
    // belongs to this run.
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                       0600);
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, pointers[0], &actions, nullptr, pointers.data(), env);
    ::posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns its error directly. An exit status lies between 0 and 255, so -1, also
    // given when a signal ended the helper, cannot match an expected status.
    if (spawned != 0) return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Read after waitpid, when the helper has written all it will write.
    message = testing::read_file(log);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  int run() { return run(args(location.native())); }

  // Counts location itself, so 1 means that nothing else is left in the parent.
  std::size_t entries_beside() const {
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(parent),
                                                  std::filesystem::directory_iterator()));
  }

  // Comes first because the paths below are built from it, in the order they are declared.
  testing::TempDir root;
  std::filesystem::path parent = root.path() / "apps";
  std::filesystem::path location = parent / "Mirel";
  std::filesystem::path helper = location / "mirel-swap-helper";
  std::filesystem::path handed = root.path() / "handed";
  std::filesystem::path dpkg_info = root.path() / "dpkg-info";  // empty: no package owns it
  std::string version = kNewer;
  bool allow_downgrades = false;
  std::string message;
};

TEST(SwapHelperProgram, RefusesWhatTheMakerDidNotSignForThisBuild) {
  if (::geteuid() != 0) GTEST_SKIP() << "the helper's refusals are those of a program run as root";
#ifndef MIREL_HELPER_HAS_DEV_KEY
  GTEST_SKIP() << "this tree's helper verifies with a key whose secret half the tests lack";
#endif
  struct Case {
    const char* name;
    std::function<std::vector<std::string>(Installed&)> spoil;  // returns the arguments
    int status;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"an unsigned folder in place of the archive",
       [](Installed& s) {
         // The folder has a proper marker with a newer version, so what is refused is that it is
         // no archive.
         const auto folder = s.root.path() / "staged";
         testing::write_file(folder / ".mirel-bundle", testing::marker_for(kNewer));
         testing::write_file(folder / "version", "planted");
         (void)!::chown(folder.c_str(), kCaller, kCaller);
         auto args = s.args(s.location.native());
         args[1] = folder.native();
         return args;
       },
       kSwapFailed, "is not a regular file"},
      {"a staged folder, as the helper was once called",
       [](Installed& s) {
         // Two bare paths fail in the argument check, hence the other status and the usage text.
         return std::vector<std::string>{(s.root.path() / "staged").native(), s.location.native()};
       },
       kSwapBadArguments, "usage"},
      {"an archive without a signature of the maker's",
       [](Installed& s) {
         // Made with the right key but over the bytes of another archive, whereas the next case
         // has the right bytes and the wrong key. The two messages tell them apart.
         s.hand_over(bundle_archive(kNewer), testing::minisign_signature(bundle_archive("1.0.0")));
         return s.args(s.location.native());
       },
       kSwapFailed, "The signature verification failed"},
      {"an archive signed by another maker",
       [](Installed& s) {
         const std::string archive = bundle_archive(kNewer);
         s.hand_over(archive, testing::minisign_signature(archive, true));
         return s.args(s.location.native());
       },
       kSwapFailed, "The signature was created with a different key than the one provided"},
      {"the maker's archive of another application",
       [](Installed& s) {
         // Properly signed, so the signature check passes and the identifier in the marker
         // decides.
         s.hand_over(bundle_archive(kNewer, "org.example.other"));
         return s.args(s.location.native());
       },
       kSwapFailed, "holds the application org.example.other"},
      {"the maker's older archive (a downgrade)",
       [](Installed& s) {
         // Archive and announced version agree on 0.0.1, so the comparison with the installed
         // version is what refuses it.
         s.hand_over(bundle_archive("0.0.1"));
         s.version = "0.0.1";
         return s.args(s.location.native());
       },
       kSwapFailed, "which is not newer than the installed"},
      {"the maker's archive under another announced version",
       [](Installed& s) {
         // The archive still holds 99.0.0. Both versions are newer than the installed one, so only
         // their difference can be refused.
         s.version = "100.0.0";
         return s.args(s.location.native());
       },
       kSwapFailed, "not the announced 100.0.0"},
      {"files the caller does not own",
       [](Installed& s) {
         (void)!::chown((s.handed / "update.tar.gz").c_str(), 0, 0);
         return s.args(s.location.native());
       },
       kSwapFailed, "is not the caller's"},
      {"a FIFO in place of the archive",
       [](Installed& s) {
         // mkfifo fails on an existing name, so the file goes first. Opening a FIFO for reading
         // normally waits for a writer; a helper that did so would leave this test stuck in
         // waitpid.
         std::filesystem::remove(s.handed / "update.tar.gz");
         ::mkfifo((s.handed / "update.tar.gz").c_str(), 0644);
         (void)!::chown((s.handed / "update.tar.gz").c_str(), kCaller, kCaller);
         return s.args(s.location.native());
       },
       kSwapFailed, "is not a regular file"},
      {"a location a system package owns",
       [](Installed& s) {
         // dpkg keeps one list per package, with a path on each line. The package name in the
         // expected message is the file name up to the colon: "mirel:amd64.list" gives "mirel".
         testing::write_file(s.dpkg_info / "mirel:amd64.list",
                             "/.\n" + s.parent.native() + "\n" + s.location.native() + "\n");
         return s.args(s.location.native());
       },
       kSwapFailed, "belongs to the system package mirel"},
      {"a world-writable folder with a marker",
       [](Installed& s) {
         // Has a valid marker and the mode of a shared temporary folder, but the helper does not
         // lie in it. The file "keep" is read again after the run to show that the folder was left
         // alone.
         const auto decoy = s.root.path() / "tmp";
         testing::write_file(decoy / ".mirel-bundle", testing::marker_for(MIREL_VERSION));
         testing::write_file(decoy / "keep", "kept");
         ::chmod(decoy.c_str(), 01777);
         return s.args(decoy.native());
       },
       kSwapFailed, "is not the folder of this helper"},
      {"its own folder named through a link",
       [](Installed& s) {
         // The link leads to the very same folder, yet the location has to be named by the path
         // the helper finds for itself.
         std::filesystem::create_directory_symlink(s.parent, s.root.path() / "link");
         return s.args((s.root.path() / "link" / "Mirel").native());
       },
       kSwapFailed, "is not the folder of this helper"},
      {"sticky parent",
       [](Installed& s) {
         ::chmod(s.parent.c_str(), 01755);
         // Mode 01755 gives nobody but the owner write access; the sticky bit alone is enough for
         // a refusal.
         return s.args(s.location.native());
       },
       kSwapFailed, "other users may change the install location's folder"},
      {"a folder above of another user",
       [](Installed& s) {
         (void)!::chown(s.root.path().c_str(), kCaller, kCaller);
         // root is two levels above location, so checking the direct parent would not be enough to
         // refuse this.
         return s.args(s.location.native());
       },
       kSwapFailed, "other users may change"},
      {"location writable by others",
       [](Installed& s) {
         ::chmod(s.location.c_str(), 0757);
         return s.args(s.location.native());
       },
       kSwapFailed, "other users may change the install location"},
      {"marker a symbolic link",
       [](Installed& s) {
         // The link's target is the original marker, so its content is right and the link itself
         // is refused.
         std::filesystem::rename(s.location / ".mirel-bundle", s.root.path() / "marker");
         std::filesystem::create_symlink(s.root.path() / "marker", s.location / ".mirel-bundle");
         return s.args(s.location.native());
       },
       kSwapFailed, "not a Mirel application folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new scene for each case, since the changes to owners, modes and files would carry over to
    // the next one.
    Installed scene;
    const auto args = c.spoil(scene);
    EXPECT_EQ(scene.run(args), c.status) << scene.message;
    EXPECT_NE(scene.message.find(c.message), std::string::npos) << scene.message;
    EXPECT_EQ(testing::read_file(scene.location / "version"), "old");
    const std::filesystem::path named = args.back();
    if (std::filesystem::exists(named / "keep")) {
      EXPECT_EQ(testing::read_file(named / "keep"), "kept");
    }
    for (const auto& entry : std::filesystem::directory_iterator(scene.parent)) {
      // rfind with position 0 can match only at the start of the name, so this asks whether any
      // entry begins with that prefix. None may remain after a refusal.
      EXPECT_EQ(entry.path().filename().native().rfind("bridge_updated_app", 0), std::string::npos);
    }
  }
}

TEST(SwapHelperProgram, InstallsTheSignedBundleRootOwnedWithoutSetIdOrSharedWrite) {
  if (::geteuid() != 0) GTEST_SKIP() << "the helper installs as root";
#ifndef MIREL_HELPER_HAS_DEV_KEY
  GTEST_SKIP() << "this tree's helper verifies with a key whose secret half the tests lack";
#endif
  Installed scene;
  ASSERT_EQ(scene.run(), kSwapOk) << scene.message;
  EXPECT_EQ(testing::read_file(scene.location / "version"), "new");
  EXPECT_EQ(testing::read_file(scene.location / ".mirel-bundle"), testing::marker_for(kNewer));
  struct stat st {};
  ASSERT_EQ(::stat((scene.location / "version").c_str(), &st), 0);
  // The archive asked for 06777. Without the set-id bits (06000) and write access for group and
  // others (0022), 0755 is left.
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_EQ(st.st_uid, 0u);
  ASSERT_EQ(::stat((scene.location / "bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  ASSERT_EQ(::stat(scene.location.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_EQ(scene.entries_beside(), 1u);  // no work folder left
  // With downgrades allowed (the check's option), an older signed release is installed too.
  Installed older;
  // Uses a scene of its own because bundle_archive puts no helper into the tree it installs.
  older.hand_over(bundle_archive("0.0.1"));
  older.version = "0.0.1";
  older.allow_downgrades = true;
  ASSERT_EQ(older.run(), kSwapOk) << older.message;
  EXPECT_EQ(testing::read_file(older.location / ".mirel-bundle"), testing::marker_for("0.0.1"));
}

TEST(PrivilegedScript, EveryPathIsOneShellWordInOneAppleScriptString) {
  struct Case {
    std::vector<std::string> argv;
    std::string script;
  };
  // Two layers of quoting, the shell's first and AppleScript's around it. "/Bob's" becomes
  // '/Bob'\''s' for the shell, and AppleScript then doubles the backslash. Double quotes and
  // backslashes mean nothing inside the shell's single quotes, so only the outer layer escapes
  // them. Real line breaks in a path come out as the two characters \n or \r, since the expected
  // texts are raw strings.
  const std::vector<Case> cases = {
      {{"/A/mirel-swap-helper", "/tmp/x", "/Applications/Mirel.app"},
       R"(do shell script "'/A/mirel-swap-helper' '/tmp/x' '/Applications/Mirel.app'" with administrator privileges)"},
      {{"/My Apps/Mirel.app"},
       R"(do shell script "'/My Apps/Mirel.app'" with administrator privileges)"},
      {{"/Bob's/Mirel.app"},
       R"(do shell script "'/Bob'\\''s/Mirel.app'" with administrator privileges)"},
      {{"/a\"b/c\\d"}, R"(do shell script "'/a\"b/c\\d'" with administrator privileges)"},
      {{"/line\nbreak\r"}, R"(do shell script "'/line\nbreak\r'" with administrator privileges)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    EXPECT_EQ(privileged_script(c.argv), c.script);
  }
  // A single quote cannot be escaped inside single quotes, so the word is closed, an escaped quote
  // added and the word opened again.
  EXPECT_EQ(shell_word("it's"), R"('it'\''s')");
  EXPECT_EQ(applescript_string(R"(a\b"c)"), R"("a\\b\"c")");
}

}  // namespace
}  // namespace mirel::update
