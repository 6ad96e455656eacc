// The installation: replacement beside the install location, the location rule, the process
// killed at every step, and the privileged path with stand-in runners and the real helper.
#include "update/install.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <sstream>

#include "fs_fixture.hpp"
#include "signed_fixture.hpp"
#include "tar_builder.hpp"
#include "update/work_folders.hpp"

// Runs install_update() on real folders below a temporary root: an old bundle at apps/Mirel is to
// be replaced by a small archive, and the trees are compared as maps from path to content. A
// refused installation must leave the old tree and no work folder. Some tests need a second
// process, which is killed at a chosen step, gives up root or runs under strace, while the parent
// judges the disk or the log. The privileged tests put StandIn in the runner's place; it cancels,
// fails or sends the helper's arguments through pipes to the parent, which runs the real helper.
extern char** environ;

namespace mirel::update {
namespace {

using testing::TarBuilder;
using Tree = std::map<std::string, std::string>;

// Used as both user and group id, by number, so no account has to be looked up in a forked child.
constexpr unsigned kNobody = 65534;

// The form that testing::snapshot() gives: paths relative to the bundle, "dir" for a folder and
// "file:" plus the content for a file. It must match what Install::SetUp() writes, or tests that
// expect an untouched bundle fail.
const Tree& old_tree() {
  static const Tree tree = {
      {".mirel-bundle", "file:"}, {"version", "file:old"}, {"lib", "dir"}, {"lib/a", "file:old-a"}};
  return tree;
}

// Builds the archive and the tree it should unpack to side by side, so a change to one needs the
// same change to the other. lib/a of the old bundle is missing on purpose: a merge instead of a
// replacement would leave it behind.
std::vector<unsigned char> new_archive(Tree* expected = nullptr) {
  TarBuilder b;
  const std::string marker = testing::marker_for("99.0.0");
  Tree tree = {{".mirel-bundle", "file:" + marker}, {"version", "file:new"}, {"lib", "dir"}};
  // The archive's paths start with the folder Mirel/, which the expected tree leaves out because
  // its content lands directly in the install location.
  b.file("Mirel/.mirel-bundle", marker).file("Mirel/version", "new").dir("Mirel/lib/");
  // Twenty files give the unpacking enough entries for the kill tests to stop in the middle of it.
  for (int i = 0; i < 20; ++i) {
    const std::string name = "lib/f" + std::to_string(i);
    b.file("Mirel/" + name, "new-" + std::to_string(i));
    tree[name] = "file:new-" + std::to_string(i);
  }
  if (expected) *expected = tree;
  return b.gzip();
}

// A work folder's name with its maker's mark: the prefix, 6 random letters and digits, the pid
// and this boot's id without dashes.
bool carries_a_mark(const std::string& name) {
  // regex_match needs the whole name to fit, so bridge_updated_appGone01, which has no pid and no
  // boot id, does not count as marked.
  static const std::regex marked(R"(bridge_updated_app[A-Za-z0-9]{6}\.[1-9][0-9]*\.[0-9a-f]{32})");
  return std::regex_match(name, marked);
}

// Matches the wider prefix bridge_, so a leftover under a slightly different name is found as
// well. The order is that of the directory, which is unspecified.
std::vector<std::string> work_folders(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    const std::string name = e.path().filename().native();
    if (name.starts_with("bridge_")) names.push_back(name);
  }
  return names;
}

// Each test gets a temporary root with an old bundle in it. The fault-injection test calls SetUp()
// again after removing the bundle, so it must work more than once on the same root.
class Install : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(location);
    testing::write_file(location / ".mirel-bundle", "");
    testing::write_file(location / "version", "old");
    testing::write_file(location / "lib/a", "old-a");
    // Sets the folder's time far into the past. This comes last because creating entries in the
    // folder would set its time to now.
    const timespec old_times[2] = {{1000000000, 0}, {1000000000, 0}};
    ::utimensat(AT_FDCWD, location.c_str(), old_times, 0);
  }

  // Must stay the first member: parent and location are computed from it, and members are
  // initialised in the order of their declaration.
  testing::TempDir root;
  std::filesystem::path parent = root.path() / "apps";
  std::filesystem::path location = parent / "Mirel";
};

TEST_F(Install, ReplacesTheBundleAndRemovesItsWorkFolder) {
  Tree expected;
  const auto archive = new_archive(&expected);
  auto result = install_update({location}, archive, {});
  ASSERT_TRUE(result) << result.error().message;
  // Compares the whole tree, so a file left over from the old bundle fails the test just as a
  // missing new one does.
  EXPECT_EQ(testing::snapshot(location), expected);
  EXPECT_TRUE(work_folders(parent).empty());
  struct stat st {};
  ::stat(location.c_str(), &st);
  // SetUp() gave the old folder exactly this time, so a greater value shows that the installed
  // folder carries a newer one.
  EXPECT_GT(st.st_mtime, 1000000000);
}

