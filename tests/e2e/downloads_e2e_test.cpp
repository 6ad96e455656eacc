// A page's downloads in the built shell: every way a page can start one (a hidden frame, a
// script's click on a download link, a blob, a navigation, a frame of another origin) asks the
// save dialog (a stand-in here) before anything is written, and the user's files stay as they
// were unless the user chose to replace one and the download completed.
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <string>
#include <thread>

#include "report_server.hpp"
#include "shell_harness.hpp"

namespace mirel::e2e {
namespace {

namespace fs = std::filesystem;

// Every regular file under `root` with its content.
std::map<std::string, std::string> tree(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    // The spelling engine's word lists are not the user's files.
    if (entry.is_regular_file() && !entry.path().string().contains("/.config/enchant/")) {
      out[fs::relative(entry.path(), root).string()] = read_file(entry.path().string());
    }
  }
  return out;
}

std::size_t count_lines(const std::vector<std::string>& lines, const std::string& prefix) {
  std::size_t n = 0;
  for (const auto& line : lines) n += line.starts_with(prefix);
  return n;
}

// Serves attachments: /attachment?name=N&body=B, /broken?name=N (announces a megabyte, sends a
// few bytes and hangs up), /endless (until the client goes), pages given by the test and a flag
// that a page polls at /go.
class DownloadServer {
 public:
  DownloadServer() {
    server_.Get("/attachment", [](const httplib::Request& req, httplib::Response& res) {
      res.set_header("Content-Disposition",
                     "attachment; filename=\"" + req.get_param_value("name") + "\"");
      const std::string body = req.has_param("body") ? req.get_param_value("body") : "served";
      res.set_content(body, "application/octet-stream");
    });
    server_.Get("/broken", [](const httplib::Request& req, httplib::Response& res) {
      res.set_header("Content-Disposition",
                     "attachment; filename=\"" + req.get_param_value("name") + "\"");
      res.set_content_provider(1 << 20, "application/octet-stream",
                               [](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 if (offset > 0) return false;  // hang up before the announced end
                                 const std::string some(4096, 'x');
                                 sink.write(some.data(), some.size());
                                 return true;
                               });
    });
    server_.Get("/endless", [this](const httplib::Request&, httplib::Response& res) {
      res.set_header("Content-Disposition", "attachment; filename=\"endless.bin\"");
      res.set_chunked_content_provider(
          "application/octet-stream",
          [this](std::size_t offset, httplib::DataSink& sink) {
            const std::string chunk(64 * 1024, 'e');
            // Bounded all the same: 4 GiB.
            if (offset > (std::size_t{4} << 30) || !sink.write(chunk.data(), chunk.size())) {
              endless_ended_ = true;
              return false;
            }
            if (offset > (1 << 20)) streaming_ = true;
            return true;
          },
          [this](bool) { endless_ended_ = true; });
    });
    server_.Get("/streaming", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(streaming_ ? "yes" : "no", "text/plain");
    });
    server_.Get("/go", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(go_ ? "yes" : "no", "text/plain");
    });
    server_.Get("/bye", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<p>bye</p>", "text/html");
    });
    server_.Get(R"(/page/(\w+))", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      auto page = pages_.find(req.matches[1]);
      res.set_content(page == pages_.end() ? "" : page->second, "text/html");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~DownloadServer() {
    server_.stop();
    thread_.join();
  }

  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string url(const std::string& page) const { return origin() + "/page/" + page; }
  void page(const std::string& name, const std::string& html) {
    std::lock_guard lock(mutex_);
    pages_[name] = replace_all(html, "ORIGIN", origin());
  }
  void go() { go_ = true; }
  bool endless_ended() const { return endless_ended_; }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::map<std::string, std::string> pages_;
  std::atomic<bool> go_{false};
  std::atomic<bool> streaming_{false};
  std::atomic<bool> endless_ended_{false};
};

// Each way a page starts a download of `notes.txt`; OTHER is a server of another origin.
struct Trigger {
  const char* name;
  const char* html;
  const char* body;  // what the download holds
};

constexpr Trigger kTriggers[] = {
    {"HiddenFrame",
     R"(<iframe style="display:none" src="/attachment?name=notes.txt&body=framed"></iframe>)",
     "framed"},
    {"ScriptClickedLink",
     R"(<a id="a" href="/attachment?name=notes.txt&body=clicked" download="notes.txt"></a>
        <script>document.getElementById('a').click()</script>)",
     "clicked"},
    {"BlobLink",
     R"(<script>
          const a = document.createElement('a');
          a.href = URL.createObjectURL(new Blob(['a note, exported']));
          a.download = 'notes.txt';
          document.body.appendChild(a);
          a.click();
        </script>)",
     "a note, exported"},
    {"TopLevelNavigation",
     R"(<script>location.href = '/attachment?name=notes.txt&body=nav'</script>)", "nav"},
    {"OtherOriginFrame", R"(<iframe src="OTHER/page/inner"></iframe>)", "inner"},
};

