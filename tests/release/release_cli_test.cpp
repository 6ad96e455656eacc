// bin/mirel-release as a maker runs it: against the installed folder that `cmake --install` lays
// out, with the minisign tool as the peer that must read its keys and signatures, and with clear
// messages and a non-zero status for every bad input. No terminal: each run is in a session of
// its own, as in CI.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "base/base64.hpp"
#include "fs_fixture.hpp"
#include "signed_fixture.hpp"
#include "update/archive.hpp"
#include "update/delta.hpp"
#include "update/manifest.hpp"
#include "update/minisign.hpp"

namespace {

using mirel::update::testing::read_file;
using mirel::update::testing::snapshot;
using mirel::update::testing::TempDir;
using mirel::update::testing::write_file;
namespace fsys = std::filesystem;

// Standard output and standard error are kept apart because the tests hold the tool to the split:
// the public key is the first line of `out`, while a help or version run must leave `err` empty.
struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs `argv` in `dir` with extra environment, `input` on standard input, and no controlling
// terminal.
Outcome run(const fsys::path& dir, std::vector<std::string> argv,
            std::vector<std::pair<std::string, std::string>> env = {},
            const std::string& input = "") {
  // Plain files, not pipes, take the output: the parent reads only after waitpid, so a command
  // that writes more than a pipe holds would otherwise block and never end. `dir` must be
  // absolute, since the child opens these paths after its chdir.
  const fsys::path out = dir / ".run-out", err = dir / ".run-err", in = dir / ".run-in";
  // Written before the fork, so the child finds it complete. With the default empty `input` a
  // command that reads standard input meets end of file at once instead of waiting on the tester's
  // own input.
  write_file(in, input);
  const pid_t pid = fork();
  if (pid == 0) {
    ::setsid();
    // `_exit` and not `exit`: the child is a copy of the test program, and a normal exit would
    // flush its copied stdio buffers and run its exit handlers a second time.
    if (::chdir(dir.c_str()) != 0) _exit(126);
    const int i = ::open(in.c_str(), O_RDONLY);
    const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(i, 0);
    ::dup2(o, 1);
    ::dup2(e, 2);
    ::unsetenv("MIREL_RELEASE_PASSWORD");
    // Runs after the unset above, so a password left in the tester's own environment is dropped,
    // while a test that passes MIREL_RELEASE_PASSWORD in `env` still gets its value through.
    for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
    // execvp wants a null-terminated array of writable pointers. They point into `argv`, which is
    // this function's own copy and lives until the exec. A bare name such as "minisign" is looked
    // up in PATH.
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    // Reached only when the exec failed. Without it the child would return into the test and run
    // the rest of the program beside its parent. The test sees status 127, as from a shell that
    // finds no such command.
    _exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  Outcome r;
  // WEXITSTATUS means something only after a normal exit. A command ended by a signal gives -1,
  // which no exit status (0 to 255) can equal, so a crash is not mistaken for one of the tool's
  // own failure codes.
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.out = read_file(out);
  r.err = read_file(err);
  // Removed before returning, so the folder holds just what the command itself made. The help test
  // relies on this when it expects the folder to be empty after ten runs.
  fsys::remove(out);
  fsys::remove(err);
  fsys::remove(in);
  return r;
}

const std::string kTool = MIREL_RELEASE_PATH;
// Given only to the keygen runs that set a password. A minisign secret key file carries its own
// key derivation limits, so the later sign and minisign runs read them from there and need no
// variable.
const std::vector<std::pair<std::string, std::string>> kCheapKdf = {
    {"MIREL_TEST_KDF", "interactive"}};

// Used mostly for messages, where only the telling part is compared and the rest of the line may
// change freely.
bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The whole maker's road: install, keys, bundle, sign, manifest; every product read back by the
// shell's code and by minisign.
TEST(ReleaseTool, PacksSignsAndPublishesTheInstalledFolder) {
  TempDir dir;
  const fsys::path prefix = dir.path() / "prefix";
  // Goes through the project's real install rules into a prefix below the temporary folder, so the
  // checks that follow hold for what a packager gets and not for the layout of the build folder.
  Outcome install = run(
      dir.path(), {CMAKE_COMMAND_PATH, "--install", MIREL_BINARY_DIR, "--prefix", prefix.string()});
  ASSERT_EQ(install.status, 0) << install.out << install.err;

  // The one folder the rest of the test turns on: its files are checked here, it is bundled below,
  // and the unpacked archive is compared with it at the end.
  const fsys::path app = prefix / "lib/mirel";
  for (const char* name : {"mirel", "mirel-swap-helper"}) {
    struct stat st {};
    ASSERT_EQ(::stat((app / name).c_str(), &st), 0) << name;
    // The mask drops the file type bits that stat puts in the same field. The comparison is exact,
    // so an extra group-write bit (0775) fails just as a missing execute bit (0644) does.
    EXPECT_EQ(st.st_mode & 0777, 0755u) << name;
  }
  // symlink_status does not follow links, so a marker installed as a link to a regular file fails
  // here, where plain is_regular_file on the path would accept it.
  EXPECT_TRUE(fsys::is_regular_file(fsys::symlink_status(app / ".mirel-bundle")));
  // The target is relative to the link's own folder: from prefix/bin, "../lib/mirel/mirel" leads
  // to prefix/lib/mirel/mirel. The link therefore still holds when the whole prefix is moved.
  EXPECT_EQ(fsys::read_symlink(prefix / "bin/mirel"), "../lib/mirel/mirel");
  const std::string entry = read_file(prefix / "share/applications/" MIREL_IDENTIFIER ".desktop");
  // The line ends on both sides make this a match of the whole line. For a prefix of /opt/p it
  // must read Exec="/opt/p/lib/mirel/mirel", absolute and in quotes.
  EXPECT_TRUE(contains(entry, "\nExec=\"" + app.string() + "/mirel\"\n")) << entry;
  EXPECT_TRUE(contains(entry, "\nIcon=" MIREL_IDENTIFIER "\n")) << entry;
  EXPECT_TRUE(entry.starts_with("[Desktop Entry]\nType=Application\n"));
  // The size names the folder and is also what the image must measure: for 48 the file is read
  // from 48x48/apps and its header must say 48 by 48.
  for (int size : {16, 24, 32, 48, 64, 128, 256, 512}) {
    const std::string png =
        read_file(prefix / ("share/icons/hicolor/" + std::to_string(size) + "x" +
                            std::to_string(size) + "/apps/" MIREL_IDENTIFIER ".png"));
    // The header reads below touch bytes 16 to 23, so more than 24 bytes keeps them in range.
    // ASSERT stops the test here for an absent or cut file instead of indexing past its end.
    ASSERT_GT(png.size(), 24u) << size;
    // PNG width and height, big-endian, at bytes 16 and 20.
    auto be32 = [&](std::size_t at) {
      // Each byte goes through uint8_t first because char may be signed, and a byte of 0x80 or
      // more would then spread ones over the upper bits. The bytes 00 00 02 00 give 2 << 8, which
      // is 512.
      return (std::uint32_t(std::uint8_t(png[at])) << 24) |
             (std::uint32_t(std::uint8_t(png[at + 1])) << 16) |
             (std::uint32_t(std::uint8_t(png[at + 2])) << 8) | std::uint8_t(png[at + 3]);
    };
    EXPECT_EQ(be32(16), std::uint32_t(size));
    EXPECT_EQ(be32(20), std::uint32_t(size));
  }

  // Without a password the tool has nothing to ask for, which a run with no terminal could not
  // answer.
  Outcome keygen = run(dir.path(), {kTool, "keygen", "--no-password"});
  ASSERT_EQ(keygen.status, 0) << keygen.err;
  // The first line printed is the base64 of the whole public key file, comment line included, not
  // just of the key. That is why decoding it must give mirel.pub byte for byte.
  const std::string pubkey = keygen.out.substr(0, keygen.out.find('\n'));
  EXPECT_EQ(*mirel::base64::decode(pubkey), read_file(dir.path() / "mirel.pub"));
  // Base64 turns 3 bytes into 4 characters, so 152 characters are 38 groups and stand for a file
  // of 112 to 114 bytes. A longer comment line in the file would change this length.
  EXPECT_EQ(pubkey.size(), 152u);  // what the build's MIREL_UPDATE_PUBKEY check wants
  struct stat st {};
  ASSERT_EQ(::stat((dir.path() / "mirel.key").c_str(), &st), 0);
  // Only the owner may read or write the secret key, whatever the umask of the shell that runs the
  // tool.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Forty characters from inside the secret key file stand for the secret: neither output stream
  // may show them, because a CI log would keep them.
  EXPECT_FALSE(
      contains(keygen.err + keygen.out, read_file(dir.path() / "mirel.key").substr(60, 40)));

  // The relative output name lands in the test folder, since `run` changes into it first. The
  // later sign, minisign and manifest runs name the archive in the same way.
  Outcome bundle = run(dir.path(), {kTool, "bundle", app.string(), "-o", "mirel.tar.gz"});
  ASSERT_EQ(bundle.status, 0) << bundle.err;
  // No output name is given: the signature goes beside the file as mirel.tar.gz.sig, the name that
  // the minisign run and the manifest command use below.
  Outcome sign =
      run(dir.path(), {kTool, "sign", "mirel.tar.gz", "-s", "mirel.key", "-p", "mirel.pub"});
  ASSERT_EQ(sign.status, 0) << sign.err;
  // The signature file is named with -x because minisign by itself looks for a .minisig ending.
  // Its success shows that the key file and the signature follow the common format and not just
  // this project's reading of it.
  Outcome peer = run(dir.path(), {"minisign", "-V", "-p", "mirel.pub", "-m", "mirel.tar.gz", "-x",
                                  "mirel.tar.gz.sig"});
  EXPECT_EQ(peer.status, 0) << peer.out << peer.err;
  EXPECT_TRUE(contains(peer.out, "Signature and comment signature verified"));

  const std::string archive = read_file(dir.path() / "mirel.tar.gz");
  // A view into `archive`, not a copy. Both the signature check and the extraction read through
  // it, so `archive` must stay unchanged until they are done.
  const auto bytes = std::span<const unsigned char>(
      reinterpret_cast<const unsigned char*>(archive.data()), archive.size());
  // The shell's side takes the signature as base64 of the complete .sig file. The same text must
  // turn up in the manifest, which the last line of this test checks.
  const std::string sig_text = mirel::base64::encode(read_file(dir.path() / "mirel.tar.gz.sig"));
  EXPECT_TRUE(mirel::update::minisign::verify(bytes, sig_text, pubkey));

  // The archive holds exactly the installed folder.
  const fsys::path out = dir.path() / "unpacked";
  // Extraction works below an open folder descriptor, so the folder has to exist before it can be
  // opened.
  fsys::create_directory(out);
  const int fd = ::open(out.c_str(), O_RDONLY | O_DIRECTORY);
  auto unpacked =
      mirel::update::extract_archive(bytes, fd, mirel::update::default_extract_limits());
  ::close(fd);
  ASSERT_TRUE(unpacked) << unpacked.error().message;
  // Comparing two snapshots works in both directions: a file lost from the archive fails, and so
  // does one that was added to it.
  EXPECT_EQ(snapshot(out), snapshot(app));

  // A manifest announcing another version than the archive holds is refused: the shell would
  // refuse the archive (or, before, install it at every start).
  auto announce = [&](const char* version) {
    // Everything but the version stays the same between calls, so the refusal below and the
    // success after it can differ only because of the version.
    return run(dir.path(),
               {kTool, "manifest", "latest.json", "--version", version, "--notes", "Better.", "-p",
                "mirel.pub", "--platform", "linux-x86_64", "--url",
                "https://dl.example.com/mirel.tar.gz", "--signature", "mirel.tar.gz.sig"});
  };
  // The wrong version goes first, while latest.json does not exist yet. Its absence afterwards
  // shows that the refused command wrote nothing.
  Outcome slip = announce("99.0.0");
  EXPECT_EQ(slip.status, 1);
  EXPECT_EQ(slip.err, "mirel-release: mirel.tar.gz holds " MIREL_IDENTIFIER " " MIREL_VERSION
                      ", not " MIREL_IDENTIFIER
                      " 99.0.0: the shell would refuse it (build the release with that version and "
                      "identifier, or announce the version it holds)\n");
  EXPECT_FALSE(fsys::exists(dir.path() / "latest.json"));
  // A leading "v", as in a tag name, is accepted and does not count as a difference from the
  // version in the archive.
  Outcome manifest = announce("v" MIREL_VERSION);
  ASSERT_EQ(manifest.status, 0) << manifest.err;
  const auto json = nlohmann::json::parse(read_file(dir.path() / "latest.json"));
  auto read = mirel::update::read_manifest(json);
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(read->platforms->at("linux-x86_64").signature, sig_text);
}

// Keys with a password: what this tool encrypts, minisign opens with the same password, and the
// other way round the signatures agree.
TEST(ReleaseTool, PasswordProtectedKeysWorkWithMinisign) {
  TempDir dir;
  // The line end is not part of the password. The signing run below gives the same words without
  // one through the environment and must still open the key.
  write_file(dir.path() / "pw", "s3cret horse\n");
  Outcome keygen = run(dir.path(), {kTool, "keygen", "--password-file", "pw"}, kCheapKdf);
  ASSERT_EQ(keygen.status, 0) << keygen.err;
  write_file(dir.path() / "data", std::string(5000, 'd'));

  // Relies on the default names: the key is mirel.key, as keygen wrote it, and the signature
  // becomes data.sig. The password comes from the environment here, where keygen took it from a
  // file.
  Outcome ours =
      run(dir.path(), {kTool, "sign", "data"}, {{"MIREL_RELEASE_PASSWORD", "s3cret horse"}});
  ASSERT_EQ(ours.status, 0) << ours.err;
  Outcome peer_verify =
      run(dir.path(), {"minisign", "-V", "-p", "mirel.pub", "-m", "data", "-x", "data.sig"});
  EXPECT_EQ(peer_verify.status, 0) << peer_verify.out << peer_verify.err;

  // With no terminal to ask on, minisign takes the password from standard input, which is why
  // `run` can feed it. The separate p.sig leaves the tool's data.sig in place for the comparison
  // at the end.
  Outcome peer_sign =
      run(dir.path(), {"minisign", "-S", "-s", "mirel.key", "-m", "data", "-x", "p.sig"}, {},
          "s3cret horse\n");
  ASSERT_EQ(peer_sign.status, 0) << peer_sign.out << peer_sign.err;
  // One letter short. This shows that the success above came from the right password and not from
  // a key that was stored without protection.
  Outcome peer_wrong =
      run(dir.path(), {"minisign", "-S", "-s", "mirel.key", "-m", "data", "-x", "q.sig"}, {},
          "s3cret hors\n");
  EXPECT_NE(peer_wrong.status, 0);
  // Ed25519 is deterministic: the same key over the same hash gives the same signature line.
  auto line2 = [](const std::string& file) {
    // For "comment\nSIG\nrest", `a` is 8 and the result is "SIG". Only this line is compared,
    // because the comment lines around it may differ between the two programs.
    const auto a = file.find('\n') + 1;
    return file.substr(a, file.find('\n', a) - a);
  };
  EXPECT_EQ(line2(read_file(dir.path() / "p.sig")), line2(read_file(dir.path() / "data.sig")));
}

// The words of a text: runs between spaces, brackets, commas, bars and line ends.
std::set<std::string> words(const std::string& text) {
  // Whole words are needed because some options begin others: a plain search for "--notes" would
  // also find "--notes-file". "[-f|--force]" gives the two words "-f" and "--force".
  std::set<std::string> out;
  std::string word;
  // The added line end closes the last word, which would otherwise be lost when the text stops
  // without a separator.
  for (char c : text + "\n") {
    if (std::string_view(" []|,\n").find(c) != std::string_view::npos) {
      // Separators next to each other, as in "] [", would otherwise put an empty word in the set.
      if (!word.empty()) out.insert(word);
      word.clear();
    } else {
      word += c;
    }
  }
  return out;
}

TEST(ReleaseTool, EveryCommandAnswersHelpWithItsOwnOptionsOnly) {
  TempDir dir;
  // Only options named here are looked for. A new option must be added both here and to the sets
  // of the commands that take it, or its showing up under a wrong command goes unnoticed.
  const std::set<std::string> all = {"--public-key",    "--secret-key",      "--no-password",
                                     "--password-file", "--force",           "--output",
                                     "--top",           "--trusted-comment", "--untrusted-comment",
                                     "--version",       "--notes",           "--notes-file",
                                     "--pub-date",      "--new-key",         "--platform",
                                     "--url",           "--signature",       "--delta-from",
                                     "--delta-url",     "--delta-signature", "--help"};
  const struct {
    // Long names only; the short forms are not compared.
    const char* command;
    std::set<std::string> own;
  } cases[] = {
      {"keygen",
       {"--public-key", "--secret-key", "--no-password", "--password-file", "--force", "--help"}},
      {"bundle", {"--output", "--top", "--force", "--help"}},
      {"delta", {"--output", "--force", "--help"}},
      {"sign",
       {"--secret-key", "--public-key", "--trusted-comment", "--untrusted-comment",
        "--password-file", "--force", "--help"}},
      {"manifest",
       {"--version", "--notes", "--notes-file", "--pub-date", "--public-key", "--new-key",
        "--platform", "--url", "--signature", "--delta-from", "--delta-url", "--delta-signature",
        "--help"}},
  };
  for (const auto& c : cases) {
    for (const char* option : {"-h", "--help"}) {
      SCOPED_TRACE(std::string(c.command) + " " + option);
      Outcome r = run(dir.path(), {kTool, c.command, option});
      EXPECT_EQ(r.status, 0);
      // The space after the command makes the name match as a whole word, so the usage line of a
      // longer command name could not pass for it.
      EXPECT_TRUE(r.out.starts_with(std::string("usage: mirel-release ") + c.command + " "))
          << r.out;
      EXPECT_EQ(r.err, "");
      const auto listed = words(r.out);
      // Works both ways: an option the command takes must be listed, and one that belongs to
      // another command must not be. For "bundle", "--top" has to appear and "--url" must be
      // absent.
      for (const auto& o : all)
        EXPECT_EQ(listed.contains(o), c.own.contains(o)) << o << "\n" << r.out;
    }
  }
  // Nothing was made: keygen --help writes no key.
  EXPECT_TRUE(fsys::is_empty(dir.path()));

  // The tool's own help names every command.
  Outcome tool = run(dir.path(), {kTool, "--help"});
  EXPECT_EQ(tool.status, 0);
  // The line end and the two spaces pin the name to the start of an entry in the command list, so
  // a mention in running text does not count.
  for (const auto& c : cases)
    EXPECT_TRUE(contains(tool.out, std::string("\n  ") + c.command + " "));
}

TEST(ReleaseTool, VersionIsTheProjects) {
  TempDir dir;
  Outcome r = run(dir.path(), {kTool, "--version"});
  EXPECT_EQ(r.status, 0);
  // The whole output is compared, because scripts read it: one extra word or line fails the test.
  EXPECT_EQ(r.out, std::string("mirel-release ") + MIREL_APP_VERSION + "\n");
  EXPECT_EQ(r.err, "");
}

// The delta's road: made from two folders, signed, published beside the archive; the manifest
// reads back with the delta, and the delta rebuilds the new folder from the old one.
TEST(ReleaseTool, MakesSignsAndPublishesADelta) {
  TempDir dir;
  const auto d = dir.path();
  for (const char* name : {"old", "new"}) {
    // The comparison goes through std::string because `name` is a bare pointer, and comparing two
    // pointers would compare addresses and not letters.
    write_file(d / name / ".mirel-bundle",
               mirel::update::testing::marker_for(name == std::string("old") ? "0.1.0" : "0.2.0"));
    // The same in both folders, so it is the one file the summary counts as unchanged. The marker
    // and VERSION differ between the two.
    write_file(d / name / "lib/big.bin", std::string(100000, 'b'));
    write_file(d / name / "VERSION", name);
  }
  ASSERT_EQ(run(d, {kTool, "keygen", "--no-password"}).status, 0);
  Outcome made = run(d, {kTool, "delta", "old", "new", "-o", "app.delta"});
  ASSERT_EQ(made.status, 0) << made.err;
  EXPECT_TRUE(contains(made.err, "1 unchanged")) << made.err;  // big.bin
  // Kept in memory for two uses: the rebuild with -f must give the same bytes, and the shell's
  // updater applies this copy at the end.
  const std::string delta = read_file(d / "app.delta");
  // Reproducible; and an existing file is replaced only with -f.
  EXPECT_NE(run(d, {kTool, "delta", "old", "new", "-o", "app.delta"}).status, 0);
  ASSERT_EQ(run(d, {kTool, "delta", "old", "new", "-o", "app.delta", "-f"}).status, 0);
  EXPECT_EQ(read_file(d / "app.delta"), delta);

  ASSERT_EQ(run(d, {kTool, "bundle", "new", "-o", "app.tar.gz"}).status, 0);
  for (const char* file : {"app.tar.gz", "app.delta"}) {
    ASSERT_EQ(run(d, {kTool, "sign", file}).status, 0) << file;
  }
  // Takes signature names only. The tool finds each signed file by dropping ".sig", so
  // "back.delta.sig" makes it open back.delta and read which version that delta holds.
  auto announce = [&](const char* archive_sig, const char* delta_sig) {
    return run(d, {kTool, "manifest", "latest.json", "--version", "0.2.0", "-p", "mirel.pub",
                   "--platform", "linux-x86_64", "--url", "https://dl.example.com/app.tar.gz",
                   "--signature", archive_sig, "--delta-from", "0.1.0", "--delta-url",
                   "https://dl.example.com/app.delta", "--delta-signature", delta_sig});
  };
  // A delta that makes another release than the one announced is refused, as is a signature
  // not named after the file it signs.
  ASSERT_EQ(run(d, {kTool, "delta", "new", "old", "-o", "back.delta"}).status, 0);
  ASSERT_EQ(run(d, {kTool, "sign", "back.delta"}).status, 0);
  // The archive's signature is right and only the delta is wrong: back.delta was made from new to
  // old, so it produces 0.1.0 while 0.2.0 is announced.
  Outcome wrong = announce("app.tar.gz.sig", "back.delta.sig");
  EXPECT_EQ(wrong.status, 1);
  EXPECT_TRUE(contains(wrong.err, "back.delta holds " MIREL_IDENTIFIER " 0.1.0, not")) << wrong.err;
  // A copy of a good signature under a name without ".sig": its content cannot be the reason for
  // the refusal, only its name.
  fsys::copy_file(d / "app.tar.gz.sig", d / "signature");
  Outcome unnamed = announce("signature", "app.delta.sig");
  EXPECT_EQ(unnamed.status, 1);
  EXPECT_TRUE(contains(unnamed.err, "FILE.sig, beside FILE")) << unnamed.err;
  EXPECT_FALSE(fsys::exists(d / "latest.json"));
  Outcome manifest = announce("app.tar.gz.sig", "app.delta.sig");
  ASSERT_EQ(manifest.status, 0) << manifest.err;
  auto read = mirel::update::read_manifest(nlohmann::json::parse(read_file(d / "latest.json")));
  ASSERT_TRUE(read) << read.error().message;
  const auto& deltas = read->platforms->at("linux-x86_64").deltas;
  // ASSERT, because the lines below index the first element.
  ASSERT_EQ(deltas.size(), 1u);
  EXPECT_EQ(deltas[0].from.to_string(), "0.1.0");
  EXPECT_EQ(deltas[0].url.href(), "https://dl.example.com/app.delta");
  EXPECT_EQ(deltas[0].signature, mirel::base64::encode(read_file(d / "app.delta.sig")));

  fsys::create_directory(d / "dest");
  fsys::create_directory(d / "plain");
  // The delta carries only what changed, so the previous folder is opened too: lib/big.bin has to
  // be taken from there.
  const int base = ::open((d / "old").c_str(), O_RDONLY | O_DIRECTORY);
  const int dest = ::open((d / "dest").c_str(), O_RDONLY | O_DIRECTORY);
  auto applied = mirel::update::delta::apply(
      {reinterpret_cast<const unsigned char*>(delta.data()), delta.size()}, base, dest,
      mirel::update::default_extract_limits());
  ::close(base);
  ::close(dest);
  ASSERT_TRUE(applied) << applied.error().message;
  EXPECT_EQ(snapshot(d / "dest"), snapshot(d / "new"));

  struct Case {
    std::vector<std::string> argv;
    const char* message;
  };
  // Each command line is refused before it makes its output, which the loop checks by looking for
  // x.delta and m.json. "plain" is an empty folder and so has no marker.
  const std::vector<Case> bad = {
      {{kTool, "delta", "old", "plain", "-o", "x.delta"}, "not a Mirel application folder"},
      {{kTool, "delta", "old", "-o", "x.delta"}, "give OLD_FOLDER NEW_FOLDER"},
      {{kTool, "manifest", "m.json", "--version", "0.2.0", "--platform", "linux-x86_64", "--url",
        "https://x/a", "--signature", "app.tar.gz.sig", "--delta-from", "0.1.0"},
       "needs --delta-url and --delta-signature"},
      {{kTool, "manifest", "m.json", "--version", "0.2.0", "--platform", "linux-x86_64", "--url",
        "https://x/a", "--signature", "app.tar.gz.sig", "--delta-url", "https://x/d"},
       "comes after --delta-from"},
      {{kTool, "manifest", "m.json", "--version", "0.2.0", "--platform", "linux-x86_64", "--url",
        "https://x/a", "--signature", "app.tar.gz.sig", "--delta-from", "0.1.0", "--delta-url",
        "ftp://x/d", "--delta-signature", "app.delta.sig"},
       "must be https"},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.argv[1] + " " + c.argv.back());
    Outcome r = run(d, c.argv);
    // Any failure status will do here; the test below tells 1 from 2.
    EXPECT_NE(r.status, 0);
    EXPECT_TRUE(contains(r.err, c.message)) << r.err;
    EXPECT_FALSE(fsys::exists(d / "x.delta"));
    EXPECT_FALSE(fsys::exists(d / "m.json"));
  }
}

TEST(ReleaseTool, BadInputsGetAClearMessageAndAFailureStatus) {
  TempDir dir;
  const auto d = dir.path();
  ASSERT_EQ(run(d, {kTool, "keygen", "--no-password"}).status, 0);
  // A second pair without a password, so that signatures and keys of different pairs can be mixed
  // below.
  ASSERT_EQ(run(d, {kTool, "keygen", "--no-password", "-p", "b.pub", "-s", "b.key"}).status, 0);
  write_file(d / "pw", "right\n");
  write_file(d / "wrong", "wrong\n");
  // Only a line end, which is not part of a password, so this file gives an empty one.
  write_file(d / "empty", "\n");
  ASSERT_EQ(
      run(d, {kTool, "keygen", "-p", "c.pub", "-s", "c.key", "--password-file", "pw"}, kCheapKdf)
          .status,
      0);
  write_file(d / "data", "data");
  ASSERT_EQ(run(d, {kTool, "sign", "data", "-s", "b.key"}).status, 0);  // data.sig by key b
  // A valid manifest without platforms. The refused manifest commands all name this file, and its
  // text must be the same after them.
  write_file(d / "latest.json", "{\"version\":\"1.0.0\",\"platforms\":{}}\n");
  const std::string key_before = read_file(d / "mirel.key");

  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> env;
    // 2 is for a command line that makes no sense by itself, such as an unknown command or an
    // option without its value. 1 is for a well-formed command that fails on what it finds.
    int status;
    std::string message;
  } cases[] = {
      {"keygen over existing files",
       {"keygen", "--no-password"},
       {},
       1,
       "mirel.pub already exists (pass --force to replace it)"},
      {"keygen without terminal",
       {"keygen", "-p", "n.pub", "-s", "n.key"},
       {},
       1,
       "there is no terminal to ask for it: use --password-file FILE"},
      {"keygen empty password",
       {"keygen", "-p", "n.pub", "-s", "n.key", "--password-file", "empty"},
       {},
       1,
       "an empty password protects nothing"},
      {"sign a missing file", {"sign", "nope"}, {}, 1, "nope: No such file or directory"},
      {"sign with a missing key",
       {"sign", "data", "-s", "none.key"},
       {},
       1,
       "cannot read the secret key: none.key: No such file or directory"},
      {"sign with a public key file as secret key",
       {"sign", "data", "-s", "mirel.pub", "-f"},
       {},
       1,
       "mirel.pub: not a minisign secret key file"},
      {"wrong password",
       {"sign", "data", "-s", "c.key", "--password-file", "wrong", "-f"},
       {},
       1,
       "c.key: wrong password for this secret key"},
      {"wrong password from the environment",
       {"sign", "data", "-s", "c.key", "-f"},
       {{"MIREL_RELEASE_PASSWORD", "nope"}},
       1,
       "wrong password for this secret key"},
      {"encrypted key without terminal",
       {"sign", "data", "-s", "c.key", "-f"},
       {},
       1,
       "there is no terminal to ask for it"},
      {"public key of another pair",
       {"sign", "data", "-s", "mirel.key", "-p", "b.pub", "-f"},
       {},
       1,
       "b.pub (key "},
      {"replacing a signature of another key",
       {"sign", "data", "-s", "mirel.key"},
       {},
       1,
       "data.sig was made with key "},
      {"trusted comment on two lines",
       {"sign", "data", "-t", "a\nb", "-f"},
       {},
       1,
       "the trusted comment must be one line"},
      {"bundle a folder without marker",
       {"bundle", ".", "-o", "x.tar.gz"},
       {},
       1,
       "is not a Mirel application folder"},
      {"manifest with a bad version",
       {"manifest", "latest.json", "--version", "2", "--platform", "linux-x86_64", "--url",
        "https://x/a", "--signature", "data.sig"},
       {},
       1,
       "version '2': "},
      {"manifest with a missing signature file",
       {"manifest", "latest.json", "--version", "2.0.0", "--platform", "linux-x86_64", "--url",
        "https://x/a", "--signature", "none.sig"},
       {},
       1,
       "cannot read the signature: none.sig: No such file or directory"},
      {"manifest signature of another key than -p",
       {"manifest", "latest.json", "--version", "2.0.0", "-p", "mirel.pub", "--platform",
        "linux-x86_64", "--url", "https://x/a", "--signature", "data.sig"},
       {},
       1,
       "the signature for linux-x86_64 was made with key "},
      {"manifest platform without url",
       {"manifest", "latest.json", "--version", "2.0.0", "--platform", "linux-x86_64",
        "--signature", "data.sig"},
       {},
       2,
       "platform linux-x86_64 has no --url"},
      {"unknown command", {"publish"}, {}, 2, "unknown command publish"},
      {"option without value", {"sign", "data", "-s"}, {}, 2, "-s needs a value"},
  };
  // The cases share one folder and run in order, so each depends on the earlier ones having
  // changed nothing. Many pass -f because data.sig already exists by key b, and that alone would
  // be a reason to refuse.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> argv{kTool};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    Outcome r = run(d, argv, c.env);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_TRUE(contains(r.err, c.message)) << r.err;
    EXPECT_TRUE(r.err.starts_with("mirel-release: ")) << r.err;
  }
  // Nothing was replaced by a refused command.
  EXPECT_EQ(read_file(d / "mirel.key"), key_before);
  // Also shows that a refused manifest command does not leave a half-written file.
  EXPECT_EQ(read_file(d / "latest.json"), "{\"version\":\"1.0.0\",\"platforms\":{}}\n");
  EXPECT_FALSE(fsys::exists(d / "n.key"));
  // data.sig still verifies with key b, although several refused sign commands ran with -f and
  // were free to replace it.
  Outcome verify = run(d, {"minisign", "-V", "-p", "b.pub", "-m", "data", "-x", "data.sig"});
  EXPECT_EQ(verify.status, 0) << verify.err;
}

}  // namespace
