#include "bridge/hub.hpp"

#include "bridge/invocation.hpp"

namespace mirel::bridge {

Hub::Hub(ResourceIdSource ids, std::size_t channel_data_limit)
    : channel_data(channel_data_limit), resources(std::move(ids)) {
  // A document that is gone can never fetch what was stored for it, nor name the objects kept
  // for it: its page may have had them only by their ids.
  pages.observe([this](const std::string& webview) {
    channel_data.release(webview);
    resources.close_webview(webview);
  });
}

void Hub::webview_created(std::string webview, std::string window, Pages::Evaluate evaluate) {
  resources.open(webview, window);
  pages.add(std::move(webview), std::move(window), std::move(evaluate));
}

void Hub::webview_destroyed(std::string_view label) {
  // Removed first, so that a Channel::send under way finds the page gone and takes its body back;
  // a body stored after the release would otherwise stay.
  pages.remove(label);
  channel_data.release(label);
  resources.drop_webview(label);
}

void Hub::window_destroyed(std::string_view label) {
  resources.drop_window(label);
}

bool ResourcesPlugin::handle(Invocation& call) {
  if (call.command() != "close") return false;
  auto rid = call.arg<ResourceId>("rid");
  if (!rid) {
    call.reject(rid.error().message);
    return true;
  }
  const CallSite& site = call.site();
  if (auto closed = tables_.close(site.webview_label, site.window_label, *rid); !closed) {
    call.reject(closed.error().message);
    return true;
  }
  call.resolve(nullptr);
  return true;
}

}  // namespace mirel::bridge
