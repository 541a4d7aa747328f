// Reading ipc-call's standard error: a rejection is one JSON object,
// {kind, code, message, details}, on one line.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace tarnix::testing {

// The message of the rejection ipc-call printed, with the line's end; a
// standard error that is no such object (a usage error, a crash) as it is.
inline std::string ipc_failure_message(const std::string& err) {
  const auto value = nlohmann::json::parse(err, nullptr, /*allow_exceptions=*/false);
  if (!value.is_object() || !value.contains("message") || !value["message"].is_string()) return err;
  return value["message"].get<std::string>() + "\n";
}

// The code of the rejection ipc-call printed ("" for none or no rejection).
inline std::string ipc_failure_code(const std::string& err) {
  const auto value = nlohmann::json::parse(err, nullptr, /*allow_exceptions=*/false);
  if (!value.is_object() || !value.contains("code") || !value["code"].is_string()) return "";
  return value["code"].get<std::string>();
}

}  // namespace tarnix::testing
