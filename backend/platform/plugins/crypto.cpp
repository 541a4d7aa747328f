#include "platform/plugins/crypto.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

namespace tarnix::platform::plugins::crypto {

namespace {

void* sha256_new() {
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  if (context == nullptr) return nullptr;
  if (EVP_DigestInit_ex(context, EVP_sha256(), nullptr) != 1) {
    EVP_MD_CTX_free(context);
    return nullptr;
  }
  return context;
}

void sha256_update(void* context, const void* bytes, std::size_t size) {
  // Only a corrupted context fails here; OpenSSL's SHA-256 update cannot.
  EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(context), bytes, size);
}

void sha256_finish(void* context, unsigned char* digest) {
  auto* md = static_cast<EVP_MD_CTX*>(context);
  unsigned int length = 0;
  EVP_DigestFinal_ex(md, digest, &length);
  EVP_DigestInit_ex(md, EVP_sha256(), nullptr);
}

void sha256_free(void* context) {
  EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(context));
}

bool random_bytes(unsigned char* out, std::size_t size) {
  return RAND_bytes(out, static_cast<int>(size)) == 1;
}

// TARNIX_PLUGIN_VERSION: the project version, set by the build for the plugins
// and the loader alone.
const Table kTable{{plugin::kAbi, TARNIX_PLUGIN_VERSION},
                   &sha256_new,
                   &sha256_update,
                   &sha256_finish,
                   &sha256_free,
                   &random_bytes};

}  // namespace

}  // namespace tarnix::platform::plugins::crypto

extern "C" __attribute__((visibility("default"))) const void* tarnix_crypto_plugin() {
  return &tarnix::platform::plugins::crypto::kTable;
}