// The bundle's marker binds what is installed to what the maker built: this application, exactly
// the announced version, and newer than the installed one (unless downgrades are allowed).
TEST_F(Install, TheNewBundlesMarkerMustNameThisBuildAndTheAnnouncedVersion) {
  struct Case {
    const char* name;
    std::string marker;
    BundleExpectation expected;
    const char* refusal;  // nullptr: installed
  };
  // The base that the rows start from: 0.1.0 is installed and 0.2.0 is announced.
  const BundleExpectation announced{
      .identifier = MIREL_IDENTIFIER, .version = "0.2.0", .current_version = "0.1.0"};
  // Changes a copy of announced, so a row states just what differs from the base.
  auto with = [&](auto change) {
    BundleExpectation e = announced;
    change(e);
    return e;
  };
  // Two checks are told apart. A marker of 0.0.9 under an announced 9.0.0 fails because the two
  // differ. Announced as 0.0.9 it passes that check and then fails because it is not newer than
  // 0.1.0, unless allow_downgrades is set. The comparison with the announcement includes build
  // metadata, so 0.2.0+2 is not accepted as 0.2.0.
  const std::vector<Case> cases = {
      {"the announced release", testing::marker_for("0.2.0"), announced, nullptr},
      {"the one line of earlier releases", std::string(MIREL_IDENTIFIER) + " 0.2.0\n", announced,
       nullptr},
      {"unknown keys beside", "channel=beta\n" + testing::marker_for("0.2.0"), announced, nullptr},
      {"an older genuine release under a newer announcement", testing::marker_for("0.0.9"),
       with([](auto& e) { e.version = "9.0.0"; }),
       "The update archive holds version 0.0.9, not the announced 9.0.0; refusing to install it"},
      {"the installed release announced again", testing::marker_for("0.1.0"),
       with([](auto& e) { e.version = "0.1.0"; }),
       "The update archive holds version 0.1.0, which is not newer than the installed 0.1.0; "
       "refusing to install it"},
      {"a downgrade", testing::marker_for("0.0.9"), with([](auto& e) { e.version = "0.0.9"; }),
       "which is not newer than the installed 0.1.0"},
      {"a downgrade allowed", testing::marker_for("0.0.9"), with([](auto& e) {
         e.version = "0.0.9";
         e.allow_downgrades = true;
       }),
       nullptr},
      {"another application", testing::marker_for("0.2.0", "org.example.other"), announced,
       "The update archive holds the application org.example.other, not " MIREL_IDENTIFIER},
      {"build metadata differs", testing::marker_for("0.2.0+2"), announced,
       "holds version 0.2.0+2, not the announced 0.2.0"},
      {"an empty marker", "", announced,
       "The update archive does not say which application and version it holds"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto archive =
        TarBuilder().file("Mirel/.mirel-bundle", c.marker).file("Mirel/version", "new").gzip();
    auto result = install_update({location, c.expected}, archive, {});
    if (!c.refusal) {
      ASSERT_TRUE(result) << result.error().message;
      EXPECT_EQ(testing::read_file(location / "version"), "new");
      // Puts the old text back, so the next refused row can show that nothing was replaced. The
      // marker on disk may now name 0.2.0, but the check takes the installed version from
      // current_version and not from the disk.
      testing::write_file(location / "version", "old");
      continue;
    }
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, UpdateErrorKind::Io);
    // Looks for a part of the message, since some rows give just the end or the middle of it.
    EXPECT_NE(result.error().message.find(c.refusal), std::string::npos) << result.error().message;
    EXPECT_EQ(testing::read_file(location / "version"), "old");
    EXPECT_TRUE(work_folders(parent).empty());
  }
}

// The refusal must come before anything is written, so the checks below cover the foreign folder,
// the real bundle and the parent.
TEST_F(Install, RefusesAnythingButAnApplicationFolderBeforeWriting) {
  std::filesystem::create_directories(parent / "shared");
  testing::write_file(parent / "shared/other-program", "x");
  // The link leads to a genuine bundle, so the link itself is the reason for the refusal.
  std::filesystem::create_symlink(location, parent / "link");
  // In order: a folder without the marker, a symbolic link, a relative path, a path with a ".." in
  // it, and the root folder. The relative path and the one with ".." are refused although the
  // names in them look like those of the real bundle.
  const std::vector<std::filesystem::path> refused = {parent / "shared", parent / "link",
                                                      "apps/Mirel", location / "../Mirel", "/"};
  for (const auto& where : refused) {
    SCOPED_TRACE(where.native());
    auto result = install_update({where}, new_archive(), {});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, UpdateErrorKind::Io);
    EXPECT_NE(
        result.error().message.find("is not a " MIREL_EXPECT_PRODUCT_NAME " application folder"),
        std::string::npos)
        << result.error().message;
  }
  EXPECT_EQ(testing::read_file(parent / "shared/other-program"), "x");
  EXPECT_EQ(testing::snapshot(location), old_tree());
  EXPECT_TRUE(work_folders(parent).empty());
}