constexpr const char* kInnerFrame =
    R"(<iframe style="display:none" src="/attachment?name=notes.txt&body=inner"></iframe>)";

class DownloadsE2E : public OwnDisplayTest {
 protected:
  void SetUp() override {
    OwnDisplayTest::SetUp();
    char dir[] = "/tmp/mirel-downloads.XXXXXX";
    dir_ = mkdtemp(dir);
    home_ = dir_ / "home";
    chosen_ = dir_ / "chosen";
    fs::create_directories(home_ / "Downloads");
    fs::create_directories(home_ / ".config");
    fs::create_directories(chosen_);
    std::ofstream(home_ / ".config/user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n";
    for (const auto& name : {"notes.txt", "a.txt", "b.txt", "profile"}) {
      std::ofstream(home_ / "Downloads" / name) << "the user's " << name;
      std::ofstream(home_ / name) << "the user's own " << name;
    }
    before_ = tree(home_);
    other_.page("inner", kInnerFrame);
  }
  void TearDown() override { fs::remove_all(dir_); }

  Shell::Options options(const std::string& url, const std::string& answers,
                         const std::string& action = "") const {
    Shell::Options o{.window_url = url, .action = action};
    o.env = {{"HOME", home_.string()}, {"XDG_CONFIG_HOME", (home_ / ".config").string()}};
    if (!answers.empty()) o.env.emplace_back("MIREL_TEST_SAVE_DIALOG", answers);
    return o;
  }

  fs::path dir_;
  fs::path home_;
  fs::path chosen_;
  std::map<std::string, std::string> before_;
  DownloadServer server_;
  DownloadServer other_;
};

std::string page_with(const Trigger& trigger, const DownloadServer& other) {
  return replace_all(std::string("<!doctype html><body>") + trigger.html + "</body>", "OTHER",
                     other.origin());
}

// Before the shell decided downloads, each of these wrote into the download folder unasked, and
// the first one that met an existing notes.txt removed it.
TEST_F(DownloadsE2E, ACancelledDialogWritesAndRemovesNothing) {
  for (const auto& trigger : kTriggers) {
    SCOPED_TRACE(trigger.name);
    server_.page("start", page_with(trigger, other_));
    Shell shell(options(server_.url("start"), "cancel"));
    ASSERT_TRUE(shell.wait_for_line("save-dialog notes.txt", 60s)) << "no dialog was asked for";
    ASSERT_TRUE(shell.wait_for_line("download cancelled", 30s));
    EXPECT_EQ(tree(home_), before_);
    EXPECT_TRUE(fs::is_empty(chosen_));
  }
}

// A page's own export, and every other way, works once the user chose where: the file holds
// what was served and nothing else of the user's changed.
TEST_F(DownloadsE2E, AChosenDestinationReceivesTheDownload) {
  for (const auto& trigger : kTriggers) {
    SCOPED_TRACE(trigger.name);
    const fs::path target = chosen_ / (std::string(trigger.name) + ".txt");
    server_.page("start", page_with(trigger, other_));
    Shell shell(options(server_.url("start"), "path:" + target.string()));
    ASSERT_TRUE(shell.wait_for_line("download saved " + target.string(), 60s));
    EXPECT_EQ(read_file(target.string()), trigger.body);
    EXPECT_EQ(tree(home_), before_);
  }
  EXPECT_EQ(tree(chosen_).size(), std::size(kTriggers)) << "nothing but the chosen files";
}

// The dialog confirmed the replacement: a download that completes replaces the file, one that
// fails leaves it as it was.
TEST_F(DownloadsE2E, AConfirmedReplacementHappensOnlyWhenTheDownloadCompletes) {
  const fs::path existing = home_ / "Downloads" / "notes.txt";
  {
    server_.page("start", R"(<iframe src="/broken?name=notes.txt"></iframe>)");
    Shell shell(options(server_.url("start"), "path:" + existing.string()));
    ASSERT_TRUE(shell.wait_for_line("download failed", 60s));
    EXPECT_EQ(tree(home_), before_);
  }
  {
    server_.page("start", R"(<iframe src="/attachment?name=notes.txt&body=newer"></iframe>)");
    Shell shell(options(server_.url("start"), "path:" + existing.string()));
    ASSERT_TRUE(shell.wait_for_line("download saved " + existing.string(), 60s));
    EXPECT_EQ(read_file(existing.string()), "newer");
    auto after = tree(home_);
    after["Downloads/notes.txt"] = before_["Downloads/notes.txt"];
    EXPECT_EQ(after, before_) << "only the chosen file changed";
  }
}

// The suggested name loses its path parts and leading dots before the dialog proposes it.
TEST_F(DownloadsE2E, TheDialogProposesACleanedName) {
  server_.page("start", R"(<iframe src="/attachment?name=..%2F..%2F.profile"></iframe>)");
  Shell shell(options(server_.url("start"), "cancel"));
  ASSERT_TRUE(shell.wait_for_line("save-dialog profile", 60s))
      << testing::PrintToString(shell.events());
  ASSERT_TRUE(shell.wait_for_line("download cancelled", 30s));
  EXPECT_EQ(tree(home_), before_);
}

// While the dialog is open, further downloads are refused: no second dialog, nothing written.
TEST_F(DownloadsE2E, OneDialogAtATime) {
  server_.page("start", R"(<iframe src="/attachment?name=notes.txt"></iframe>
                           <iframe src="/attachment?name=a.txt"></iframe>
                           <iframe src="/attachment?name=b.txt"></iframe>)");
  Shell shell(options(server_.url("start"), "hold"));
  const auto deadline = Clock::now() + 60s;
  while (count_lines(shell.events(), "download refused") < 2 && Clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  const auto events = shell.events();
  EXPECT_EQ(count_lines(events, "save-dialog"), 1u);
  EXPECT_EQ(count_lines(events, "download refused"), 2u);
  EXPECT_EQ(tree(home_), before_);
}

// Three cancels in a page load, and that page load's later downloads are refused silently; its
// next document may ask again.
TEST_F(DownloadsE2E, AFloodOfCancelledDownloadsEndsUntilTheNextNavigation) {
  server_.page("start", R"(<body><script>
      (async () => {
        for (let i = 0; i < 5; ++i) {
          const f = document.createElement('iframe');
          f.src = '/attachment?name=notes.txt&n=' + i;
          document.body.appendChild(f);
        }
        while ((await (await fetch('/go')).text()) !== 'yes') {
          await new Promise(r => setTimeout(r, 50));
        }
        location.href = '/page/next';
      })();
    </script>)");
  server_.page("next", R"(<iframe src="/attachment?name=a.txt"></iframe>)");
  Shell shell(options(server_.url("start"), "cancel"));
  const auto deadline = Clock::now() + 60s;
  while (count_lines(shell.events(), "download refused") < 2 && Clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(count_lines(shell.events(), "save-dialog notes.txt"), 3u)
      << testing::PrintToString(shell.events());
  EXPECT_EQ(count_lines(shell.events(), "download refused notes.txt"), 2u);
  server_.go();
  ASSERT_TRUE(shell.wait_for_line("save-dialog a.txt", 60s));
  EXPECT_EQ(tree(home_), before_);
}

// A download in progress ends with the window: the server sees its client go, the part file is
// removed and the chosen file never appears.
TEST_F(DownloadsE2E, ADownloadInProgressEndsWhenTheWindowCloses) {
  server_.page("start", R"(<iframe style="display:none" src="/endless"></iframe>
      <script>
        (async () => {
          while ((await (await fetch('/streaming')).text()) !== 'yes') {
            await new Promise(r => setTimeout(r, 50));
          }
          location.href = '/bye';
        })();
      </script>)");
  const fs::path target = chosen_ / "endless.bin";
  Shell shell(options(server_.url("start"), "path:" + target.string(),
                      "close-at:" + server_.origin() + "/bye"));
  EXPECT_EQ(shell.wait_exit(), 0);
  EXPECT_FALSE(fs::exists(target));
  EXPECT_TRUE(fs::is_empty(chosen_)) << "the part file is removed";
  const auto deadline = Clock::now() + 30s;
  while (!server_.endless_ended() && Clock::now() < deadline) std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(server_.endless_ended()) << "the transfer went on after the window closed";
  EXPECT_EQ(tree(home_), before_);
}

// The shell's windows on screen, as X ids.
std::vector<std::string> visible_windows(pid_t pid) {
  return lines_of(run_command("xdotool search --onlyvisible --pid " + std::to_string(pid)));
}

// Waits for the save dialog's window; empty when none came.
std::string wait_for_dialog(const Shell& shell) {
  const auto deadline = Clock::now() + 30s;
  std::string dialog;
  while ((dialog = mapped_window("Save File", shell.pid())).empty() && Clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  return dialog;
}

// The desktop's own dialog, driven by keys as a user would: it proposes the name in the download
// folder, asks before the existing file there is replaced, and only then is it replaced.
TEST_F(DownloadsE2E, TheDesktopsSaveDialogAsksBeforeReplacing) {
  if (run_command("command -v xdotool").empty()) GTEST_SKIP() << "xdotool is not installed";
  server_.page("start", R"(<iframe src="/attachment?name=notes.txt&body=replaced"></iframe>)");
  Shell shell(options(server_.url("start"), ""));
  ASSERT_TRUE(shell.wait_for_line("save-dialog notes.txt", 60s));
  const std::string dialog = wait_for_dialog(shell);
  ASSERT_FALSE(dialog.empty()) << "no save dialog on screen";
  const auto before = visible_windows(shell.pid());
  run_command("xdotool windowfocus --sync " + dialog + " key Return");
  // The dialog asks in a window of its own before replacing Downloads/notes.txt.
  std::string question;
  const auto deadline = Clock::now() + 30s;
  while (question.empty() && Clock::now() < deadline) {
    for (const auto& id : visible_windows(shell.pid())) {
      if (std::find(before.begin(), before.end(), id) == before.end()) question = id;
    }
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_FALSE(question.empty()) << "no confirmation was asked";
  EXPECT_EQ(tree(home_), before_);
  EXPECT_EQ(count_lines(shell.events(), "download"), 0u);
  run_command("xdotool windowfocus --sync " + question + " key Return");
  const std::string saved = (home_ / "Downloads/notes.txt").string();
  ASSERT_TRUE(shell.wait_for_line("download saved " + saved, 30s))
      << testing::PrintToString(shell.events());
  EXPECT_EQ(read_file(saved), "replaced");
}

TEST_F(DownloadsE2E, TheDesktopsSaveDialogCancelledWritesNothing) {
  if (run_command("command -v xdotool").empty()) GTEST_SKIP() << "xdotool is not installed";
  server_.page("start", R"(<iframe src="/attachment?name=notes.txt"></iframe>)");
  Shell shell(options(server_.url("start"), ""));
  ASSERT_TRUE(shell.wait_for_line("save-dialog notes.txt", 60s));
  const std::string dialog = wait_for_dialog(shell);
  ASSERT_FALSE(dialog.empty()) << "no save dialog on screen";
  run_command("xdotool windowfocus --sync " + dialog + " key Escape");
  ASSERT_TRUE(shell.wait_for_line("download cancelled", 30s));
  EXPECT_EQ(tree(home_), before_);
}

// The save dialog is modal, as the desktop's dialogs are: a close of its window while it is open
// is ignored (GTK drops it under the dialog's grab), the dialog answers first, and a cancel
// writes nothing. Without a GTK warning on the way: criticals are fatal here.
TEST_F(DownloadsE2E, TheSaveDialogIsAnsweredBeforeItsWindowCloses) {
  if (run_command("command -v xdotool").empty()) GTEST_SKIP() << "xdotool is not installed";
  server_.page("start", R"(<body><iframe src="/attachment?name=notes.txt"></iframe><script>
      (async () => {
        while ((await (await fetch('/go')).text()) !== 'yes') {
          await new Promise(r => setTimeout(r, 50));
        }
        location.href = '/bye';
      })();
    </script>)");
  auto o = options(server_.url("start"), "", "close-at:" + server_.origin() + "/bye");
  o.env.emplace_back("G_DEBUG", "fatal-criticals");
  o.env.emplace_back("MIREL_TEST_PROBE", "location.href");
  Shell shell(o);
  ASSERT_TRUE(shell.wait_for_line("save-dialog notes.txt", 60s));
  const std::string dialog = wait_for_dialog(shell);
  ASSERT_FALSE(dialog.empty()) << "no save dialog on screen";
  server_.go();
  // The close is asked for as the page's load finishes, before its probe is logged.
  ASSERT_TRUE(shell.wait_for_line("probe " + server_.origin() + "/bye", 60s));
  EXPECT_TRUE(alive(shell.pid()));
  EXPECT_EQ(mapped_window("Save File", shell.pid()), dialog);
  run_command("xdotool windowfocus --sync " + dialog + " key Escape");
  ASSERT_TRUE(shell.wait_for_line("download cancelled", 30s));
  EXPECT_TRUE(alive(shell.pid()));
  EXPECT_EQ(tree(home_), before_);
}

}  // namespace
}  // namespace mirel::e2e
