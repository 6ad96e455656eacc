// mirel-swap-helper: the privileged half of the self-update (see update/swap_helper.hpp).
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "update/swap_helper.hpp"

int main(int argc, char** argv) {
  ::umask(022);
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  auto request = mirel::update::parse_swap_arguments(args, std::getenv("PKEXEC_UID"));
  if (!request) {
    std::fprintf(stderr, "mirel-swap-helper: %s\n", request.error().message.c_str());
    return mirel::update::kSwapBadArguments;
  }
  auto own_folder = mirel::update::helper_folder();
  if (!own_folder) {
    std::fprintf(stderr, "mirel-swap-helper: %s\n", own_folder.error().message.c_str());
    return mirel::update::kSwapFailed;
  }
  request->own_folder = std::move(*own_folder);
  // Compiled in: nothing the caller says chooses the key or the build it is checked against.
  request->pubkey = MIREL_UPDATE_PUBKEY;
  request->identifier = MIREL_IDENTIFIER;
  request->current_version = MIREL_VERSION;
  if (auto swapped = mirel::update::run_swap(*request); !swapped) {
    std::fprintf(stderr, "mirel-swap-helper: %s\n", swapped.error().message.c_str());
    return mirel::update::kSwapFailed;
  }
  return mirel::update::kSwapOk;
}
