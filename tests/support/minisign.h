// A minisign signer for tests: a fresh Ed25519 key pair, its public key as
// the Base64 text of a minisign public-key file, and signature files in the
// legacy ("Ed") and prehashed ("ED") forms.
#pragma once

#include <sodium.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarnix::testing {

class MinisignKey {
 public:
  MinisignKey() {
    if (sodium_init() < 0) std::abort();
    crypto_sign_keypair(public_.data(), secret_.data());
    randombytes_buf(key_id_.data(), key_id_.size());
  }

  // Another key pair under the same key id (a forged key that claims the id).
  MinisignKey with_same_id() const {
    MinisignKey other;
    other.key_id_ = key_id_;
    return other;
  }

  // Base64 of "untrusted comment: ...\n" and the Base64 key line.
  std::string public_key_base64() const {
    std::string raw = "Ed";
    raw.append(reinterpret_cast<const char*>(key_id_.data()), key_id_.size());
    raw.append(reinterpret_cast<const char*>(public_.data()), public_.size());
    std::array<char, 17> hex{};
    sodium_bin2hex(hex.data(), hex.size(), key_id_.data(), key_id_.size());
    const std::string file = "untrusted comment: minisign public key " + std::string(hex.data()) +
                             "\n" + b64(raw) + "\n";
    return b64(file);
  }

  // A signature file for `data`.
  std::string sign(std::string_view data, bool prehashed = true,
                   std::string_view trusted_comment = "timestamp:1700000000\tfile:package") const {
    std::string message(data);
    if (prehashed) {
      std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
      crypto_generichash(digest.data(), digest.size(),
                         reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr,
                         0);
      message.assign(reinterpret_cast<const char*>(digest.data()), digest.size());
    }
    std::array<unsigned char, crypto_sign_BYTES> sig{};
    crypto_sign_detached(sig.data(), nullptr,
                         reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                         secret_.data());
    std::string line = prehashed ? "ED" : "Ed";
    line.append(reinterpret_cast<const char*>(key_id_.data()), key_id_.size());
    line.append(reinterpret_cast<const char*>(sig.data()), sig.size());
    std::string global_message(reinterpret_cast<const char*>(sig.data()), sig.size());
    global_message += trusted_comment;
    std::array<unsigned char, crypto_sign_BYTES> global{};
    crypto_sign_detached(global.data(), nullptr,
                         reinterpret_cast<const unsigned char*>(global_message.data()),
                         global_message.size(), secret_.data());
    return "untrusted comment: signature from minisign secret key\n" + b64(line) +
           "\ntrusted comment: " + std::string(trusted_comment) + "\n" +
           b64(std::string(reinterpret_cast<const char*>(global.data()), global.size())) + "\n";
  }

  static std::string b64(std::string_view bytes) {
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);  // the terminating NUL
    return out;
  }

 private:
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> public_{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secret_{};
  std::array<unsigned char, 8> key_id_{};
};

}  // namespace tarnix::testing
