// The privileged helper's checks of its arguments and of what it is asked to copy, and the
// AppleScript text that runs it on macOS.
#include "update/swap_helper.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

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
    return run_swap(
        {staging.native(), location.native(), static_cast<unsigned>(::geteuid()), true});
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
  auto result = run_swap({(root.path() / "staging").native(), (root.path() / "apps/Mirel").native(),
                          ::geteuid() + 1, true});
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().message.find("not owned by the caller"), std::string::npos);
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
