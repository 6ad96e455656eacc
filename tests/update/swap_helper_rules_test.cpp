// The swap helper's two rule sets (Linux folder with marker, macOS .app bundle), each applied on
// this system to a tree of its shape: which folder the helper serves, which parent it accepts,
// and a whole signed installation under the macOS rules.
#include "update/swap_helper_rules.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "fs_fixture.hpp"
#include "signed_fixture.hpp"
#include "tar_builder.hpp"
#include "update/bundle_marker.hpp"
#include "update/fs_ops.hpp"
#include "update/swap_helper.hpp"

namespace mirel::update {
namespace {

// Tests the helper's rules as ordinary functions in this process, without starting the helper or
// needing root. The rule set is passed as a value, so both sets are tried on one system. The first
// tests give application_folder_of, swap_helper_path and others_may_change_parent made-up paths
// and stat records. The later ones build a MacScene, a temporary bundle with a signed archive
// beside it, let a case change it, and then call run(), which hands the scene's current state to
// run_swap.
TEST(SwapHelperRules, TheFolderServedFollowsFromTheHelpersOwnPath) {
  struct Case {
    const char* executable;
    HelperRules rules;
    const char* folder;  // nullptr: refused
  };
  // Under the Linux rules the folder is the one that holds the helper; under the macOS rules it
  // lies three levels up, and the names on the way must be MacOS, Contents and something before
  // ".app". A helper directly under "/" would serve the whole file system and is refused, as are
  // relative paths and paths with "..".
  const std::vector<Case> cases = {
      {"/opt/mirel/mirel-swap-helper", HelperRules::Linux, "/opt/mirel"},
      {"/Applications/Mirel.app/Contents/MacOS/mirel-swap-helper", HelperRules::MacOS,
       "/Applications/Mirel.app"},
      {"/Users/a/Applications/My Notes.app/Contents/MacOS/mirel-swap-helper", HelperRules::MacOS,
       "/Users/a/Applications/My Notes.app"},
      // Not inside a bundle's Contents/MacOS: the helper serves nothing.
      {"/Applications/Mirel.app/mirel-swap-helper", HelperRules::MacOS, nullptr},
      {"/Applications/Mirel.app/Contents/mirel-swap-helper", HelperRules::MacOS, nullptr},
      {"/Applications/Mirel.app/Contents/MacOSX/mirel-swap-helper", HelperRules::MacOS, nullptr},
      {"/Applications/Mirel/Contents/MacOS/mirel-swap-helper", HelperRules::MacOS, nullptr},
      {"/Applications/.app/Contents/MacOS/mirel-swap-helper", HelperRules::MacOS, nullptr},
      {"/Contents/MacOS/mirel-swap-helper", HelperRules::MacOS, nullptr},
      {"/mirel-swap-helper", HelperRules::Linux, nullptr},
      {"relative/mirel-swap-helper", HelperRules::Linux, nullptr},
      {"/opt/../mirel/mirel-swap-helper", HelperRules::Linux, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.executable);
    auto folder = application_folder_of(c.executable, c.rules);
    if (c.folder == nullptr) {
      EXPECT_FALSE(folder);
    } else {
      ASSERT_TRUE(folder) << folder.error().message;
      EXPECT_EQ(*folder, c.folder);
    }
  }
}

// The shell runs the helper where the helper, from its own path, finds the same folder.
TEST(SwapHelperRules, TheShellRunsTheHelperThatServesItsFolder) {
  for (const auto& [folder, rules] : {std::pair{"/opt/mirel", HelperRules::Linux},
                                      std::pair{"/Applications/Mirel.app", HelperRules::MacOS}}) {
    const auto helper = swap_helper_path(folder, rules);
    EXPECT_EQ(helper.filename(), "mirel-swap-helper");
    auto served = application_folder_of(helper, rules);
    ASSERT_TRUE(served) << helper;
    EXPECT_EQ(*served, folder);
  }
  // The loop only shows that the two functions agree with each other; the literal path pins down
  // where in the bundle the helper lies.
  EXPECT_EQ(swap_helper_path("/Applications/Mirel.app", HelperRules::MacOS),
            "/Applications/Mirel.app/Contents/MacOS/mirel-swap-helper");
}

TEST(SwapHelperRules, OnlyTheAdministratorsMayShareAMacParent) {
  struct Case {
    const char* name;
    uid_t uid;
    gid_t gid;
    mode_t mode;
    bool linux_refuses;
    bool macos_refuses;
  };
  // Group write alone separates the two rule sets: 0775 with the admin group is refused under
  // Linux and accepted under macOS, while the same mode with group 20 is refused by both. Write
  // access for others, a sticky bit or an owner other than root is refused by both, whatever the
  // group.
  const std::vector<Case> cases = {
      {"root 0755", 0, 0, 0755, false, false},
      {"/Applications: root:admin 0775", 0, kMacAdminGroup, 0775, true, false},
      {"root:admin writable by others", 0, kMacAdminGroup, 0777, true, true},
      {"root:admin sticky", 0, kMacAdminGroup, 01775, true, true},
      {"root:staff 0775", 0, 20, 0775, true, true},
      {"another owner's admin folder", 501, kMacAdminGroup, 0775, true, true},
      {"root 0757", 0, 0, 0757, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The function judges a stat record, not a path, so owners such as root and 501 can be tried
    // without chown. The directory type has to be added to the mode by hand.
    struct stat st {};
    st.st_uid = c.uid;
    st.st_gid = c.gid;
    st.st_mode = S_IFDIR | c.mode;
    EXPECT_EQ(others_may_change_parent(st, 0, HelperRules::Linux), c.linux_refuses);
    EXPECT_EQ(others_may_change_parent(st, 0, HelperRules::MacOS), c.macos_refuses);
  }
}

// An installed Mirel.app, as macOS lays it out (no marker file at its top), and the caller's
// signed archive of the next release; each case spoils one thing.
struct MacScene {
  MacScene() {
    testing::write_file(location / "Contents" / "Info.plist", "<plist/>");
    testing::write_file(location / "Contents" / "MacOS" / "Mirel", "");
    testing::write_file(location / "Contents" / "version", "old");
    ::chmod(parent.c_str(), 0755);
    // The new tree carries the marker this system's installation reads (Info.plist on macOS).
    const std::string marker(marker_path());
    auto tar = testing::TarBuilder().dir("Mirel.app/").dir("Mirel.app/Contents/");
    // Where the marker is a file of its own, the archive holds it next to a bare Info.plist. Where
    // Info.plist is the marker, that one file has to carry the identifier and the version, and
    // adding both files would put the same path into the archive twice.
    if (marker != "Contents/Info.plist") {
      tar.file("Mirel.app/" + marker, testing::marker_for(kNext))
          .file("Mirel.app/Contents/Info.plist", "<plist/>");
    } else {
      tar.file("Mirel.app/Contents/Info.plist",
               "<plist><dict><key>CFBundleIdentifier</key><string>" MIREL_IDENTIFIER
               "</string><key>CFBundleShortVersionString</key><string>" +
                   std::string(kNext) + "</string></dict></plist>");
    }
    const auto gz = tar.file("Mirel.app/Contents/version", "new").gzip();
    // The signature covers the compressed bytes, so the same string is written and signed;
    // compressing a second time for the signature could give other bytes.
    const std::string archive(gz.begin(), gz.end());
    testing::write_file(handed / "update.tar.gz", archive);
    testing::write_file(handed / "update.sig", testing::minisign_signature(archive));
  }
  UpdateResult<void> run() const {
    // Read from the members at the time of the call, so a case may change location or rules after
    // construction. own_folder equals location, which leaves the decision to the other rules, and
    // the caller is this process's user, who owns the files just written. The designated names
    // must keep the order in which SwapRequest declares them.
    SwapRequest request{.file = (handed / "update.tar.gz").native(),
                        .signature = (handed / "update.sig").native(),
                        .version = kNext,
                        .location = location.native(),
                        .caller_uid = static_cast<unsigned>(::geteuid()),
                        .caller_known = true,
                        .rules = rules,
                        .own_folder = location.native(),
                        .pubkey = MIREL_DEV_PUBKEY,
                        .identifier = MIREL_IDENTIFIER,
                        .current_version = MIREL_VERSION};
    return run_swap(request);
  }
  // Must stay newer than MIREL_VERSION, since the request does not ask for downgrades.
  static constexpr const char* kNext = "99.0.0";
  // Members are initialised in the order of declaration, and the paths below are built from root,
  // so it has to come first.
  testing::TempDir root;
  std::filesystem::path parent = root.path() / "Applications";
  std::filesystem::path location = parent / "Mirel.app";
  std::filesystem::path handed = root.path() / "handed";
  HelperRules rules = HelperRules::MacOS;
};

TEST(SwapHelperRules, AMacBundleIsReplacedUnderTheMacRules) {
  MacScene scene;
#if !defined(__APPLE__)
  // The helper's rules accept the bundle as it is (the table below shows they ask for no
  // marker); the installation step that follows is this system's own, which here reads one.
  testing::write_file(scene.location / std::string(fs::kBundleMarker),
                      testing::marker_for(MIREL_VERSION));
#endif
  auto result = scene.run();
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(testing::read_file(scene.location / "Contents" / "version"), "new");
  // The new archive has no such file, so its absence shows that the old tree was replaced and not
  // merged with the new one.
  EXPECT_FALSE(std::filesystem::exists(scene.location / "Contents" / "MacOS" / "Mirel"));
}

// The unspoiled scene installs in the test above, so a refusal here comes from the one thing the
// case changed.
TEST(SwapHelperRules, WhatIsNoMacBundleIsNotReplaced) {
  struct Case {
    const char* name;
    std::function<void(MacScene&)> spoil;
  };
  const std::vector<Case> cases = {
      {"location not named .app",
       [](MacScene& s) {
         // location follows the renamed folder, and own_folder with it, so the missing ".app" is
         // what remains to refuse.
         const auto other = s.parent / "Mirel";
         std::filesystem::rename(s.location, other);
         s.location = other;
       }},
      {"location without Info.plist",
       [](MacScene& s) { std::filesystem::remove(s.location / "Contents" / "Info.plist"); }},
      {"Info.plist a link",
       [](MacScene& s) {
         // The link leads to a regular file with the same text, so the link itself is refused and
         // not a missing or different plist. The Contents case does the same with a folder.
         const auto plist = s.location / "Contents" / "Info.plist";
         std::filesystem::remove(plist);
         testing::write_file(s.root.path() / "Info.plist", "<plist/>");
         std::filesystem::create_symlink(s.root.path() / "Info.plist", plist);
       }},
      {"Contents a link",
       [](MacScene& s) {
         std::filesystem::rename(s.location / "Contents", s.root.path() / "Contents");
         std::filesystem::create_symlink(s.root.path() / "Contents", s.location / "Contents");
       }},
      {"location with a marker but no Info.plist",
       [](MacScene& s) {
         // The marker that serves the Linux rules does not stand in for Info.plist under the macOS
         // rules.
         std::filesystem::remove(s.location / "Contents" / "Info.plist");
         testing::write_file(s.location / std::string(fs::kBundleMarker),
                             testing::marker_for(MIREL_VERSION));
       }},
      {"the Linux rules for a Mac bundle", [](MacScene& s) { s.rules = HelperRules::Linux; }},
      {"parent writable by its group", [](MacScene& s) { ::chmod(s.parent.c_str(), 0775); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MacScene scene;
    c.spoil(scene);
    auto result = scene.run();
    ASSERT_FALSE(result);
    // The first case moves the bundle to "Mirel", the others leave it at "Mirel.app". Joining the
    // two texts covers both places: the missing one adds nothing, so the sum is "old" only if the
    // installed tree kept its version.
    EXPECT_EQ(testing::read_file(scene.parent / "Mirel.app" / "Contents" / "version") +
                  testing::read_file(scene.parent / "Mirel" / "Contents" / "version"),
              "old");
  }
}

}  // namespace
}  // namespace mirel::update
