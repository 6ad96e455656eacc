// Update deltas: made by the release tool, applied by the shell's updater.
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <zstd.h>

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>

#include "delta.hpp"
#include "fs_fixture.hpp"
#include "signed_fixture.hpp"
#include "update/delta.hpp"
#include "update/delta_install.hpp"
#include "update/fs_ops.hpp"

namespace mirel::release {
namespace {

namespace fsys = std::filesystem;
using update::testing::read_file;
using update::testing::TempDir;
using update::testing::write_file;

// A view, not a copy: the string must outlive the span and must not be resized while the span is
// in use.
std::span<const unsigned char> bytes_of(const std::string& s) {
  return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

// Relative path → type, mode and content or link target, for every entry below `root`.
std::map<std::string, std::string> tree_of(const fsys::path& root) {
  // An ordered map, so two trees compare equal whatever order the file system lists their entries
  // in, and a failure prints them sorted.
  std::map<std::string, std::string> tree;
  // The iterator does not descend into links to folders, so what lies behind such a link is not
  // listed twice and a link cycle cannot trap it.
  for (auto it = fsys::recursive_directory_iterator(root);
       it != fsys::recursive_directory_iterator(); ++it) {
    const auto rel = fsys::relative(it->path(), root).native();
    const std::string mode = std::to_string(update::testing::mode_of(it->path()));
    // Links are tested first because is_directory follows them: a link to a folder would otherwise
    // be recorded as a folder, and a test that expects a link would not notice the change.
    if (it->is_symlink()) {
      tree[rel] = "link:" + fsys::read_symlink(it->path()).native();
    } else if (it->is_directory()) {
      tree[rel] = "dir:" + mode;
    } else {
      tree[rel] = "file:" + mode + ":" + read_file(it->path());
    }
  }
  return tree;
}

std::string noise(std::size_t size, unsigned seed) {
  // The standard fixes what mt19937 yields for a seed, so noise(4000, 7) is the same 4000 bytes at
  // each call. Such bytes hardly compress, so a small delta must come from patching and not from
  // compression.
  std::mt19937 random(seed);
  std::string text(size, '\0');
  for (auto& c : text) c = static_cast<char>(random());
  return text;
}

// The previous release and the next one: unchanged, changed a little, changed wholly, new,
// removed and retyped entries, modes and links.
struct Releases {
  // Must stay the first member: the two paths below are built from it, and members are initialised
  // in the order they are declared.
  TempDir dir;
  fsys::path old_folder = dir.path() / "old" / "App";
  fsys::path new_folder = dir.path() / "new" / "App";

  Releases() {
    const std::string program = noise(300000, 1);
    std::string next_program = program;
    // Both replacements keep the length, 5 bytes for "PATCH" and 3 for "NEW", so the program stays
    // at 300000 bytes and at most 8 of them differ.
    next_program.replace(1000, 5, "PATCH");
    next_program.replace(200000, 3, "NEW");
    // The marker differs in its version only, which makes it the second patched file that the
    // first test counts.
    write_file(old_folder / ".mirel-bundle", update::testing::marker_for("0.1.0"));
    write_file(new_folder / ".mirel-bundle", update::testing::marker_for("0.2.0"));
    // Equal in both releases: these are the two files counted as unchanged, and an installer has
    // to take them from the old folder.
    for (const auto& root : {old_folder, new_folder}) {
      write_file(root / "share/same.txt", "unchanged\n");
      write_file(root / "lib/same.so", noise(5000, 2));
    }
    write_file(old_folder / "bin/app", program);
    write_file(new_folder / "bin/app", next_program);
    // Too different for a patch to pay: it is counted neither as patched nor as unchanged, so it
    // travels whole.
    write_file(old_folder / "share/notes.txt", "old notes");
    write_file(new_folder / "share/notes.txt", "new notes, longer");
    write_file(old_folder / "share/gone.txt", "removed");
    write_file(new_folder / "share/fresh/new.txt", "added");
    write_file(new_folder / "share/empty", "");
    // The path changes its type, here from file to link and in the next pair from link to file.
    // Neither side can serve as the base for the other.
    write_file(old_folder / "share/was_file", "a file");
    fsys::create_symlink("same.so", new_folder / "share/was_file");
    fsys::create_symlink("same.so", old_folder / "lib/was_link");
    write_file(new_folder / "lib/was_link", "now a file");
    fsys::create_symlink("same.so", old_folder / "lib/libx.so");
    // Nothing named same.so.2 exists, so this link leads nowhere. A link has to be carried as its
    // text, without looking at what it points to.
    fsys::create_symlink("same.so.2", new_folder / "lib/libx.so");
    fsys::permissions(old_folder / "bin/app", fsys::perms(0755));
    // Content and mode change together, so a patched file must take its mode from the new release
    // and not from its base.
    fsys::permissions(new_folder / "bin/app", fsys::perms(0700));
    // Set last, because nothing can be created in the folder afterwards without extra rights.
    // Applying a delta meets the same order: new.txt has to be in place before its folder becomes
    // read-only.
    fsys::permissions(new_folder / "share/fresh", fsys::perms(0555));
  }
};

TEST(ReleaseDelta, AppliedToThePreviousFolderItGivesTheNextOneEntryForEntry) {
  Releases r;
  DeltaSummary made;
  auto delta = make_delta(r.old_folder, r.new_folder, &made);
  ASSERT_TRUE(delta) << delta.error().message;
  EXPECT_EQ(made.patched, 2u);  // bin/app and the marker
  EXPECT_EQ(made.unchanged, 2u);
  EXPECT_LT(delta->size(), 2000u);  // the 300 kB program travels as a few bytes of patch

  const fsys::path dest = r.dir.path() / "dest";
  // Applying fills an existing empty folder and leaves the base alone. A removed file such as
  // share/gone.txt is therefore simply never put there.
  fsys::create_directory(dest);
  auto base = update::fs::open_dir(r.old_folder);
  auto out = update::fs::open_dir(dest);
  // `base` and `out` own the descriptors that are handed on with get(), so both must live until
  // apply has returned.
  ASSERT_TRUE(base && out);
  auto applied = update::delta::apply(bytes_of(*delta), base->get(), out->get(),
                                      update::default_extract_limits());
  ASSERT_TRUE(applied) << applied.error().message;
  // The counts must match those from making the delta: what was unchanged there is copied from the
  // base here.
  EXPECT_EQ(applied->patched, 2u);
  EXPECT_EQ(applied->copied, 2u);
  EXPECT_EQ(tree_of(dest), tree_of(r.new_folder));
}

// The shell reaches an installed file without following a link on the way: a file the previous
// release held behind a folder link travels whole, so the delta applies.
TEST(ReleaseDelta, AFileBehindAFolderLinkOfThePreviousReleaseTravelsWhole) {
  Releases r;
  // The same size and seed on both sides make the contents equal. A lookup through the old link
  // "data" would find data/data.bin there and wrongly take it for an unchanged file.
  write_file(r.old_folder / "real/data.bin", noise(4000, 7));
  fsys::create_directory_symlink("real", r.old_folder / "data");
  write_file(r.new_folder / "data/data.bin", noise(4000, 7));  // a folder now, same content
  auto delta = make_delta(r.old_folder, r.new_folder);
  ASSERT_TRUE(delta) << delta.error().message;
  // Only the folder is given, with no expected bundle, so the marker rule is not part of this
  // test.
  auto installed = update::install_delta({r.old_folder}, bytes_of(*delta), {});
  ASSERT_TRUE(installed) << installed.error().message;
  EXPECT_EQ(tree_of(r.old_folder), tree_of(r.new_folder));
}

// The delta's list names the bundle it makes, and the marker rule refuses it before anything is
// written; a delta without that name (made before it existed) is refused by a rule-bound install.
TEST(ReleaseDelta, ItsListNamesTheBundleAndTheMarkerRuleHoldsIt) {
  Releases r;
  auto delta = make_delta(r.old_folder, r.new_folder);
  ASSERT_TRUE(delta) << delta.error().message;
  auto named = update::delta::read_bundle(bytes_of(*delta), update::default_extract_limits());
  // Two layers: the outer one fails when the list cannot be read, the inner one is empty when the
  // list carries no bundle name.
  ASSERT_TRUE(named && *named);
  EXPECT_EQ((*named)->identifier, MIREL_IDENTIFIER);
  EXPECT_EQ((*named)->version, "0.2.0");
  // Taken from the parent folder, so a work folder left beside the application would show up as
  // well.
  const auto before = tree_of(r.old_folder.parent_path());
  // The identifier is right and only the version is off, 9.0.0 against the 0.2.0 that the delta
  // makes, so the message must be about the version.
  const update::BundleExpectation announced{
      .identifier = MIREL_IDENTIFIER, .version = "9.0.0", .current_version = "0.1.0"};
  auto installed = update::install_delta({r.old_folder, announced}, bytes_of(*delta), {});
  ASSERT_FALSE(installed);
  EXPECT_EQ(
      installed.error().message,
      "The update delta holds version 0.2.0, not the announced 9.0.0; refusing to install it");
  EXPECT_EQ(tree_of(r.old_folder.parent_path()), before);
}

TEST(ReleaseDelta, TheSameFoldersGiveTheSameBytesWhateverTheirTimes) {
  Releases r;
  auto first = make_delta(r.old_folder, r.new_folder);
  ASSERT_TRUE(first) << first.error().message;
  for (const auto& entry : fsys::recursive_directory_iterator(r.new_folder)) {
    // Links are skipped because last_write_time follows them, and lib/libx.so points to a file
    // that does not exist, which would throw.
    if (!entry.is_symlink()) fsys::last_write_time(entry.path(), fsys::file_time_type{});
  }
  auto second = make_delta(r.old_folder, r.new_folder);
  ASSERT_TRUE(second) << second.error().message;
  // Compared inside EXPECT_TRUE so that a failure does not print two binary strings.
  EXPECT_TRUE(*first == *second);
}

TEST(ReleaseDelta, RefusesFoldersThatAreNotApplicationFolders) {
  Releases r;
  // One folder without its marker is enough for the refusal; the new folder still has its own.
  fsys::remove(r.old_folder / ".mirel-bundle");
  auto delta = make_delta(r.old_folder, r.new_folder);
  ASSERT_FALSE(delta);
  EXPECT_NE(delta.error().message.find("not a Mirel application folder"), std::string::npos);
}

// A delta that does not fit the installed folder is refused, the installed folder is kept as it
// was and no work folder is left beside it.
TEST(ReleaseDelta, AMisfitOrDamagedDeltaLeavesTheInstalledFolderAndNothingElse) {
  struct Case {
    const char* name;
    // Gets both the folders and the finished delta, so a case can spoil either side. `error` is
    // the part of the message that must name what went wrong.
    std::function<void(Releases&, std::string&)> spoil;
    const char* error;
  };
  const std::vector<Case> cases = {
      {"an unchanged file changed locally",
       [](Releases& r, std::string&) { write_file(r.old_folder / "share/same.txt", "edited\n"); },
       "does not match"},
      {"the patched file changed locally",
       [](Releases& r, std::string&) {
         std::string program = read_file(r.old_folder / "bin/app");
         // Flips one bit in a byte outside the patched places (1000 and 200000) and keeps the
         // size, so only a check of the content can notice it.
         program[5] ^= 1;
         write_file(r.old_folder / "bin/app", program);
       },
       "bin/app"},
      {"a base file missing",
       [](Releases& r, std::string&) { fsys::remove(r.old_folder / "lib/same.so"); },
       "lib/same.so"},
      {"a base file replaced by a link",
       [](Releases& r, std::string&) {
         fsys::remove(r.old_folder / "lib/same.so");
         // The link leads to a file that exists, so an ordinary open would succeed and read
         // another file's content.
         fsys::create_symlink("../share/same.txt", r.old_folder / "lib/same.so");
       },
       "lib/same.so"},
      {"a delta made for another base",
       [](Releases& r, std::string& delta) {
         // Another installation of the previous version, with a plug-in this one lacks and the
         // next release keeps.
         const fsys::path other = r.dir.path() / "other/App";
         // copy creates the last folder of its target only, so the parent must be there first.
         fsys::create_directories(other.parent_path());
         fsys::copy(r.old_folder, other, fsys::copy_options::recursive);
         write_file(other / "lib/plugin.so", "a plug-in");
         // With the plug-in in both `other` and the new release, the delta lists it as content to
         // take from the base. The installed folder does not have it.
         write_file(r.new_folder / "lib/plugin.so", "a plug-in");
         delta = *make_delta(other, r.new_folder);
       },
       "lib/plugin.so"},
      {"a tampered delta", [](Releases&, std::string& delta) { delta[delta.size() / 2] ^= 0x20; },
       "update delta"},
      {"a truncated delta",
       [](Releases&, std::string& delta) { delta.resize(delta.size() * 2 / 3); }, "delta"},
      {"an empty delta", [](Releases&, std::string& delta) { delta.clear(); }, "delta"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each case, because spoiling changes the folders themselves.
    Releases r;
    auto delta = make_delta(r.old_folder, r.new_folder);
    ASSERT_TRUE(delta) << delta.error().message;
    c.spoil(r, *delta);
    // Taken after spoiling: the refused install must leave the folder as it found it, local edits
    // included, and not bring it back to the release's state.
    const auto before = tree_of(r.old_folder.parent_path());
    auto installed = update::install_delta({r.old_folder}, bytes_of(*delta), {});
    ASSERT_FALSE(installed);
    EXPECT_NE(installed.error().message.find(c.error), std::string::npos)
        << installed.error().message;
    EXPECT_EQ(tree_of(r.old_folder.parent_path()), before);
  }
}

TEST(ReleaseDelta, InstalledOverThePreviousFolderItSwapsInTheNextOne) {
  Releases r;
  auto delta = make_delta(r.old_folder, r.new_folder);
  ASSERT_TRUE(delta) << delta.error().message;
  auto installed = update::install_delta({r.old_folder}, bytes_of(*delta), {});
  ASSERT_TRUE(installed) << installed.error().message;
  EXPECT_EQ(tree_of(r.old_folder), tree_of(r.new_folder));
  // Only the application folder may remain in the parent: neither the work folder nor the replaced
  // release stays beside it.
  EXPECT_EQ(std::distance(fsys::directory_iterator(r.old_folder.parent_path()),
                          fsys::directory_iterator()),
            1);
}

// ---- Hostile deltas, written by hand ------------------------------------------------------------

std::string pack(const std::vector<std::pair<std::string, std::string>>& members) {
  // Collects the archive in memory. Members are written in the order given and under the exact
  // names given, since wrong order and names such as "../escape" are what the cases below need.
  std::string tar;
  std::unique_ptr<archive, int (*)(archive*)> a(archive_write_new(), archive_write_free);
  archive_write_set_format_pax_restricted(a.get());
  archive_write_open(
      a.get(), &tar, nullptr,
      [](archive*, void* out, const void* data, std::size_t size) -> la_ssize_t {
        // Returns the full size to tell libarchive that the whole block was taken; a smaller count
        // would make it offer the rest again.
        static_cast<std::string*>(out)->append(static_cast<const char*>(data), size);
        return static_cast<la_ssize_t>(size);
      },
      nullptr);
  for (const auto& [name, content] : members) {
    std::unique_ptr<archive_entry, void (*)(archive_entry*)> e(archive_entry_new(),
                                                               archive_entry_free);
    archive_entry_set_pathname(e.get(), name.c_str());
    archive_entry_set_filetype(e.get(), AE_IFREG);
    archive_entry_set_perm(e.get(), 0644);
    // The size goes into the header and so must be set before the header is written. libarchive
    // then takes no more data than was announced.
    archive_entry_set_size(e.get(), static_cast<la_int64_t>(content.size()));
    archive_write_header(a.get(), e.get());
    archive_write_data(a.get(), content.data(), content.size());
  }
  // Closing flushes the last blocks and the end marker into `tar`, so it has to come before the
  // compression reads it.
  archive_write_close(a.get());
  // Sized for the worst case first, then cut to the number of bytes that ZSTD_compress reports.
  std::string out(ZSTD_compressBound(tar.size()), '\0');
  out.resize(ZSTD_compress(out.data(), out.size(), tar.data(), tar.size(), 3));
  return out;
}

// Size and hash are worked out from `content`, so the entry is true by itself and a case fails for
// the one rule it breaks. `source` says whether the bytes come in the delta ("whole") or from the
// old folder ("base").
nlohmann::json file(const std::string& path, const std::string& content, const char* source) {
  return {{"path", path},
          {"type", "file"},
          {"mode", 0644},
          {"size", content.size()},
          {"blake2b", update::delta::content_hash(bytes_of(content))},
          {"source", source}};
}

// Gives the list its correct format name, so the one case about another format has to write its
// own text.
std::string list_of(nlohmann::json entries) {
  return nlohmann::json{{"format", "mirel-delta/1"}, {"entries", std::move(entries)}}.dump();
}

TEST(ReleaseDelta, AHostileFileListWritesNothingOutsideTheNewFolder) {
  using nlohmann::json;
  const std::string x = "x";
  // Seen from work/dest, the target leads to the "outside" folder the loop creates. Writing
  // l/escape through this link would put a file there.
  const json link = {{"path", "l"}, {"type", "link"}, {"target", "../../outside"}};
  const json dir = {{"path", "d"}, {"type", "dir"}, {"mode", 0755}};
  struct Case {
    const char* name;
    std::string delta;
  };
  // A file's member is named after its place in the list: in {dir, file} the file is entry 1, so
  // its bytes are in data/1. The cases keep to this except where the name or order is itself the
  // fault.
  const std::vector<Case> cases = {
      {"a parent reference",
       pack({{"mirel-delta.json", list_of({file("../escape", x, "whole")})}, {"data/0", x}})},
      {"an absolute path",
       pack({{"mirel-delta.json", list_of({file("/tmp/escape", x, "whole")})}, {"data/0", x}})},
      {"a parent reference inside",
       pack({{"mirel-delta.json", list_of({dir, file("d/../../escape", x, "whole")})},
             {"data/1", x}})},
      {"a file below a link",
       pack({{"mirel-delta.json", list_of({link, file("l/escape", x, "whole")})}, {"data/1", x}})},
      {"a file below an unlisted folder",
       pack({{"mirel-delta.json", list_of({file("d/escape", x, "whole")})}, {"data/0", x}})},
      {"a repeated path", pack({{"mirel-delta.json", list_of({dir, dir})}})},
      {"a base read through a parent reference",
       pack({{"mirel-delta.json", list_of({file("../outside/secret", x, "base")})}})},
      {"a member outside the format",
       pack({{"mirel-delta.json", list_of({file("a", x, "whole")})}, {"../escape", x}})},
      {"a member out of its place",
       pack({{"mirel-delta.json", list_of({file("a", x, "whole"), file("b", x, "whole")})},
             {"data/1", x},
             {"data/0", x}})},
      {"a member left over",
       pack({{"mirel-delta.json", list_of({file("a", x, "base")})}, {"data/0", x}})},
      {"content that differs from its hash",
       pack({{"mirel-delta.json", list_of({file("a", x, "whole")})}, {"data/0", "y"}})},
      {"a mode beyond the permission bits",
       pack({{"mirel-delta.json", list_of({{{"path", "d"}, {"type", "dir"}, {"mode", 04755}}})}})},
      {"a file larger than the limit",
       pack({{"mirel-delta.json", list_of({{{"path", "a"},
                                            {"type", "file"},
                                            {"mode", 0644},
                                            {"size", 1ull << 40},
                                            {"blake2b", std::string(64, '0')},
                                            {"source", "whole"}}})}})},
      {"a member larger than the limit",
       pack({{"mirel-delta.json", list_of({file("a", x, "whole")})},
             {"data/0", std::string(3 << 20, 'z')}})},
      {"deep nesting", pack({{"mirel-delta.json", std::string(100000, '[')}})},
      {"another format",
       pack({{"mirel-delta.json", R"({"format":"mirel-delta/2","entries":[]})"}})},
  };
  update::ExtractLimits limits = update::default_extract_limits();
  // 2 << 20 is 2 MiB, small enough to pass without much data: the oversized member has 3 MiB and
  // the oversized file merely claims 1 << 40 bytes.
  limits.max_unpacked_bytes = 2 << 20;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // Both files hold the same "x" that the lists describe, so a base read of ../outside/secret
    // would match in size and hash. Only the rule about paths can refuse it.
    write_file(dir.path() / "outside/secret", "x");
    write_file(dir.path() / "base/a", "x");
    // Two levels deep, so that "../escape" and "d/../../escape" would land inside the temporary
    // folder, where the comparison of trees sees them.
    fsys::create_directories(dir.path() / "work/dest");
    const auto before = tree_of(dir.path());
    auto base = update::fs::open_dir(dir.path() / "base");
    auto dest = update::fs::open_dir(dir.path() / "work/dest");
    auto applied = update::delta::apply(bytes_of(c.delta), base->get(), dest->get(), limits);
    ASSERT_FALSE(applied);
    EXPECT_NE(applied.error().message.find("delta"), std::string::npos) << applied.error().message;
    auto after = tree_of(dir.path());
    // Entries already written to the new folder before the refusal are allowed. The slash at the
    // end keeps work/dest itself in the comparison, with its mode.
    std::erase_if(after, [](const auto& entry) { return entry.first.starts_with("work/dest/"); });
    EXPECT_EQ(after, before);
  }
}

TEST(ReleaseDelta, TooManyEntriesAreRefusedBeforeAnyIsWritten) {
  nlohmann::json entries = nlohmann::json::array();
  for (int i = 0; i < 20; ++i) {
    // Counting from 100 gives each name three digits, d100 to d119, so the order by name is also
    // the order by number.
    entries.push_back({{"path", "d" + std::to_string(100 + i)}, {"type", "dir"}, {"mode", 0755}});
  }
  const std::string delta = pack({{"mirel-delta.json", list_of(entries)}});
  TempDir dir;
  update::ExtractLimits limits = update::default_extract_limits();
  // 20 folders against a limit of 10. A check made while writing would leave the first ones
  // behind, so the empty folder at the end shows that the count comes first.
  limits.max_entries = 10;
  auto base = update::fs::open_dir(dir.path());
  fsys::create_directory(dir.path() / "dest");
  auto dest = update::fs::open_dir(dir.path() / "dest");
  auto applied = update::delta::apply(bytes_of(delta), base->get(), dest->get(), limits);
  ASSERT_FALSE(applied);
  EXPECT_NE(applied.error().message.find("more than 10 entries"), std::string::npos);
  EXPECT_TRUE(fsys::is_empty(dir.path() / "dest"));
}

}  // namespace
}  // namespace mirel::release
