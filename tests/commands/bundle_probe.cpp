// Prints the bundle type this executable's marker names; the bundle-type test patches copies of
// it as a packaging step would.
#include <cstdio>

#include "commands/bundle_type.hpp"

int main() {
  const auto kind = mirel::commands::bundle_type();
  std::fwrite(kind.data(), 1, kind.size(), stdout);
  return 0;
}
