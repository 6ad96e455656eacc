// The page's side of the self-update: argument reading of the updater commands, the resources
// that carry a pending update and a downloaded archive from one command to the next, and the
// texts of their answers and progress messages.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "base/byte_buffer.hpp"
#include "bridge/invocation.hpp"
#include "bridge/resources.hpp"
#include "update/check.hpp"
#include "update/download.hpp"

namespace mirel::update {

// A newer release found by a check. Never changed once stored: a download works on a copy.
class PendingUpdateResource final : public bridge::Resource {
 public:
  explicit PendingUpdateResource(PendingUpdate update) : update_(std::move(update)) {}
  const PendingUpdate& update() const { return update_; }

 private:
  PendingUpdate update_;
};

// The verified bytes of one download. An installation that is running keeps them alive after
// the page closed the resource.
class DownloadedUpdateResource final : public bridge::Resource {
 public:
  DownloadedUpdateResource(ByteBuffer bytes, std::string signature)
      : bytes_(std::move(bytes)), signature_(std::move(signature)) {}
  const ByteBuffer& bytes() const { return bytes_; }
  // The signature text the bytes were verified with, which the privileged helper verifies again.
  const std::string& signature() const { return signature_; }

 private:
  ByteBuffer bytes_;
  std::string signature_;
};

// The arguments of each command, read in the order the page's API documents them; the first
// one that cannot be read gives the bridge's argument error.
Result<CheckOptions> read_check_arguments(const bridge::Invocation& call);

struct DownloadArguments {
  bridge::ResourceId rid = 0;
  bridge::ChannelRef on_event;
  DownloadOptions options;
};
Result<DownloadArguments> read_download_arguments(const bridge::Invocation& call);

struct InstallArguments {
  bridge::ResourceId update_rid = 0;
  bridge::ResourceId bytes_rid = 0;
};
Result<InstallArguments> read_install_arguments(const bridge::Invocation& call);

// The check's answer: {"rid", "currentVersion", "version", "date", "body", "rawJson"} in this
// order. Fails with "Failed to format date" for a date RFC 3339 cannot write.
UpdateResult<std::string> update_info_json(bridge::ResourceId rid, const PendingUpdate& update);

// One progress notification as the channel message the page receives.
std::string progress_json(const DownloadProgress& progress);

}  // namespace mirel::update
