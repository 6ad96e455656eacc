// The manifest the tool writes is one the shell's check reads, and it refuses what the check would
// refuse; the archive it packs is the same for the same tree (whatever its files' times) and
// unpacks, with the shell's own unpacking, into that folder.
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "base/base64.hpp"
#include "bundle.hpp"
#include "fs_fixture.hpp"
#include "keys.hpp"
#include "manifest_edit.hpp"
#include "sign.hpp"
#include "update/archive.hpp"
#include "update/manifest.hpp"
#include "update/minisign.hpp"

namespace mirel::release {
namespace {

using update::testing::read_file;
using update::testing::snapshot;
using update::testing::TempDir;
using update::testing::write_file;
namespace ms = update::minisign;

// Hashes the data with BLAKE2b-512 and has the digest, not the data itself, signed. The finished
// signature file text is then base64-encoded as a whole, which is the form `signature_text` holds.
// The default trusted comment contains "file:a", which the altered-comment case below searches
// for.
std::string signature_over(const KeyPair& keys, std::string_view data,
                           std::string_view trusted = "timestamp:1\tfile:a.tar.gz\thashed") {
  ms::Blake2b512 h;
  h.update({reinterpret_cast<const unsigned char*>(data.data()), data.size()});
  return base64::encode(signature_file_text(keys, h.finish(), trusted, "test"));
}

// GoogleTest builds a new fixture object for each test, so every test gets its own key pair and
// nothing carries over between tests.
class ReleaseManifest : public ::testing::Test {
 protected:
  // A request that is acceptable as it stands. Version and clock are fixed so that results can be
  // compared exactly; notes, publication date, public key and `new_key` keep their defaults until
  // a test sets them.
  ManifestRequest request(std::vector<PlatformInput> platforms) {
    ManifestRequest r;
    r.version = "1.2.0";
    r.platforms = std::move(platforms);
    r.now_unix = 1714557600;  // 2024-05-01T10:00:00Z
    return r;
  }
  // The URL is never fetched here: the signature covers `data`, so passing a different string
  // stands for a different archive under the same URL.
  PlatformInput entry(std::string key, const KeyPair& k, std::string data = "archive") {
    return {std::move(key), "https://dl.example.com/m.tar.gz", signature_over(k, data)};
  }
  // Generated at run time, so key ids differ from run to run; expected messages must be built with
  // `key_id_hex` or stop before the id.
  KeyPair keys_ = KeyPair::generate();
};

// Builds a manifest from nothing, checks its JSON members, then passes its text through the
// shell's own reader, so writer and reader cannot drift apart unnoticed.
TEST_F(ReleaseManifest, WritesWhatTheShellReads) {
  auto r = request({entry("linux-x86_64", keys_), entry("darwin-aarch64-app", keys_)});
  r.notes = "Fixes.";
  r.public_key_text = public_key_file_text(keys_);
  auto out = update_manifest(std::nullopt, r);
  ASSERT_TRUE(out) << out.error().message;
  const auto& m = out->manifest;
  EXPECT_EQ(m["version"], "1.2.0");
  EXPECT_EQ(m["notes"], "Fixes.");
  // The request sets no publication date, so this value is derived from `now_unix`.
  EXPECT_EQ(m["pub_date"], "2024-05-01T10:00:00Z");
  EXPECT_EQ(m["platforms"]["linux-x86_64"]["url"], "https://dl.example.com/m.tar.gz");
  // Goes through the serialised text instead of handing over the JSON object, so that
  // `manifest_text` is covered too.
  auto read = update::read_manifest(nlohmann::json::parse(manifest_text(m)));
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(read->version.to_string(), "1.2.0");
  ASSERT_TRUE(read->platforms);
  EXPECT_EQ(read->platforms->size(), 2u);
  EXPECT_TRUE(ms::decode_signature(read->platforms->at("linux-x86_64").signature));
  EXPECT_TRUE(manifest_text(m).ends_with("}\n"));
}

// Every case makes one change to a request that would otherwise pass, so the refusal can be put
// down to that change.
TEST_F(ReleaseManifest, RefusesWhatTheShellWouldRefuse) {
  const KeyPair other = KeyPair::generate();
  // A lambda and not a shared object: each case alters a newly built request, so changes do not
  // pile up.
  auto base = [&] { return request({entry("linux-x86_64", keys_)}); };
  struct Case {
    const char* name;
    std::function<void(ManifestRequest&)> change;
    // Only the start of the message is compared, because the rest may hold a parser's detail or a
    // key id that changes with every run.
    std::string message_start;
  } cases[] = {
      {"version syntax", [](auto& r) { r.version = "1.2"; }, "version '1.2': "},
      {"leading zero", [](auto& r) { r.version = "v01.2.0"; }, "version 'v01.2.0': "},
      {"date form", [](auto& r) { r.pub_date = "2024-13-01T00:00:00Z"; },
       "publication date '2024-13-01T00:00:00Z' is not an RFC 3339 date-time: "},
      {"date without offset", [](auto& r) { r.pub_date = "2024-05-01T10:00:00"; },
       "publication date '2024-05-01T10:00:00' is not an RFC 3339"},
      {"platform key", [](auto& r) { r.platforms[0].key = "linux"; },
       "platform key 'linux' is not one the shell looks up"},
      {"platform os", [](auto& r) { r.platforms[0].key = "macos-x86_64"; },
       "platform key 'macos-x86_64' is not"},
      {"bundle type", [](auto& r) { r.platforms[0].key = "linux-x86_64-snap"; },
       "platform key 'linux-x86_64-snap' is not"},
      {"relative URL", [](auto& r) { r.platforms[0].url = "/m.tar.gz"; },
       "the URL for linux-x86_64 ('/m.tar.gz'): "},
      {"URL not UTF-8", [](auto& r) { r.platforms[0].url = "https://x/\xff"; },
       "the URL for linux-x86_64 is not UTF-8 text"},
      {"ftp URL", [](auto& r) { r.platforms[0].url = "ftp://x/m.tar.gz"; },
       "the URL for linux-x86_64 ('ftp://x/m.tar.gz') must be https"},
      {"signature not base64", [](auto& r) { r.platforms[0].signature_text = "%%%"; },
       "the signature for linux-x86_64 is not one the shell can read: Invalid symbol"},
      {"signature not a .sig file",
       [](auto& r) { r.platforms[0].signature_text = base64::encode("hello\n"); },
       "the signature for linux-x86_64 is not one the shell can read: Invalid encoding"},
      {"twice the same key", [&](auto& r) { r.platforms.push_back(entry("linux-x86_64", keys_)); },
       "platform linux-x86_64 is given twice"},
      {"two keys", [&](auto& r) { r.platforms.push_back(entry("linux-aarch64", other)); },
       "the signatures given were made with different keys"},
      {"public key of another pair",
       [&](auto& r) { r.public_key_text = public_key_file_text(other); },
       "the signature for linux-x86_64 was made with key "},
      {"trusted comment altered",
       [&](auto& r) {
         // Decodes the signature file, changes one letter of its trusted comment and encodes it
         // again. The signature over the archive is untouched; what no longer matches is
         // minisign's second signature, which covers the trusted comment.
         std::string file = *base64::decode(r.platforms[0].signature_text);
         // The replacement has the same length. If "file:a" were missing, `find` would give `npos`
         // and `replace` would throw, so the default comment in `signature_over` must keep that
         // text.
         file.replace(file.find("file:a"), 6, "file:b");
         r.platforms[0].signature_text = base64::encode(file);
         // The public key has to be given for this case: a signature file carries only a key id,
         // which is not enough to verify anything.
         r.public_key_text = public_key_file_text(keys_);
       },
       "the signature for linux-x86_64 does not verify with the public key given"},
      {"notes not UTF-8", [](auto& r) { r.notes = "\xff"; }, "the notes are not UTF-8 text"},
      {"no platform", [](auto& r) { r.platforms.clear(); }, "no platform given"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = base();
    c.change(r);
    auto out = update_manifest(std::nullopt, r);
    // A failed ASSERT leaves the whole test, not just this round, so later cases do not run. It
    // also guards the next line, which needs an error to read.
    ASSERT_FALSE(out);
    EXPECT_TRUE(out.error().message.starts_with(c.message_start)) << out.error().message;
  }
}

// Three updates in a chain, each fed the manifest the one before it returned, as successive runs
// on one published file would be.
TEST_F(ReleaseManifest, UpdatesKeepTheSameVersionsPlatformsAndDropAnOlderOnes) {
  auto first = update_manifest(std::nullopt, request({entry("linux-x86_64", keys_)}));
  ASSERT_TRUE(first);
  first->manifest["extra"] = "kept";  // members the shell ignores stay

  // The same version: another platform joins, date and notes stay.
  auto r = request({entry("linux-aarch64", keys_)});
  // A much later clock, so that a date wrongly taken from it for an unchanged version would show
  // up below.
  r.now_unix = 1800000000;
  auto second = update_manifest(first->manifest, r);
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_EQ(second->manifest["platforms"].size(), 2u);
  EXPECT_EQ(second->manifest["pub_date"], "2024-05-01T10:00:00Z");
  EXPECT_EQ(second->manifest["extra"], "kept");
  EXPECT_TRUE(second->dropped.empty());

  // A new version: entries of the old one would install the old archive, so they go.
  r = request({entry("linux-x86_64", keys_, "newer")});
  r.version = "v1.3.0";
  // A fraction of a second and an offset other than Z: the text is expected back character for
  // character, not converted to UTC. The "v" before the version is likewise kept as given.
  r.pub_date = "2024-06-01T08:00:00.5+02:00";
  auto third = update_manifest(second->manifest, r);
  ASSERT_TRUE(third) << third.error().message;
  EXPECT_EQ(third->manifest["version"], "v1.3.0");
  EXPECT_EQ(third->manifest["platforms"].size(), 1u);
  EXPECT_EQ(third->manifest["pub_date"], "2024-06-01T08:00:00.5+02:00");
  // Only linux-aarch64 is reported: linux-x86_64 was also in the old manifest, but the request
  // supplies a new entry for it, so that platform is not lost.
  EXPECT_EQ(third->dropped, std::vector<std::string>{"linux-aarch64"});
}

// Installed copies check updates against the key they already have, so a change of key must be
// asked for explicitly.
TEST_F(ReleaseManifest, ASignatureOfAnotherKeyThanThePublishedOnesIsRefused) {
  auto first = update_manifest(std::nullopt, request({entry("linux-x86_64", keys_)}));
  ASSERT_TRUE(first);
  const KeyPair other = KeyPair::generate();
  // The one published entry is the very one this request would replace; its key is still compared
  // before it goes.
  auto r = request({entry("linux-x86_64", other)});
  auto refused = update_manifest(first->manifest, r);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message.starts_with("the new signature was made with key " +
                                                  key_id_hex(other.key_id)))
      << refused.error().message;
  // The message must name both key ids, the new one and the published one, so the user can tell
  // which key was picked by mistake.
  EXPECT_NE(refused.error().message.find("signed with key " + key_id_hex(keys_.key_id)),
            std::string::npos);
  // The same request passes once `new_key` is set, which shows that the key was the only
  // objection.
  r.new_key = true;
  EXPECT_TRUE(update_manifest(first->manifest, r));
}

// The request itself is good in every case, so each refusal comes from the existing manifest.
TEST_F(ReleaseManifest, AnExistingFileTheShellWouldRefuseIsNotBuiltOn) {
  const auto r = request({entry("linux-x86_64", keys_)});
  struct Case {
    const char* name;
    // In nlohmann's brace syntax a list made up of pairs that start with a string becomes an
    // object, so the first two cases are objects; the third asks for an array outright.
    nlohmann::json existing;
    std::string message_start;
  } cases[] = {
      {"dynamic form",
       {{"version", "1.0.0"}, {"url", "https://x/a"}, {"signature", "x"}},
       "the existing manifest has no \"platforms\" object"},
      {"bad version",
       {{"version", "one"}, {"platforms", nlohmann::json::object()}},
       "the existing manifest is not one the shell accepts: "},
      {"not an object", nlohmann::json::array(), "the existing manifest has no"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto out = update_manifest(c.existing, r);
    ASSERT_FALSE(out);
    EXPECT_TRUE(out.error().message.starts_with(c.message_start)) << out.error().message;
  }
}

// A small installed application folder: marker, executable, data, a nested folder, a link.
void make_app_folder(const std::filesystem::path& root) {
  write_file(root / ".mirel-bundle", "com.example.mirel 0.1.0\n");
  // 200000 bytes fill 391 tar blocks of 512 bytes, so packing and unpacking must handle content
  // well beyond one block. The mode set next is checked again after unpacking.
  write_file(root / "mirel", std::string(200000, 'e'));
  ::chmod((root / "mirel").c_str(), 0755);
  // Nothing here creates `share` beforehand, so `write_file` has to make missing parent folders.
  write_file(root / "share/notes.txt", "notes");
  ::chmod((root / "share/notes.txt").c_str(), 0640);
  write_file(root / "share/a-b/z", "z");
  // The target is relative, so the link still points to the right file when the tree is unpacked
  // somewhere else.
  std::filesystem::create_symlink("share/notes.txt", root / "notes-link");
}

// Sets the modification time of everything in `root` (links themselves too) to `seconds`.
void touch_all(const std::filesystem::path& root, std::int64_t seconds) {
  // The first element is the access time, the second the modification time.
  const timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ::utimensat(AT_FDCWD, root.c_str(), times, 0);
  // The iterator does not visit `root` itself, hence the separate call above. It does not descend
  // through links to folders either.
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    // Without AT_SYMLINK_NOFOLLOW the link's target would be changed and the link would keep its
    // own time. A failed ASSERT returns from this helper only; the calling test goes on.
    ASSERT_EQ(::utimensat(AT_FDCWD, e.path().c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << e.path();
  }
}

// The modification times of an archive's entries.
std::set<std::int64_t> entry_times(const std::string& bytes) {
  // Being a set, it collapses equal times: an archive with one time throughout gives a single
  // element, however many entries it has.
  std::set<std::int64_t> times;
  archive* a = archive_read_new();
  archive_read_support_filter_gzip(a);
  archive_read_support_format_tar(a);
  // Bytes that cannot be opened give an empty set, which then fails the caller's comparison.
  if (archive_read_open_memory(a, bytes.data(), bytes.size()) == ARCHIVE_OK) {
    archive_entry* entry = nullptr;
    // Stops at the end of the archive and equally at any warning or error. libarchive owns `entry`
    // and reuses it for the next header, so it is not freed here.
    while (archive_read_next_header(a, &entry) == ARCHIVE_OK) {
      times.insert(archive_entry_mtime(entry));
    }
  }
  archive_read_free(a);
  return times;
}

TEST(ReleaseBundle, TheSameFolderGivesTheSameBytesAndTheShellUnpacksItBack) {
  TempDir dir;
  const auto app = dir.path() / "mirel";
  make_app_folder(app);
  auto first = bundle_folder(app, dir.path() / "one.tar.gz", {});
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(first->entries, 8u);  // top, marker, mirel, share, share/a-b, z, notes, link
  // The same tree later, its files touched in between (as a fresh build or copy leaves them):
  // the same bytes.
  touch_all(app, 1'700'000'000);
  // Written under another name, since an existing archive is not overwritten with default options.
  auto second = bundle_folder(app, dir.path() / "two.tar.gz", {});
  ASSERT_TRUE(second);
  const std::string bytes = read_file(dir.path() / "one.tar.gz");
  EXPECT_EQ(bytes, read_file(dir.path() / "two.tar.gz"));
  // No epoch is given in the options, so every entry is expected to carry time 0 instead of its
  // file's time.
  EXPECT_EQ(entry_times(bytes), std::set<std::int64_t>{0});
  // The fixed gzip header alone takes 10 bytes; the check also keeps the `substr` below within
  // range.
  ASSERT_GT(bytes.size(), 10u);
  EXPECT_EQ(bytes.substr(4, 4), std::string(4, '\0'));  // no time in the gzip header

  // Owner names and ids: none.
  auto tar = update::inflate_gzip(
      {reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()}, 1 << 30);
  ASSERT_TRUE(tar);
  // A view into the buffer `tar` owns, so it is valid only as long as `tar` is.
  const std::string_view t(reinterpret_cast<const char*>(tar->bytes().data()), tar->size());
  // The name field opens a tar header; the packed folder's own name comes first, with the slash
  // that marks a directory.
  EXPECT_EQ(t.substr(0, 6), "mirel/");
  EXPECT_EQ(t.substr(265, 32), std::string(32, '\0'));  // uname of the first header
  EXPECT_EQ(t.find(getenv("USER") ? getenv("USER") : "root"), std::string_view::npos);

  const auto out = dir.path() / "out";
  std::filesystem::create_directory(out);
  // The unpacking works from an open folder descriptor, not a path. It is closed before the result
  // is checked, so a failing ASSERT cannot leak it.
  const int fd = ::open(out.c_str(), O_RDONLY | O_DIRECTORY);
  auto unpacked =
      update::extract_archive({reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()},
                              fd, update::default_extract_limits());
  ::close(fd);
  ASSERT_TRUE(unpacked) << unpacked.error().message;
  // The archive's top folder is stripped on unpacking: "mirel/share" lands in "out/share", so
  // `out` compares with `app` itself.
  EXPECT_EQ(snapshot(out), snapshot(app));
  struct stat st {};
  ASSERT_EQ(::stat((out / "mirel").c_str(), &st), 0);
  // The mask drops the file type bits: a regular file's 0100755 becomes 0755.
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  ASSERT_EQ(::stat((out / "share/notes.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

// With SOURCE_DATE_EPOCH, an entry carries its file's time when that is older, else the epoch's:
// a tree built and staged after the release's time packs the same however often it is touched.
TEST(ReleaseBundle, EntryTimesAreClampedToTheSourceDateEpoch) {
  TempDir dir;
  const auto app = dir.path() / "mirel";
  make_app_folder(app);
  constexpr std::int64_t kEpoch = 1'600'000'000;
  const BundleOptions options{.source_date_epoch = kEpoch};
  // Every file is newer than the epoch, by 100 seconds here and by 90000 before the second
  // archive, so both runs must clamp to the same value.
  touch_all(app, kEpoch + 100);
  ASSERT_TRUE(bundle_folder(app, dir.path() / "one.tar.gz", options));
  touch_all(app, kEpoch + 90'000);
  ASSERT_TRUE(bundle_folder(app, dir.path() / "two.tar.gz", options));
  const std::string bytes = read_file(dir.path() / "one.tar.gz");
  EXPECT_EQ(bytes, read_file(dir.path() / "two.tar.gz"));
  EXPECT_EQ(entry_times(bytes), std::set<std::int64_t>{kEpoch});

  // One file older than the epoch keeps its time.
  const timespec old_times[2] = {{kEpoch - 5, 0}, {kEpoch - 5, 0}};
  // Changes only this file; `notes-link` and the rest keep their later times and are still
  // clamped. The entry times are therefore 1599999995 and 1600000000.
  ASSERT_EQ(::utimensat(AT_FDCWD, (app / "share/notes.txt").c_str(), old_times, 0), 0);
  ASSERT_TRUE(bundle_folder(app, dir.path() / "three.tar.gz", options));
  EXPECT_EQ(entry_times(read_file(dir.path() / "three.tar.gz")),
            (std::set<std::int64_t>{kEpoch - 5, kEpoch}));
}

TEST(ReleaseBundle, ASourceDateEpochThatIsNotANumberOfSecondsIsRefused) {
  // -1 is never a valid result, so a failed parse shows up as a mismatch instead of an access to a
  // missing value.
  EXPECT_EQ(parse_source_date_epoch("1700000000").value_or(-1), 1'700'000'000);
  EXPECT_EQ(parse_source_date_epoch("0").value_or(-1), 0);
  // The whole text must be digits and fit the type: a parser that stopped at the first other
  // character would take "17e8" as 17, and the 20-digit number exceeds 64 bits.
  for (const char* bad :
       {"", "-1", "17e8", "1700000000 ", " 1", "2024-01-01", "99999999999999999999"}) {
    SCOPED_TRACE(bad);
    auto parsed = parse_source_date_epoch(bad);
    ASSERT_FALSE(parsed);
    EXPECT_TRUE(parsed.error().message.starts_with("SOURCE_DATE_EPOCH must be a whole number"))
        << parsed.error().message;
  }
}

// The steps share one folder and change it as they go, so their order matters: each must meet only
// the obstacle it is about.
TEST(ReleaseBundle, RefusesWhatTheInstallerWouldRefuseAndKeepsAnExistingArchive) {
  TempDir dir;
  const auto app = dir.path() / "app";
  make_app_folder(app);
  write_file(dir.path() / "old.tar.gz", "old");

  // The default options do not allow replacing a file, and the old content must survive the
  // refusal.
  auto no_overwrite = bundle_folder(app, dir.path() / "old.tar.gz", {});
  ASSERT_FALSE(no_overwrite);
  EXPECT_EQ(no_overwrite.error().message,
            (dir.path() / "old.tar.gz").string() + " already exists (pass --force to replace it)");
  EXPECT_EQ(read_file(dir.path() / "old.tar.gz"), "old");

  // An archive written into the folder being packed could end up containing itself.
  auto inside = bundle_folder(app, app / "share/x.tar.gz", {});
  ASSERT_FALSE(inside);
  EXPECT_TRUE(inside.error().message.ends_with("lies inside the folder being packed"));

  // Opening a FIFO for reading can block until a writer appears, so it has to be recognised by its
  // type. It is removed afterwards so that the next refusals have another cause.
  ASSERT_EQ(::mkfifo((app / "share/fifo").c_str(), 0600), 0);
  auto fifo = bundle_folder(app, dir.path() / "f.tar.gz", {});
  ASSERT_FALSE(fifo);
  EXPECT_NE(fifo.error().message.find("a device file, FIFO or socket cannot go into"),
            std::string::npos);
  ::unlink((app / "share/fifo").c_str());

  std::filesystem::remove(app / ".mirel-bundle");
  // The link leads to a regular file that exists, so a check that followed links would wrongly
  // accept the folder.
  std::filesystem::create_symlink("mirel", app / ".mirel-bundle");  // a link does not count
  auto unmarked = bundle_folder(app, dir.path() / "u.tar.gz", {});
  ASSERT_FALSE(unmarked);
  EXPECT_NE(unmarked.error().message.find("is not a Mirel application folder"), std::string::npos);

  // A macOS bundle is recognised by its layout: Name.app with a regular Contents/Info.plist.
  const auto mac = dir.path() / "Mirel.app";
  // The name ends in .app, but neither Info.plist nor a marker file exists yet.
  write_file(mac / "Contents/MacOS/Mirel", "exe");
  auto no_plist = bundle_folder(mac, dir.path() / "m.tar.gz", {});
  ASSERT_FALSE(no_plist);
  EXPECT_NE(no_plist.error().message.find("is not a Mirel application folder"), std::string::npos);
  // This file is the only difference from the refused attempt. The same archive name can be used
  // again because the refusal left no file there.
  write_file(mac / "Contents/Info.plist", "<plist/>");
  auto packed = bundle_folder(mac, dir.path() / "m.tar.gz", {});
  ASSERT_TRUE(packed) << packed.error().message;
  EXPECT_EQ(packed->entries, 5u);  // Mirel.app, Contents, Info.plist, MacOS, Mirel
  const auto not_app = dir.path() / "Mirel";
  // The layout stays complete and only the .app ending goes, which shows that the name is part of
  // the test for a macOS bundle.
  std::filesystem::rename(mac, not_app);
  EXPECT_FALSE(bundle_folder(not_app, dir.path() / "n.tar.gz", {}));

  // Nothing was left behind by the refusals: no temporary files beside the archive.
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    // Looks only at names directly in the temporary folder, so dot files inside the packed folders
    // do not count.
    EXPECT_FALSE(e.path().filename().string().starts_with(".")) << e.path();
  }
}

}  // namespace
}  // namespace mirel::release
