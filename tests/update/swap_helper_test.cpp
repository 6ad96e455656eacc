// The privileged helper's checks of its arguments and of what it is asked to copy, and the
// AppleScript text that runs it on macOS.
#include "update/swap_helper.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#if defined(__linux__)
#include <sched.h>
#include <sys/mount.h>
#endif

#include "fs_fixture.hpp"
#include "update/privileged_script.hpp"

namespace mirel::update {
namespace {

TEST(SwapHelper, ArgumentsAreCheckedBeforeAnythingElse) {
  struct Case {
    std::vector<std::string> args;
    const char* pkexec_uid;
    bool ok;
  };
  const std::vector<Case> cases = {
      {{"/tmp/s", "/opt/Mirel"}, "1000", true},
      {{"/tmp/s", "/opt/Mirel"}, nullptr, true},
      {{"/tmp/s"}, "1000", false},
      {{"/tmp/s", "/opt/Mirel", "/x"}, "1000", false},
      {{"tmp/s", "/opt/Mirel"}, "1000", false},
      {{"/tmp/s", "/opt/../etc"}, "1000", false},
      {{"/tmp/s", "/opt/Mirel/"}, "1000", false},
      {{"/tmp/s", "/opt//Mirel"}, "1000", false},
      {{"/tmp/s", "/opt/./Mirel"}, "1000", false},
      {{"/tmp/s", "/"}, "1000", false},
      {{"", "/opt/Mirel"}, "1000", false},
      {{"/tmp/s", "/opt/Mirel"}, "", false},
      {{"/tmp/s", "/opt/Mirel"}, "-1", false},
      {{"/tmp/s", "/opt/Mirel"}, "10x", false},
      {{"/tmp/s", "/opt/Mirel"}, "99999999999", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args) + " uid " + (c.pkexec_uid ? c.pkexec_uid : "-"));
    auto request = parse_swap_arguments(c.args, c.pkexec_uid);
    EXPECT_EQ(request.has_value(), c.ok);
    if (request && c.pkexec_uid) {
      EXPECT_EQ(request->caller_uid, 1000u);
    }
  }
}

// A location and a staged bundle that the helper accepts; each case spoils one thing.
struct Scene {
  Scene() {
    testing::write_file(location / ".mirel-bundle", "");
    testing::write_file(location / "version", "old");
    testing::write_file(staging / ".mirel-bundle", "");
    testing::write_file(staging / "version", "new");
    std::filesystem::create_directories(staging / "sub");
    std::filesystem::create_symlink("version", staging / "sub/link");
    ::chmod(parent.c_str(), 0755);
  }
  UpdateResult<void> run() const {
    return run_swap({.staging = staging.native(),
                     .location = location.native(),
                     .own_folder = location.native(),
                     .caller_uid = static_cast<unsigned>(::geteuid()),
                     .caller_known = true});
  }
  testing::TempDir root;
  std::filesystem::path parent = root.path() / "apps";
  std::filesystem::path location = parent / "Mirel";
  std::filesystem::path staging = root.path() / "staging";
};

TEST(SwapRun, SwapsACopyOfTheStagedBundle) {
  Scene scene;
  ASSERT_TRUE(scene.run());
  EXPECT_EQ(testing::snapshot(scene.location), testing::snapshot(scene.staging));
  EXPECT_EQ(testing::read_file(scene.location / "version"), "new");
  const auto left = std::distance(std::filesystem::directory_iterator(scene.parent),
                                  std::filesystem::directory_iterator());
  EXPECT_EQ(left, 1);  // no work folder left
}

TEST(SwapRun, RefusesWhatARootProgramMustNotTouch) {
  struct Case {
    const char* name;
    std::function<void(Scene&)> spoil;
  };
  const std::vector<Case> cases = {
      {"location without marker",
       [](Scene& s) { std::filesystem::remove(s.location / ".mirel-bundle"); }},
      {"staging without marker",
       [](Scene& s) { std::filesystem::remove(s.staging / ".mirel-bundle"); }},
      {"parent writable by others", [](Scene& s) { ::chmod(s.parent.c_str(), 0777); }},
      {"symbolic link on the way",
       [](Scene& s) {
         std::filesystem::rename(s.parent, s.root.path() / "real");
         std::filesystem::create_symlink(s.root.path() / "real", s.parent);
       }},
      {"staged FIFO", [](Scene& s) { ::mkfifo((s.staging / "sub/fifo").c_str(), 0644); }},
      {"staged file of another user",
       [](Scene& s) {
         if (::geteuid() == 0) {
           (void)!::chown((s.staging / "version").c_str(), 12345, 12345);
         } else {
           ::mkfifo((s.staging / "fifo").c_str(), 0644);  // files cannot be given away unprivileged
         }
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scene scene;
    c.spoil(scene);
    auto result = scene.run();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, UpdateErrorKind::Io);
    EXPECT_EQ(testing::read_file(scene.location / "version"), "old");
  }
}

TEST(SwapHelper, StagingOfAnotherCallerIsRefused) {
  testing::TempDir root;
  testing::write_file(root.path() / "apps/Mirel/.mirel-bundle", "");
  testing::write_file(root.path() / "staging/.mirel-bundle", "");
  ::chmod((root.path() / "apps").c_str(), 0755);
  const std::string location = (root.path() / "apps/Mirel").native();
  auto result = run_swap({.staging = (root.path() / "staging").native(),
                          .location = location,
                          .own_folder = location,
                          .caller_uid = ::geteuid() + 1,
                          .caller_known = true});
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().message.find("not owned by the caller"), std::string::npos);
}

// --- the installed program, as root -----------------------------------------------------------

constexpr unsigned kCaller = 12345;  // the user who asked for the update

// An installed application as a system-wide install lays it out, with the real helper inside,
// and a bundle staged by the caller. Each case of the table spoils one thing.
struct Installed {
  Installed() {
    ::chmod(root.path().c_str(), 0755);
    testing::write_file(location / ".mirel-bundle", "");
    testing::write_file(location / "version", "old");
    std::filesystem::copy_file(MIREL_SWAP_HELPER, helper);
    ::chmod(helper.c_str(), 0755);
    ::chmod(location.c_str(), 0755);
    ::chmod(parent.c_str(), 0755);
    testing::write_file(staging / ".mirel-bundle", "");
    testing::write_file(staging / "version", "new");
    std::filesystem::create_directories(staging / "bin");
    for (const auto& p : {staging, staging / "bin", staging / ".mirel-bundle", staging / "version"})
      (void)!::chown(p.c_str(), kCaller, kCaller);
  }

