/*
 * Keeps one process-wide configuration behind a mutex; readers get a copy, so a replacement does
 * not alter settings already handed out.
 */
#include "library/import/net_config.h"

#include <mutex>

namespace tarnix::library::import {

namespace {

std::mutex& config_mutex() {
  static std::mutex mu;
  return mu;
}

// Call with config_mutex() held.
ImportNetConfig& current() {
  static ImportNetConfig config;
  return config;
}

}  // namespace

ImportNetConfig import_net_config() {
  std::lock_guard lock(config_mutex());
  return current();
}

void set_import_net_config(ImportNetConfig config) {
  std::lock_guard lock(config_mutex());
  current() = std::move(config);
}

}  // namespace tarnix::library::import