#ifdef MIREL_TEST_HOOKS
// A folder that a system package installed is left to the package manager, with a text that
// says so; dpkg's database here is a fixture.
TEST_F(Install, RefusesAFolderThatASystemPackageOwns) {
  const std::filesystem::path info = root.path() / "dpkg-info";
  // A dpkg list file holds one installed path per line and is named after the package, here with
  // its architecture. The expected text names the package as mirel, without the amd64 part.
  testing::write_file(info / "mirel:amd64.list", "/.\n/usr\n" + location.native() + "\n" +
                                                     (location / "mirel").native() + "\n");
  // Set for this one call and cleared before the first assertion, so a failure here cannot leak
  // the fixture into later tests.
  setenv("MIREL_TEST_DPKG_INFO_DIR", info.c_str(), 1);
  auto result = install_update({location}, new_archive(), {});
  unsetenv("MIREL_TEST_DPKG_INFO_DIR");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, UpdateErrorKind::Io);
  EXPECT_NE(result.error().message.find("belongs to the system package mirel"), std::string::npos)
      << result.error().message;
  EXPECT_NE(result.error().message.find("through the package manager"), std::string::npos);
  EXPECT_EQ(testing::snapshot(location), old_tree());
  EXPECT_TRUE(work_folders(parent).empty());
}
#endif

TEST_F(Install, BadArchivesLeaveTheOldBundleAndNoWorkFolder) {
  // The first archive lacks the marker. The second has one but also holds an entry of tar type 4,
  // a block device. The third is 64 zero bytes, which lack the two bytes that open a gzip stream.
  const std::vector<std::pair<std::vector<unsigned char>, std::string>> cases = {
      {TarBuilder().file("Mirel/version", "new").gzip(),
       "The update archive does not hold a " MIREL_EXPECT_PRODUCT_NAME " application folder"},
      {TarBuilder().file("Mirel/.mirel-bundle", "").special("Mirel/dev", '4').gzip(),
       "the update archive holds a device file, FIFO or socket: Mirel/dev"},
      {std::vector<unsigned char>(64, 0), "invalid gzip header"},
  };
  for (const auto& [archive, text] : cases) {
    SCOPED_TRACE(text);
    auto result = install_update({location}, archive, {});
    ASSERT_FALSE(result);
    // Compares the kind and the complete text, so a bad archive must fail for its own reason.
    EXPECT_EQ(result.error(), (UpdateError{UpdateErrorKind::Io, text}));
    EXPECT_EQ(testing::snapshot(location), old_tree());
    EXPECT_TRUE(work_folders(parent).empty());
  }
}

