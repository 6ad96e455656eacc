// Unpacking of update archives: the bundle layout, links and long names, and a table of hostile
// archives that must write nothing outside the destination.
#include "update/archive.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>

#include "fs_fixture.hpp"
#include "tar_builder.hpp"

namespace mirel::update {
namespace {

using testing::TarBuilder;
using testing::TempDir;

struct Unpacked {
  TempDir root;  // holds dest/ and outside/
  std::filesystem::path dest = root.path() / "dest";
  std::filesystem::path outside = root.path() / "outside";
  UpdateResult<ExtractSummary> result;
};

// Plants a known file beside the destination before unpacking, so the tests can tell whether an
// archive reached it. The extractor gets an open folder descriptor rather than a path.
void unpack(Unpacked& u, const std::vector<unsigned char>& archive,
            ExtractLimits limits = default_extract_limits()) {
  std::filesystem::create_directories(u.dest);
  testing::write_file(u.outside / "file", "untouched");
  const int fd = ::open(u.dest.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  u.result = extract_archive(archive, fd, limits);
  ::close(fd);
}

TEST(Archive, BundleLandsDirectlyInTheDestinationWithItsModes) {
  Unpacked u;
  // MacOS and Versions have no folder entries of their own, so the extractor has to create missing
  // parents.
  unpack(u, TarBuilder()
                .dir("Mirel.app/")
                .dir("Mirel.app/Contents/")
                .file("Mirel.app/Contents/Info.plist", "<plist/>", 0644)
                .file("Mirel.app/Contents/MacOS/mirel", "binary", 04755)
                .symlink("Mirel.app/Contents/Frameworks/X.framework/Versions/Current", "A")
                .gzip());
  ASSERT_TRUE(u.result) << u.result.error().message;
  EXPECT_EQ(testing::read_file(u.dest / "Contents/Info.plist"), "<plist/>");
  EXPECT_EQ(testing::read_file(u.dest / "Contents/MacOS/mirel"), "binary");
  EXPECT_EQ(testing::mode_of(u.dest / "Contents/MacOS/mirel"), 0755u);  // set-user-id dropped
  EXPECT_EQ(testing::mode_of(u.dest / "Contents/Info.plist"), 0644u);
  EXPECT_EQ(
      std::filesystem::read_symlink(u.dest / "Contents/Frameworks/X.framework/Versions/Current"),
      "A");
  struct stat st {};
  ::stat((u.dest / "Contents/Info.plist").c_str(), &st);
  EXPECT_EQ(st.st_mtime, 1700000000);
  EXPECT_FALSE(std::filesystem::exists(u.dest / "Mirel.app"));
}

TEST(Archive, LongNamesHardLinksReplacementsAndLockedFolders) {
  // These names have 221 and 160 characters, more than the 100 bytes of a tar header's name field,
  // so the pax and GNU extensions carry them. The 130-character link target is over its field's
  // 100 bytes too.
  const std::string deep = "Mirel.app/" + std::string(120, 'd') + "/" + std::string(90, 'f');
  const std::string gnu = "Mirel.app/" + std::string(150, 'g');
  Unpacked u;
  unpack(u, TarBuilder()
                .pax(deep, '0', "pax")
                .gnu_long(gnu, "gnu")
                .pax("Mirel.app/longlink", '2', "", std::string(130, 't'))
                .file("Mirel.app/a", "first")
                .file("Mirel.app/a", "second")
                .hardlink("Mirel.app/h", "Mirel.app/a")
                .dir("Mirel.app/locked/", 0555)
                .file("Mirel.app/locked/inside", "x")
                .gzip());
  ASSERT_TRUE(u.result) << u.result.error().message;
  EXPECT_EQ(testing::read_file(u.dest / deep.substr(10)), "pax");
  EXPECT_EQ(testing::read_file(u.dest / gnu.substr(10)), "gnu");
  EXPECT_EQ(std::filesystem::read_symlink(u.dest / "longlink"), std::string(130, 't'));
  EXPECT_EQ(testing::read_file(u.dest / "a"), "second");
  // The hard link comes after the second "a", so both names must lead to that one file.
  EXPECT_TRUE(std::filesystem::equivalent(u.dest / "a", u.dest / "h"));
  // The folder is listed as 0555 before its file, so its mode can only be set once the contents
  // are in; set at once, it would stop an ordinary user from writing the file.
  EXPECT_EQ(testing::read_file(u.dest / "locked/inside"), "x");
  EXPECT_EQ(testing::mode_of(u.dest / "locked"), 0555u);
}

TEST(Archive, FirstComponentIsDroppedWhateverItIs) {
  Unpacked u;
  // The dot counts as a component: "./x/one" becomes "x/one", while "top/./two" loses "top" and
  // the dot is then ignored. "only-top" has nothing left after the cut, so it is skipped.
  unpack(u, TarBuilder()
                .file("./x/one", "1")
                .file("top/./two", "2")
                .file("other//three", "3")
                .file("only-top", "skipped")
                .gzip());
  ASSERT_TRUE(u.result) << u.result.error().message;
  EXPECT_EQ(testing::snapshot(u.dest),
            (std::map<std::string, std::string>{
                {"x", "dir"}, {"x/one", "file:1"}, {"two", "file:2"}, {"three", "file:3"}}));
}

struct HostileCase {
  const char* name;
  // A function, because the links need the outside path, which is known only once the case has its
  // own temporary folder.
  std::function<std::vector<unsigned char>(const std::filesystem::path& outside)> archive;
  bool ok;
  const char* message;  // expected substring of the Io text
  // Two cases set their own: 11 entries against 10, and 4 MiB of zeros, which compress to very
  // little, against 1 MiB of output.
  ExtractLimits limits = default_extract_limits();
};

// Flips all bits of the byte, so it is sure to change; the offset must be within the data. Offset
// 12, used below, lies past the ten-byte fixed gzip header.
std::vector<unsigned char> corrupt(std::vector<unsigned char> bytes, std::size_t at) {
  bytes[at] ^= 0xff;
  return bytes;
}

TEST(Archive, HostileArchivesWriteNothingOutside) {
  const std::vector<HostileCase> cases = {
      {"absolute path stays inside",
       [](auto& outside) { return TarBuilder().file((outside / "abs").native(), "x").gzip(); },
       true, ""},
      {"parent reference is skipped",
       [](auto&) { return TarBuilder().file("Mirel.app/../../outside/escape", "x").gzip(); }, true,
       ""},
      {"write through an earlier symlink",
       [](auto& outside) {
         // Following the link would put the file in the outside folder.
         return TarBuilder().symlink("M/a", outside.native()).file("M/a/passwd", "x").gzip();
       },
       false, "writes through a symbolic link"},
      {"folder through an earlier symlink",
       [](auto& outside) {
         return TarBuilder().symlink("M/a", outside.native()).dir("M/a/sub/").gzip();
       },
       false, "writes through a symbolic link"},
      {"file over an earlier symlink replaces the link",
       [](auto& outside) {
         // Here the link is the last component of the path, so it can be replaced without being
         // followed.
         return TarBuilder().symlink("M/b", (outside / "file").native()).file("M/b", "x").gzip();
       },
       true, ""},
      {"hard link out of the folder",
       [](auto&) { return TarBuilder().hardlink("M/h", "M/../../outside/file").gzip(); }, false,
       "hard link to a path outside"},
      {"hard link through a symlink",
       [](auto& outside) {
         // Followed, the link would give the destination a second name for the outside file.
         return TarBuilder().symlink("M/a", outside.native()).hardlink("M/h", "M/a/file").gzip();
       },
       false, "writes through a symbolic link"},
      {"character device", [](auto&) { return TarBuilder().special("M/dev", '3').gzip(); }, false,
       "device file, FIFO or socket"},
      {"FIFO", [](auto&) { return TarBuilder().special("M/fifo", '6').gzip(); }, false,
       "device file, FIFO or socket"},
      {"too many entries",
       [](auto&) {
         TarBuilder b;
         for (int i = 0; i < 11; ++i) b.file("M/f" + std::to_string(i), "");
         return b.gzip();
       },
       false, "more than 10 entries", ExtractLimits{1u << 20, 10}},
      {"inflates beyond the bound",
       [](auto&) { return TarBuilder().file("M/zeros", std::string(4u << 20, '\0')).gzip(); },
       false, "unpacks to more than", ExtractLimits{1u << 20, 100}},
      {"not gzip", [](auto&) { return std::vector<unsigned char>(100, 'x'); }, false,
       "invalid gzip header"},
      {"truncated gzip",
       [](auto&) {
         auto bytes = TarBuilder().file("M/a", std::string(5000, 'a')).gzip();
         bytes.resize(bytes.size() / 2);
         return bytes;
       },
       false, ""},
      {"damaged tar header",
       [](auto&) {
         TarBuilder b;
         b.file("M/a", "data");
         std::string tar = b.tar();
         // The checksum is stored as octal digits; 0x55 turns '0' (0x30) into 'e' (0x65). The tar
         // is packed after the damage, so the gzip layer is intact and the tar reader has to
         // notice.
         tar[150] ^= 0x55;  // inside the checksum field
         return TarBuilder::gzip_bytes(tar);
       },
       false, ""},
      {"damaged deflate data",
       [](auto&) { return corrupt(TarBuilder().file("M/a", std::string(3000, 'q')).gzip(), 12); },
       false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Unpacked u;
    unpack(u, c.archive(u.outside), c.limits);
    // Checked before the result, since neither success nor failure may touch the outside folder.
    EXPECT_EQ(testing::snapshot(u.outside),
              (std::map<std::string, std::string>{{"file", "file:untouched"}}));
    EXPECT_EQ(testing::snapshot(u.root.path()).count("escape"), 0u);
    if (c.ok) {
      EXPECT_TRUE(u.result) << u.result.error().message;
    } else {
      // Stops the whole test, later cases included, because error() below needs a failure.
      ASSERT_FALSE(u.result);
      EXPECT_EQ(u.result.error().kind, UpdateErrorKind::Io);
      // An empty expected message is found at position 0 and so matches any text, which is why the
      // text is also checked for being non-empty.
      EXPECT_NE(u.result.error().message.find(c.message), std::string::npos)
          << u.result.error().message;
      EXPECT_FALSE(u.result.error().message.empty());
    }
  }
}

TEST(Archive, SymlinkReplacedByAFileIsNotFollowed) {
  Unpacked u;
  std::filesystem::create_directories(u.outside);
  unpack(u, TarBuilder().symlink("M/b", (u.outside / "file").native()).file("M/b", "new").gzip());
  ASSERT_TRUE(u.result);
  EXPECT_FALSE(std::filesystem::is_symlink(u.dest / "b"));
  EXPECT_EQ(testing::read_file(u.dest / "b"), "new");
  EXPECT_EQ(testing::read_file(u.outside / "file"), "untouched");
}

TEST(Gzip, ConcatenatedMembersAndAWrongSizeHint) {
  // A gzip trailer holds the size of its own member only: the last one says 5, while the joined
  // text has 11 bytes. A buffer sized from it must be able to grow.
  auto first = TarBuilder::gzip_bytes("hello ");
  auto second = TarBuilder::gzip_bytes("world");
  first.insert(first.end(), second.begin(), second.end());
  auto out = inflate_gzip(first, 1 << 20);
  ASSERT_TRUE(out) << out.error().message;
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(out->data()), out->size()), "hello world");

  auto trailing = TarBuilder::gzip_bytes("x");
  // What follows a complete member must be another member; a stray byte fails the whole input,
  // though "x" itself unpacks.
  trailing.push_back('!');
  EXPECT_FALSE(inflate_gzip(trailing, 1 << 20));
}

}  // namespace
}  // namespace mirel::update
