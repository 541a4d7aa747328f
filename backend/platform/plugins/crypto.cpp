#include "platform/plugins/crypto.h"

// SHA-256 through its own context rather than EVP: an EVP digest is
// looked up through the provider machinery, whose first use builds
// OpenSSL's tables of algorithm names, and a command that hashes a few files
// paid more for that look-up than for the hashing. The digest computed is
// the same. The low-level calls are deprecated in OpenSSL 3 but kept.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>

#include <new>

namespace tarnix::platform::plugins::crypto {

namespace {

void* sha256_new() {
  auto* context = new (std::nothrow) SHA256_CTX;
  if (context == nullptr) return nullptr;
  if (SHA256_Init(context) != 1) {
    delete context;
    return nullptr;
  }
  return context;
}

void sha256_update(void* context, const void* bytes, std::size_t size) {
  // Only a corrupted context fails here; OpenSSL's SHA-256 update cannot.
  SHA256_Update(static_cast<SHA256_CTX*>(context), bytes, size);
}

void sha256_finish(void* context, unsigned char* digest) {
  auto* sha = static_cast<SHA256_CTX*>(context);
  SHA256_Final(digest, sha);
  SHA256_Init(sha);
}

void sha256_free(void* context) {
  delete static_cast<SHA256_CTX*>(context);
}

// TARNIX_PLUGIN_VERSION: the project version, set by the build for the plugins
// and the loader alone.
const Table kTable{{plugin::kAbi, TARNIX_PLUGIN_VERSION},
                   &sha256_new,
                   &sha256_update,
                   &sha256_finish,
                   &sha256_free};

}  // namespace

}  // namespace tarnix::platform::plugins::crypto

extern "C" __attribute__((visibility("default"))) const void* tarnix_crypto_plugin() {
  return &tarnix::platform::plugins::crypto::kTable;
}
