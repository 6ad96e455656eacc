// Calls to the menu plug-in as the dispatcher makes them, from web view "main" of window "main",
// against the headless platform; channel records sent to the page are kept.
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "bridge/hub.hpp"
#include "bridge/invocation.hpp"
#include "commands/menu/plugin.hpp"
#include "support/headless.hpp"

namespace mirel::commands::menu::testing {

using nlohmann::json;

struct Answer {
  bool ok = false;
  json value;  // the result, or the failure text
  std::string error() const { return ok ? "<ok>" : value.get<std::string>(); }
};

class MenuFixture : public ::testing::Test {
 protected:
  explicit MenuFixture(std::shared_ptr<Budget> budget =
                           std::make_shared<Budget>(Budget::kDefaultUnits, Budget::kDefaultBytes))
      : budget_(budget), plugin_(budget) {
    plugin_.attach(app_, "Mirel", {.name = "Mirel", .version = "0.1.0"});
    hub_.pages.add("main", "main", [this](std::string script) { scripts_.push_back(script); });
    hub_.pages.document_started("main", "doc");
    app_.create_window({.label = "main", .title = "Mirel"},
                       {.label = "main", .window_label = "main", .url = "bridge://localhost/"});
  }

  Answer call(const std::string& command, json args) {
    Answer out;
    bool answered = false;
    bridge::Invocation invocation(
        {.command = "plugin:menu|" + command,
         .caller_url = *net::Url::parse("bridge://localhost"),
         .body = std::move(args),
         .document = "doc"},
        command, {"main", "main"}, {}, nullptr,
        [&](bridge::CallAnswer answer) {
          answered = true;
          if (auto* ok = std::get_if<bridge::CallAnswer::Json>(&answer.value)) {
            out.ok = true;
            out.value = json::parse(ok->text);
          } else if (auto* failure = std::get_if<bridge::CallAnswer::Failure>(&answer.value)) {
            out.value = failure->value;
          }
        },
        &hub_);
    EXPECT_TRUE(plugin_.handle(invocation)) << command;
    EXPECT_TRUE(answered) << command;
    return out;
  }

  // A successful call's value.
  json ok(const std::string& command, json args) {
    Answer a = call(command, std::move(args));
    EXPECT_TRUE(a.ok) << command << " " << a.value.dump();
    return a.value;
  }

  // [rid, id] of a new item.
  json make(const std::string& kind, json options = nullptr, json handler = nullptr) {
    json args = {{"kind", kind}, {"options", options}};
    if (!handler.is_null()) args["handler"] = handler;
    return ok("new", args);
  }

  // First, so that it is gone last: closing the menus' channels still writes to it.
  std::vector<std::string> scripts_;
  std::shared_ptr<Budget> budget_;
  bridge::Hub hub_;
  mirel::testing::HeadlessApp app_;
  MenuPlugin plugin_;
};

}  // namespace mirel::commands::menu::testing
