// Installing an update from a delta when the release offers one for the installed version, with
// the full archive as the fallback: a delta that fails to download, to verify or to apply (a
// base file changed locally, a delta made for another base, a damaged delta) is dropped with its
// work folder, and the full archive is downloaded and installed in the same call, once; a
// failure after the bundle's checks (a refused authorisation, a failed swap) ends the call.
// The installed folder is only read until the swap.
#pragma once

#include <span>

#include "base/stop_token.hpp"
#include "update/download.hpp"
#include "update/install.hpp"

namespace mirel::update {

// What the installation of `update` asks of the new bundle's marker: this build's identifier,
// the announced version, and the check's version rule.
BundleExpectation expectation_of(const PendingUpdate& update);

// Builds the new bundle from the installed one plus the verified `delta` and swaps it in as
// install_update() does. Any thread; blocks; never on the main thread.
UpdateResult<void> install_delta(const InstallTarget& target, std::span<const unsigned char> delta,
                                 const InstallEnvironment& environment);

// The download and installation of `update`: its delta when it has one, else or on any failure
// of the delta the full archive. Progress messages count the bytes downloaded: a delta's
// Started and Progress, then, after a failure, the full archive's Started, Progress and
// Finished; Finished of a delta is sent once it is installed. A stop request ends the call
// without the fallback, and an installation that has not swapped yet (`stop` replaces the
// environment's). Any thread; blocks; never on the main thread.
UpdateResult<void> download_and_install(const PendingUpdate& update, const DownloadOptions& options,
                                        const ProgressSink& progress,
                                        const InstallEnvironment& environment, StopToken stop = {});

}  // namespace mirel::update