  // Runs the helper as pkexec would; its exit status, and its message in `message`.
  int run(const std::string& named_location) {
    const std::string log = (root.path() / "helper.log").native();
    std::vector<std::string> argv = {helper.native(), staging.native(), named_location};
    std::vector<char*> pointers;
    for (auto& a : argv) pointers.push_back(a.data());
    pointers.push_back(nullptr);
    std::string uid = "PKEXEC_UID=" + std::to_string(kCaller);
    char* env[] = {uid.data(), nullptr};
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                       0600);
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, pointers[0], &actions, nullptr, pointers.data(), env);
    ::posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    message = testing::read_file(log);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  int run() { return run(location.native()); }

  std::size_t entries_beside() const {
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(parent),
                                                  std::filesystem::directory_iterator()));
  }

  testing::TempDir root;
  std::filesystem::path parent = root.path() / "apps";
  std::filesystem::path location = parent / "Mirel";
  std::filesystem::path helper = location / "mirel-swap-helper";
  std::filesystem::path staging = root.path() / "staging";
  std::string message;
};

TEST(SwapHelperProgram, ReplacesOnlyItsOwnApplication) {
  if (::geteuid() != 0) GTEST_SKIP() << "the helper's refusals are those of a program run as root";
  struct Case {
    const char* name;
    std::function<std::string(Installed&)> spoil;  // returns the location to name
    const char* message;
  };
  auto chown_to_caller = [](const std::filesystem::path& p) {
    (void)!::lchown(p.c_str(), kCaller, kCaller);
  };
  const std::vector<Case> cases = {
      {"a world-writable folder with a marker",
       [](Installed& s) {
         const auto decoy = s.root.path() / "tmp";
         testing::write_file(decoy / ".mirel-bundle", "");
         testing::write_file(decoy / "keep", "kept");
         ::chmod(decoy.c_str(), 01777);
         return decoy.native();
       },
       "is not the folder of this helper"},
      {"another application folder",
       [](Installed& s) {
         const auto other = s.parent / "Other";
         testing::write_file(other / ".mirel-bundle", "");
         testing::write_file(other / "keep", "kept");
         ::chmod(other.c_str(), 0755);
         return other.native();
       },
       "is not the folder of this helper"},
      {"its own folder named through a link",
       [](Installed& s) {
         std::filesystem::create_directory_symlink(s.parent, s.root.path() / "link");
         return (s.root.path() / "link" / "Mirel").native();
       },
       "is not the folder of this helper"},
      {"sticky parent",
       [](Installed& s) {
         ::chmod(s.parent.c_str(), 01755);
         return s.location.native();
       },
       "other users may change the install location's folder"},
      {"parent writable by its group",
       [](Installed& s) {
         ::chmod(s.parent.c_str(), 0775);
         return s.location.native();
       },
       "other users may change the install location's folder"},
      {"parent of another user",
       [&](Installed& s) {
         chown_to_caller(s.parent);
         return s.location.native();
       },
       "other users may change the install location's folder"},
      {"location writable by others",
       [](Installed& s) {
         ::chmod(s.location.c_str(), 0757);
         return s.location.native();
       },
       "other users may change the install location"},
      {"location of another user",
       [&](Installed& s) {
         chown_to_caller(s.location);
         return s.location.native();
       },
       "other users may change the install location"},
      {"no marker",
       [](Installed& s) {
         std::filesystem::remove(s.location / ".mirel-bundle");
         return s.location.native();
       },
       "not a Mirel application folder"},
      {"marker of another user",
       [&](Installed& s) {
         chown_to_caller(s.location / ".mirel-bundle");
         return s.location.native();
       },
       "not a Mirel application folder"},
      {"marker a symbolic link",
       [](Installed& s) {
         std::filesystem::rename(s.location / ".mirel-bundle", s.root.path() / "marker");
         std::filesystem::create_symlink(s.root.path() / "marker", s.location / ".mirel-bundle");
         return s.location.native();
       },
       "not a Mirel application folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Installed scene;
    const std::string named = c.spoil(scene);
    EXPECT_EQ(scene.run(named), kSwapFailed) << scene.message;
    EXPECT_NE(scene.message.find(c.message), std::string::npos) << scene.message;
    EXPECT_EQ(testing::read_file(scene.location / "version"), "old");
    if (std::filesystem::exists(std::filesystem::path(named) / "keep")) {
      EXPECT_EQ(testing::read_file(std::filesystem::path(named) / "keep"), "kept");
    }
    for (const auto& entry : std::filesystem::directory_iterator(scene.parent)) {
      EXPECT_EQ(entry.path().filename().native().rfind("bridge_updated_app", 0), std::string::npos);
    }
  }
}

TEST(SwapHelperProgram, InstallsARootOwnedTreeWithoutSetIdOrSharedWrite) {
  if (::geteuid() != 0) GTEST_SKIP() << "the helper's copy is made by root";
  Installed scene;
  ::chmod((scene.staging / "version").c_str(), 06777);
  ::chmod((scene.staging / "bin").c_str(), 02777);
  ASSERT_EQ(scene.run(), kSwapOk) << scene.message;
  EXPECT_EQ(testing::read_file(scene.location / "version"), "new");
  struct stat st {};
  ASSERT_EQ(::stat((scene.location / "version").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_EQ(st.st_uid, 0u);
  ASSERT_EQ(::stat((scene.location / "bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  ASSERT_EQ(::stat(scene.location.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_EQ(scene.entries_beside(), 1u);  // no work folder left
}

// The caller's temporary folder is often another file system than the installed application's
// (a tmpfs /tmp, the application on the disk), where the kernel will not copy between files.
TEST(SwapHelperProgram, CopiesAStagedBundleFromAnotherFileSystem) {
  if (::geteuid() != 0) GTEST_SKIP() << "the helper's copy is made by root";
#if !defined(__linux__)
  GTEST_SKIP() << "the other file system is a tmpfs in a private mount namespace, Linux's";
#else
  Installed scene;
  std::string big(300000, ' ');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
  constexpr int kNoNamespace = 77;
  const pid_t pid = ::fork();
  if (pid == 0) {
    // A tmpfs on the staging folder, seen by this process and the helper only.
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", scene.staging.c_str(), "tmpfs", 0, "mode=0700") != 0) {
      ::_exit(kNoNamespace);
    }
    testing::write_file(scene.staging / ".mirel-bundle", "");
    testing::write_file(scene.staging / "version", "new");
    testing::write_file(scene.staging / "bin" / "big", big);
    for (const auto& p : {scene.staging, scene.staging / "bin", scene.staging / ".mirel-bundle",
                          scene.staging / "version", scene.staging / "bin" / "big"}) {
      if (::chown(p.c_str(), kCaller, kCaller) != 0) ::_exit(kNoNamespace);
    }
    const int status = scene.run();
    if (status != kSwapOk) std::fprintf(stderr, "%s", scene.message.c_str());
    ::_exit(status);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == kNoNamespace) {
    GTEST_SKIP() << "cannot mount a tmpfs in a private mount namespace here";
  }
  ASSERT_EQ(WEXITSTATUS(status), kSwapOk);
  EXPECT_EQ(testing::read_file(scene.location / "version"), "new");
  EXPECT_EQ(testing::read_file(scene.location / "bin" / "big"), big);
  EXPECT_EQ(scene.entries_beside(), 1u);
#endif
}

TEST(PrivilegedScript, EveryPathIsOneShellWordInOneAppleScriptString) {
  struct Case {
    std::vector<std::string> argv;
    std::string script;
  };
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
  EXPECT_EQ(shell_word("it's"), R"('it'\''s')");
  EXPECT_EQ(applescript_string(R"(a\b"c)"), R"("a\\b\"c")");
}

}  // namespace
}  // namespace mirel::update