// The new bundle reaches the disk before its name does: every file and folder of the new tree is
// written back (fsync) before the exchange, and the parent folder after it. Checked on the
// system calls the installation makes, as strace sees them: the test runs itself under strace,
// and that run only installs (MIREL_TEST_SYNC_LOCATION names where).
TEST_F(Install, EveryFileIsOnTheDiskBeforeTheExchangeAndTheExchangeAfterIt) {
  // In the traced run this process is the child. It installs into the parent's folder, not into
  // the one its own fixture made, and returns before it could start strace again.
  if (const char* where = std::getenv("MIREL_TEST_SYNC_LOCATION")) {
    auto result = install_update({where}, new_archive(), {});
    ASSERT_TRUE(result) << result.error().message;
    return;
  }
#if !defined(__linux__)
  GTEST_SKIP() << "strace is Linux's";
#else
  if (::access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "strace is not installed";
  const std::filesystem::path log = root.path() / "strace.log";
  const std::string filter =
      "--gtest_filter=Install.EveryFileIsOnTheDiskBeforeTheExchangeAndTheExchangeAfterIt";
  // -f follows threads and child processes, and -y prints the path behind each descriptor, which
  // fsync_line depends on. /proc/self/exe is resolved here because strace would otherwise find
  // itself under that name.
  std::vector<std::string> args = {"/usr/bin/strace",
                                   "-f",
                                   "-y",
                                   "-qq",
                                   "-e",
                                   "trace=fsync,fdatasync,sync,syncfs,renameat2",
                                   "-o",
                                   log.native(),
                                   std::filesystem::read_symlink("/proc/self/exe").native(),
                                   filter};
  // The pointers refer to the strings in args, so args must not change until the spawn.
  // posix_spawn() needs the closing null pointer.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  ::setenv("MIREL_TEST_SYNC_LOCATION", location.c_str(), 1);
  // The leak checker of a sanitizer build cannot run under a tracer.
  const char* asan = std::getenv("ASAN_OPTIONS");
  // Copied before setenv(), which may invalidate the text that getenv() returned; after that asan
  // serves just to tell whether the variable was set.
  const std::string asan_before = asan ? asan : "";
  ::setenv("ASAN_OPTIONS", (asan_before + ":detect_leaks=0").c_str(), 1);
  pid_t pid = 0;
  // Passing environ hands both variables set above to strace, and through it to the traced test.
  const int spawned = ::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ);
  ::unsetenv("MIREL_TEST_SYNC_LOCATION");
  // The environment is restored before the first ASSERT, so a failed spawn leaves later tests
  // unaffected.
  if (asan) {
    ::setenv("ASAN_OPTIONS", asan_before.c_str(), 1);
  } else {
    ::unsetenv("ASAN_OPTIONS");
  }
  ASSERT_EQ(spawned, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << testing::read_file(log);

  std::vector<std::string> synced_before, synced_after;
  std::string work;
  // Matches a line such as fsync(7</tmp/x/apps>) = 0 and captures the path. Failed calls do not
  // match, and the pattern allows several spaces because strace pads its results into a column.
  const std::regex fsync_line(R"(fsync\(\d+<([^>]*)>\) += 0)");
  // Captures the work folder's name as the call was given it. The raw string needs its own
  // delimiter re because the pattern itself contains a parenthesis followed by a quote.
  const std::regex exchange_line(
      R"re(renameat2\(.*"(bridge_updated_app[^"]+)".*RENAME_EXCHANGE\) += 0)re");
  std::istringstream lines(testing::read_file(log));
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    // Until the exchange is seen work is empty, and that decides which list a synced path goes to.
    // A second exchange would make "before" ambiguous, so it fails the test.
    if (std::regex_search(line, m, exchange_line)) {
      ASSERT_TRUE(work.empty()) << "two exchanges";
      work = m[1];
    } else if (std::regex_search(line, m, fsync_line)) {
      (work.empty() ? synced_before : synced_after).push_back(m[1]);
    }
  }
  ASSERT_FALSE(work.empty()) << testing::read_file(log);
  // The files were synced under the names they had before the exchange. An installed lib/f0 is
  // therefore looked up as lib/f0 inside the work folder, and the work folder itself must be in
  // the list too.
  std::vector<std::string> expected = {(parent / work).native()};
  for (const auto& [path, what] : testing::snapshot(location)) {
    expected.push_back((parent / work / path).native());
  }
  // Asks just that each path was synced at some point before the exchange, not in which order.
  for (const auto& path : expected) {
    EXPECT_NE(std::find(synced_before.begin(), synced_before.end(), path), synced_before.end())
        << path << " was not written back before the exchange";
  }
  EXPECT_NE(std::find(synced_after.begin(), synced_after.end(), parent.native()),
            synced_after.end())
      << "the parent was not written back after the exchange";
#endif
}

// The application's exit ends an installation that has not swapped yet, with nothing left.
TEST_F(Install, AStopBeforeTheSwapLeavesTheOldBundleAndNoWorkFolder) {
  StopSource exiting;
  // The stop is requested before the installation begins, so the outcome does not depend on
  // timing.
  exiting.request_stop();
  InstallEnvironment environment;
  environment.stop = exiting.get_token();
  auto result = install_update({location}, new_archive(), environment);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), errors::stopped());
  EXPECT_EQ(testing::snapshot(location), old_tree());
  EXPECT_TRUE(work_folders(parent).empty());
}

