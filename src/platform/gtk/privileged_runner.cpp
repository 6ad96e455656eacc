// The Linux privileged runner: pkexec runs the project's swap helper as root after polkit has
// asked the user to authenticate. No shell: pkexec and the helper get an argument vector, through
// the shell's spawn routine (nothing of the shell's descriptors or signal state is inherited).
//
// pkexec picks the polkit action whose `org.freedesktop.policykit.exec.path` names the program
// it runs: the policy installed with the application (`{MIREL_IDENTIFIER}.swap-helper`, in
// share/polkit-1/actions) names the helper at its installed path, which is where the runner
// finds it (the install location, decided at start-up). Its dialog then names the application,
// and an administrator's approval is kept for a short while (auth_admin_keep).
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/gtk/backend.hpp"
#include "platform/spawn.hpp"

namespace mirel::platform::gtk {
namespace {

// pkexec's statuses when the user dismissed the dialog or was not authorised.
constexpr int kPkexecDismissed = 126;
constexpr int kPkexecNotAuthorised = 127;

int run_and_wait(std::vector<std::string> argv, StopToken stop) {
  std::string program = argv.front();
  auto run = run_child({std::move(program), std::move(argv)}, ChildOutput::Discard, stop);
  if (!run || run->status.signal != 0) return -1;
  return run->status.code;
}

// Thread-safety: immutable after construction; any thread but the main thread.
class PkexecRunner final : public PrivilegedRunner {
 public:
  PkexecRunner(std::filesystem::path helper, bool direct)
      : helper_(std::move(helper)), direct_(direct) {}

  PrivilegedOutcome swap_in(const PrivilegedSwap& swap) override {
    std::vector<std::string> argv;
    if (!direct_) argv.emplace_back("/usr/bin/pkexec");
    argv.push_back(helper_.native());
    for (auto& arg : swap_helper_arguments(swap)) argv.push_back(std::move(arg));
    const int status = run_and_wait(std::move(argv), swap.stop);
    if (status == 0) return PrivilegedOutcome::Done;
    if (!direct_ && (status == kPkexecDismissed || status == kPkexecNotAuthorised)) {
      return PrivilegedOutcome::Cancelled;
    }
    return PrivilegedOutcome::Failed;
  }

 private:
  std::filesystem::path helper_;
  bool direct_;
};

class CancellingRunner final : public PrivilegedRunner {
 public:
  PrivilegedOutcome swap_in(const PrivilegedSwap&) override { return PrivilegedOutcome::Cancelled; }
};

}  // namespace

std::unique_ptr<PrivilegedRunner> make_privileged_runner(std::filesystem::path helper) {
#ifdef MIREL_TEST_HOOKS
  // MIREL_TEST_PRIVILEGED: "cancel" answers as a dismissed dialog; "direct" runs the helper
  // without pkexec, as the calling user.
  if (const char* mode = std::getenv("MIREL_TEST_PRIVILEGED")) {
    const std::string_view text = mode;
    if (text == "cancel") return std::make_unique<CancellingRunner>();
    if (text == "direct") return std::make_unique<PkexecRunner>(std::move(helper), true);
  }
#endif
  return std::make_unique<PkexecRunner>(std::move(helper), false);
}

}  // namespace mirel::platform::gtk
