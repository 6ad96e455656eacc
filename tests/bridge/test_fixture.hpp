// Shared pieces of the bridge's headless tests: a grant table, plug-ins that record calls, and a
// recorder for answers.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bridge/dispatcher.hpp"
#include "bridge/transport.hpp"
#include "permissions/authorise.hpp"

namespace mirel::bridge::testing {

inline permissions::GrantTable local_main_grants(std::vector<std::string> commands) {
  permissions::GrantTable table;
  for (auto& command : commands) {
    table.allowed[command] = {
        permissions::CommandGrant{permissions::ContextKind::Local, "", {"main"}, {}, std::nullopt}};
  }
  return table;
}

// Takes the commands it is given and answers them with {"plugin":..., "command":...}; "echo"
// answers with the call's JSON payload, "drop" lets the call go without an answer, and "park"
// takes the call away unanswered, as a handler that answers from a worker does.
class EchoPlugin final : public Plugin {
 public:
  EchoPlugin(std::string name, std::vector<std::string> commands)
      : name_(std::move(name)), commands_(std::move(commands)) {}
  std::string_view name() const override { return name_; }
  Result<void> initialize(const nlohmann::json*) override { return {}; }
  bool handle(Invocation& call) override {
    if (std::find(commands_.begin(), commands_.end(), call.command()) == commands_.end()) {
      return false;
    }
    ++handled;
    if (call.command() == "drop") return true;
    if (call.command() == "park") {
      parked.push_back(std::make_unique<Invocation>(std::move(call)));
      return true;
    }
    if (call.command() == "echo" && std::holds_alternative<nlohmann::json>(call.body())) {
      call.resolve(std::get<nlohmann::json>(call.body()));
      return true;
    }
    call.resolve({{"plugin", name_}, {"command", call.command()}});
    return true;
  }
  int handled = 0;
  std::vector<std::unique_ptr<Invocation>> parked;

 private:
  std::string name_;
  std::vector<std::string> commands_;
};

struct Answers {
  std::vector<CallAnswer> answers;
  AnswerSink sink() {
    return [this](CallAnswer answer) { answers.push_back(std::move(answer)); };
  }
  // The failure text of the only answer, or "<ok>" / "<none>".
  std::string only() const {
    if (answers.size() != 1) return answers.empty() ? "<none>" : "<several>";
    const auto* failure = std::get_if<CallAnswer::Failure>(&answers[0].value);
    if (!failure) return "<ok>";
    return failure->value.is_string() ? failure->value.get<std::string>() : failure->value.dump();
  }
};

}  // namespace mirel::bridge::testing