// Fault injection: a child process runs the installation and is killed (SIGKILL) at one step.
TEST_F(Install, KilledAtAnyStepLeavesTheCompleteOldOrNewBundle) {
#ifndef MIREL_TEST_HOOKS
  GTEST_SKIP() << "the fault-injection hook exists only in builds with MIREL_TEST_HOOKS";
#endif
  Tree new_tree;
  const auto archive = new_archive(&new_tree);
  struct Stop {
    InstallStep step;
    std::uint64_t detail;
    bool expect_new;
  };
  // The exchange is the dividing line: a kill at a step before Swapped must leave the old tree,
  // and one from Swapped on the new tree. The second value has to equal the detail that the hook
  // is given; 0 and 12 stop the unpacking at its start and further on.
  const std::vector<Stop> stops = {
      {InstallStep::WorkFolderMade, 0, false}, {InstallStep::EntryWritten, 0, false},
      {InstallStep::EntryWritten, 12, false},  {InstallStep::Unpacked, 0, false},
      {InstallStep::Synced, 0, false},         {InstallStep::Swapped, 0, true},
      {InstallStep::OldRemoved, 0, true},      {InstallStep::Touched, 0, true},
  };
  for (const auto& stop : stops) {
    SCOPED_TRACE(::testing::Message()
                 << "step " << static_cast<int>(stop.step) << "/" << stop.detail);
    std::filesystem::remove_all(location);  // the old bundle again, whatever the last round left
    // Called by hand to rebuild the bundle, because the rounds share one fixture object.
    SetUp();
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child must leave through SIGKILL or _exit(). If it returned from the test, it would run
    // the remaining checks and then remove the temporary root that the parent still uses.
    if (pid == 0) {
      InstallEnvironment environment;
      environment.hook = [&](InstallStep step, std::uint64_t detail) {
        // SIGKILL cannot be caught and runs no destructors, so the disk stays as it was at this
        // step, much as after a crash of the process.
        if (step == stop.step && detail == stop.detail) ::raise(SIGKILL);
      };
      (void)install_update({location}, archive, environment);
      ::_exit(3);  // the stop point was never reached
    }
    int status = 0;
    // Waiting also reaps the child, which frees the pid that its work folder's name carries.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // An exit with status 3 fails here, so a stop point that is no longer reached cannot pass
    // unnoticed.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    EXPECT_EQ(testing::snapshot(location), stop.expect_new ? new_tree : old_tree());
    // Whatever is left carries its maker's mark: just before and just after the exchange a whole
    // copy of the application.
    const auto left = work_folders(parent);
    // One folder is left until the old copy is removed: it holds the new bundle in the making
    // before the exchange and the old one after it. From OldRemoved on there is none.
    EXPECT_EQ(left.size(),
              stop.step == InstallStep::OldRemoved || stop.step == InstallStep::Touched ? 0u : 1u);
    for (const auto& name : left) EXPECT_TRUE(carries_a_mark(name)) << name;
    // The next run removes what the killed one left beside the application, and nothing else.
    remove_abandoned_work_folders_beside(location);
    EXPECT_EQ(work_folders(parent), std::vector<std::string>{});
    EXPECT_EQ(testing::snapshot(location), stop.expect_new ? new_tree : old_tree());
  }
}

