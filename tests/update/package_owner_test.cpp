// Which package, if any, dpkg's file lists say installed an application folder.
#include "update/package_owner.hpp"

#include <gtest/gtest.h>

#include "fs_fixture.hpp"

namespace mirel::update {
namespace {

// Only a whole line equal to the folder or to its `mirel` executable counts, so /opt/app2 and
// /opt/app/mirel.old match nothing. The owner is the list's file name without `.list` and without
// an architecture: notes:amd64.list gives notes.
TEST(DpkgOwner, NamesThePackageThatListsTheFolderOrItsExecutable) {
  const struct {
    const char* case_name;
    const char* file;
    const char* list;
    std::optional<std::string> owner;
  } cases[] = {
      {"the folder", "notes.list", "/.\n/opt\n/opt/app\n/opt/app/other\n", "notes"},
      {"the executable, arch-qualified", "notes:amd64.list", "/opt/app/mirel", "notes"},
      {"the last line without a newline", "notes.list", "/usr\n/opt/app", "notes"},
      {"only the parent", "base.list", "/.\n/opt\n", std::nullopt},
      {"a longer name", "notes.list", "/opt/app2\n/opt/app/mirel-swap-helper\n", std::nullopt},
      {"a name inside a line", "notes.list", "/x/opt/app\n/opt/app/mirel.old\n", std::nullopt},
      {"not a file list", "notes.md5sums", "0123  /opt/app/mirel\n", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.case_name);
    testing::TempDir info;
    // A second list that never matches, so the search has to look past a file that says nothing
    // about the folder.
    testing::write_file(info.path() / "unrelated.list", "/usr\n/usr/bin\n/usr/bin/true\n");
    testing::write_file(info.path() / c.file, c.list);
    EXPECT_EQ(dpkg_owner("/opt/app", info.path()), c.owner);
  }
}

TEST(DpkgOwner, NoDatabaseOwnsNothing) {
  // A system without dpkg has no such folder; that is an ordinary "no owner", not an error.
  testing::TempDir root;
  EXPECT_EQ(dpkg_owner("/opt/app", root.path() / "missing"), std::nullopt);
}

}  // namespace
}  // namespace mirel::update
