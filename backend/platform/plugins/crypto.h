// The cryptographic library's plugin, brevandor-crypto.so: OpenSSL's
// SHA-256 behind platform/sha256.h, which loads it on first use (platform/plugin.h), so that a
// process that hashes nothing does not load libcrypto when it starts.
#pragma once

#include <cstddef>

#include "platform/plugin.h"

namespace tarnix::platform::plugins::crypto {

inline constexpr char kFile[] = "brevandor-crypto.so";
// The exported C function that answers the plugin's Table.
inline constexpr char kEntry[] = "tarnix_crypto_plugin";

struct Table {
  plugin::Identity identity;
  // A new SHA-256 context, or nullptr when none can be made.
  void* (*sha256_new)();
  void (*sha256_update)(void* context, const void* bytes, std::size_t size);
  // Writes the 32-byte digest of what was added and starts the context
  // again.
  void (*sha256_finish)(void* context, unsigned char* digest);
  void (*sha256_free)(void* context);
};

}  // namespace tarnix::platform::plugins::crypto