// Runs `body` in a child process as an ordinary user (`nobody` when the test runs as root, who
// may read any folder), after handing it the test's folders; returns the child's exit status.
int as_user(const std::filesystem::path& root, const std::function<int()>& body) {
  if (::geteuid() == 0) {
    ::chmod(root.c_str(), 0755);
    // The iterator does not visit root itself, which keeps its owner and is opened to others by
    // the chmod above. lchown() changes a symbolic link and not what it points to.
    for (auto it = std::filesystem::recursive_directory_iterator(root);
         it != std::filesystem::recursive_directory_iterator(); ++it) {
      (void)!::lchown(it->path().c_str(), kNobody, kNobody);
    }
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    // The group goes first, since after setuid() the process no longer has the right to change it.
    // Status 100 marks a failed drop, apart from the results 0 and 1 of the body used here.
    if (::geteuid() == 0 && (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) ::_exit(100);
    ::_exit(body());
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A signal is reported as 200 plus its number, so a child ended by SIGKILL gives 209.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 200 + WTERMSIG(status);
}

// A release may hold a folder its owner may not read: the previous copy goes all the same, not
// left behind half removed.
TEST_F(Install, APreviousReleaseWithAnUnreadableFolderGoesWhole) {
  testing::write_file(location / "locked/inner/file", "x");
  Tree expected;
  const auto archive = new_archive(&expected);
  // The inner folder is locked first, because it can no longer be reached once the outer one has
  // mode 0. Both calls run as the ordinary user, who owns the folders, since root would not be
  // held up by the modes.
  const int status = as_user(root.path(), [&] {
    ::chmod((location / "locked/inner").c_str(), 0);
    ::chmod((location / "locked").c_str(), 0);
    auto result = install_update({location}, archive, {});
    // A failed assertion in the child would not reach the parent's test result, so the reason goes
    // to stderr and the outcome into the exit status.
    if (!result) std::fprintf(stderr, "%s\n", result.error().message.c_str());
    return result ? 0 : 1;
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(testing::snapshot(location), expected);
  EXPECT_EQ(work_folders(parent), std::vector<std::string>{});
}

// Folders named like work folders that are not abandoned ones of this user stay.
TEST_F(Install, OnlyAbandonedWorkFoldersOfThisUserAreRemoved) {
  const std::string boot = boot_id();
  if (boot.empty()) GTEST_SKIP() << "no boot id on this system";
  const pid_t gone = [] {  // a process that has ended and been waited for
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(0);
    ::waitpid(pid, nullptr, 0);
    return pid;
  }();
  // Makes a folder with a file two levels down, so removal has to be recursive. An empty mark
  // writes no .mirel-work file, for folders that have no mark or carry it in their name.
  auto make = [&](const std::string& name, const std::string& mark) {
    std::filesystem::create_directories(parent / name / "lib");
    testing::write_file(parent / name / "lib/file", "x");
    if (!mark.empty()) testing::write_file(parent / name / ".mirel-work", mark);
  };
  // The mark file keeps the boot id as it is, while the marks in folder names further down carry
  // it without dashes.
  auto mark_of = [](pid_t pid, const std::string& boot_text) {
    return "pid=" + std::to_string(pid) + "\nboot=" + boot_text + "\n";
  };
  // Abandoned: the process has ended, and the mark names the current boot.
  make("bridge_updated_appGone01", mark_of(gone, boot));
  // Abandoned although this pid is running: a pid from another boot says nothing about the
  // processes of this one.
  make("bridge_updated_appBoot01", mark_of(::getpid(), "another-boot"));
  // Kept, because its maker, this test, is still running.
  make("bridge_updated_appLive01", mark_of(::getpid(), boot));
  make("bridge_updated_appNoMark", "");
  // Kept: a mark whose pid is not a number does not show that the maker is gone. The next folder
  // has a valid mark of an ended process but not the name of a work folder.
  make("bridge_updated_appJunk01", "pid=x\nboot=" + boot + "\n");
  make("other-folder", mark_of(gone, boot));
  // Marked by their names, as this release makes them.
  std::string word = boot;
  std::erase(word, '-');
  // The same three cases follow with the mark in the name: an ended process, another boot and a
  // running process.
  const std::string gone_name = "bridge_updated_appGone02." + std::to_string(gone) + "." + word;
  const std::string live_name =
      "bridge_updated_appLive02." + std::to_string(::getpid()) + "." + word;
  make(gone_name, "");
  make("bridge_updated_appBoot02." + std::to_string(::getpid()) + ".0123456789abcdef", "");
  make(live_name, "");
  // A pid that is not a number and, on the next line, a missing boot id make the mark incomplete,
  // so both folders stay.
  make("bridge_updated_appJunk02.x." + word, "");
  make("bridge_updated_appJunk03." + std::to_string(gone), "");
  // The link's target qualifies for removal, but the link must stay. It dangles once the target is
  // gone and still shows up in the listing below.
  std::filesystem::create_directory_symlink(parent / "bridge_updated_appGone01",
                                            parent / "bridge_updated_appLink01");
  std::filesystem::create_directory_symlink(parent / gone_name,
                                            parent / ("bridge_updated_appLink02.1." + word));
  std::vector<std::string> kept = {"Mirel",
                                   "bridge_updated_appJunk01",
                                   "bridge_updated_appLink01",
                                   "bridge_updated_appLive01",
                                   "bridge_updated_appNoMark",
                                   "other-folder",
                                   live_name,
                                   "bridge_updated_appJunk02.x." + word,
                                   "bridge_updated_appJunk03." + std::to_string(gone),
                                   "bridge_updated_appLink02.1." + word};
  // Root is needed to give folders to another user. They have valid marks of an ended process, so
  // their owner is what keeps them.
  if (::geteuid() == 0) {
    make("bridge_updated_appUser01", mark_of(gone, boot));
    (void)!::chown((parent / "bridge_updated_appUser01").c_str(), kNobody, kNobody);
    kept.push_back("bridge_updated_appUser01");
    const std::string other_user = "bridge_updated_appUser02." + std::to_string(gone) + "." + word;
    make(other_user, "");
    (void)!::chown((parent / other_user).c_str(), kNobody, kNobody);
    kept.push_back(other_user);
  }
  // The four are Gone01, Boot01, gone_name and Boot02; the rest is listed in kept.
  EXPECT_EQ(remove_abandoned_work_folders_beside(location), 4u);
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(parent))
    left.push_back(e.path().filename());
  // Directory order is unspecified, so both lists are sorted before they are compared.
  std::sort(left.begin(), left.end());
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(left, kept);
  EXPECT_EQ(testing::snapshot(location), old_tree());
}

// --- the privileged path ---------------------------------------------------------------------

class StandIn final : public platform::PrivilegedRunner {
 public:
  explicit StandIn(std::function<platform::PrivilegedOutcome(const platform::PrivilegedSwap&)> f)
      : f_(std::move(f)) {}
  // Runs in the forked child that installs, so what it changes in memory, calls included, is not
  // seen by the parent.
  platform::PrivilegedOutcome swap_in(const platform::PrivilegedSwap& swap) override {
    ++calls;
    return f_(swap);
  }
  int calls = 0;

 private:
  std::function<platform::PrivilegedOutcome(const platform::PrivilegedSwap&)> f_;
};

// Runs the helper as installed in the application folder it replaces (the only folder it
// replaces, its last argument).
int run_helper(const std::vector<std::string>& args, const std::string& pkexec_uid) {
  const std::filesystem::path installed = std::filesystem::path(args.back()) / "mirel-swap-helper";
  // Without an overwrite option copy_file() reports an error if the helper is already there. A
  // failed copy, a failed spawn and an end by a signal all come back as -1.
  std::error_code ec;
  std::filesystem::copy_file(MIREL_SWAP_HELPER, installed, ec);
  if (ec) return -1;
  std::vector<std::string> argv = {installed.native()};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> pointers;
  for (auto& a : argv) pointers.push_back(a.data());
  pointers.push_back(nullptr);
  // The helper's environment consists of this one variable, unless pkexec_uid is empty, when it
  // inherits the test's own. The string must live until posix_spawn() has returned, because env
  // points into it.
  std::string env_text = "PKEXEC_UID=" + pkexec_uid;
  char* env[] = {env_text.data(), nullptr};
  pid_t pid = 0;
  if (::posix_spawn(&pid, pointers[0], nullptr, nullptr, pointers.data(),
                    pkexec_uid.empty() ? environ : env) != 0) {
    return -1;
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs `install` where the user may not write the install location's parent: as root, in a child
// that drops to `nobody`; the child's runner asks the parent (root) to run the real helper.
class PrivilegedInstall : public Install {
 protected:
  void SetUp() override {
    // The base creates the bundle first; its parent could not be written afterwards when the test
    // runs as an ordinary user.
    Install::SetUp();
    staging = root.path() / "staging";
    std::filesystem::create_directories(staging);
    // Both branches lead to the same state: the installing user can write to staging but not to
    // the bundle's parent. As root, staging is given to nobody and the parent stays root's;
    // otherwise the parent loses its write permission.
    if (::geteuid() == 0) {
      ::chmod(root.path().c_str(), 0755);
      ASSERT_EQ(::chown(staging.c_str(), kNobody, kNobody), 0);
      ::chmod(staging.c_str(), 0700);
    } else {
      ::chmod(parent.c_str(), 0555);
    }
  }
  // Gives the write permission back, so the temporary root can be removed.
  void TearDown() override { ::chmod(parent.c_str(), 0755); }

  // None installs without a privileged runner, Cancel and Fail answer at once, and Helper has the
  // parent run the real program.
  enum class Runner { None, Cancel, Fail, Helper };

  // The installation's error text, or "ok".
  std::string install_as_user(Runner runner, const std::vector<unsigned char>& archive) {
    // result carries the final text and request the helper's arguments, both from child to parent;
    // reply carries one status byte back.
    int result_pipe[2], request_pipe[2], reply_pipe[2];
    if (::pipe(result_pipe) != 0 || ::pipe(request_pipe) != 0 || ::pipe(reply_pipe) != 0)
      return "pipe";
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(result_pipe[0]);
      ::close(request_pipe[0]);
      ::close(reply_pipe[1]);
      // A child that cannot drop its rights exits without writing a result, so the caller gets an
      // empty text, which matches neither "ok" nor an expected error.
      if (::geteuid() == 0 && (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) ::_exit(4);
      StandIn stand_in([&](const platform::PrivilegedSwap& swap) {
        if (runner == Runner::Cancel) return platform::PrivilegedOutcome::Cancelled;
        if (runner == Runner::Fail) return platform::PrivilegedOutcome::Failed;
        std::string request;
        // Each argument goes on a line of its own and a blank line ends the request, so an
        // argument may be neither empty nor contain a line break.
        for (const auto& arg : platform::swap_helper_arguments(swap)) request += arg + "\n";
        request += "\n";
        (void)!::write(request_pipe[1], request.data(), request.size());
        // Starts as a failure, so a reply pipe that is closed without an answer is not taken for
        // success.
        char status = 1;
        (void)!::read(reply_pipe[0], &status, 1);
        return status == 0 ? platform::PrivilegedOutcome::Done
                           : platform::PrivilegedOutcome::Failed;
      });
      InstallEnvironment environment;
      environment.privileged = runner == Runner::None ? nullptr : &stand_in;
      environment.staging_parent = staging;
      const std::string bytes(archive.begin(), archive.end());
      auto result = install_update({location, expectation, testing::minisign_signature(bytes)},
                                   archive, environment);
      const std::string text = result ? "ok" : result.error().message;
      (void)!::write(result_pipe[1], text.data(), text.size());
      ::_exit(0);
    }
    ::close(result_pipe[1]);
    ::close(request_pipe[1]);
    ::close(reply_pipe[0]);
    std::string request;
    char buffer[4096];
    ssize_t n = 0;
    // Ends at the blank line, or at end of file when the child exits without asking for the
    // helper. That needs the parent's own write end closed, as done above. The short result text
    // waits in its pipe meanwhile.
    while (!request.ends_with("\n\n") && (n = ::read(request_pipe[0], buffer, sizeof buffer)) > 0) {
      request.append(buffer, static_cast<std::size_t>(n));
    }
    if (!request.empty()) {
      std::vector<std::string> args;
      // For the request "a\nbc\n\n" the line breaks are at 1, 4 and 5: the loop takes "a", then
      // "bc", and stops when the next break is found at its own starting position 5.
      for (std::size_t at = 0, cut; (cut = request.find('\n', at)) != at; at = cut + 1) {
        args.push_back(request.substr(at, cut - at));
      }
      // The parent has kept its rights, so the helper starts with them, while PKEXEC_UID names the
      // user who asked.
      helper_status = run_helper(args, std::to_string(kNobody));
      const char status = static_cast<char>(helper_status);
      (void)!::write(reply_pipe[1], &status, 1);
    }
    std::string text;
    // Reads to end of file, which comes when the child exits, because the parent has closed its
    // own write end.
    while ((n = ::read(result_pipe[0], buffer, sizeof buffer)) > 0)
      text.append(buffer, static_cast<std::size_t>(n));
    int status = 0;
    ::waitpid(pid, &status, 0);
    for (int fd : {result_pipe[0], request_pipe[0], reply_pipe[1]}) ::close(fd);
    return text;
  }

  std::filesystem::path staging;
  // Stays -1 until a helper has run, so a test that expects 0 also proves that it was started.
  int helper_status = -1;
  // The version must equal the marker that new_archive() writes, 99.0.0, and be newer than
  // MIREL_VERSION.
  BundleExpectation expectation{
      .identifier = MIREL_IDENTIFIER, .version = "99.0.0", .current_version = MIREL_VERSION};
};

TEST_F(PrivilegedInstall, RefusedOrFailedKeepsTheOldBundleAndRemovesTheWorkFolders) {
  // The three ways to fail share one error text, so a caller cannot tell a cancelled request from
  // a missing runner by it.
  for (Runner runner : {Runner::Cancel, Runner::Fail, Runner::None}) {
    SCOPED_TRACE(static_cast<int>(runner));
    EXPECT_EQ(install_as_user(runner, new_archive()), "Failed to move the new app into place");
    EXPECT_EQ(testing::snapshot(location), old_tree());
    EXPECT_TRUE(work_folders(parent).empty());
    EXPECT_TRUE(work_folders(staging).empty());
  }
}

// A staging folder in the temporary folder is marked from the moment it exists too; the next
// installation of the same user removes what a killed one left there.
TEST_F(PrivilegedInstall, KilledWhileStagingLeavesOnlyMarkedFoldersTheNextRunRemoves) {
#ifndef MIREL_TEST_HOOKS
  GTEST_SKIP() << "the fault-injection hook exists only in builds with MIREL_TEST_HOOKS";
#endif
  const auto archive = new_archive();
  // These steps come before the exchange, so the old bundle must stand after each of them.
  const std::vector<std::pair<InstallStep, std::uint64_t>> stops = {
      {InstallStep::WorkFolderMade, 0}, {InstallStep::EntryWritten, 5}, {InstallStep::Unpacked, 0}};
  for (const auto& [at, detail] : stops) {
    SCOPED_TRACE(static_cast<int>(at));
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      if (::geteuid() == 0 && (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) ::_exit(4);
      // If the stop point were missed, the run would end as cancelled and the child would exit
      // with 3, which the check on the signal below reports.
      StandIn cancel(
          [](const platform::PrivilegedSwap&) { return platform::PrivilegedOutcome::Cancelled; });
      InstallEnvironment environment;
      environment.privileged = &cancel;
      environment.staging_parent = staging;
      // The two names come from a structured binding; the init-captures copy them, which also
      // works with compilers that refuse to capture such names directly.
      environment.hook = [&, at = at, detail = detail](InstallStep step, std::uint64_t d) {
        if (step == at && d == detail) ::raise(SIGKILL);
      };
      const std::string bytes(archive.begin(), archive.end());
      (void)install_update({location, expectation, testing::minisign_signature(bytes)}, archive,
                           environment);
      ::_exit(3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    const auto left = work_folders(staging);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_TRUE(carries_a_mark(left.front())) << left.front();
    // This run is cancelled as well, yet it must clear away both its own staging folder and the
    // one that the killed run left.
    EXPECT_EQ(install_as_user(Runner::Cancel, archive), "Failed to move the new app into place");
    EXPECT_EQ(work_folders(staging), std::vector<std::string>{});
    EXPECT_EQ(testing::snapshot(location), old_tree());
  }
}

TEST_F(PrivilegedInstall, TheHelperInstallsTheSignedArchive) {
  // The parent has to be root: it runs the helper that replaces a bundle the child may not touch.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to play the privileged side";
  Tree expected;
  const auto archive = new_archive(&expected);
  EXPECT_EQ(install_as_user(Runner::Helper, archive), "ok");
  EXPECT_EQ(helper_status, 0);
  EXPECT_EQ(testing::snapshot(location), expected);
  // Checks a file from the archive and not the folder, since the user who staged the update must
  // not remain the owner of installed files.
  struct stat st {};
  ::stat((location / "version").c_str(), &st);
  EXPECT_EQ(st.st_uid, 0u);  // unpacked by root, not left owned by the user
  EXPECT_TRUE(work_folders(parent).empty());
  EXPECT_TRUE(work_folders(staging).empty());
}

}  // namespace
}  // namespace mirel::update
