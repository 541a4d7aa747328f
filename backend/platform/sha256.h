// SHA-256 digests and standard Base64. A process hashes its first 256 KiB
// with the plain implementation (util/sha256_constexpr.h) and the rest with
// OpenSSL's, from the cryptographic plugin loaded then
// (platform/plugins/crypto.h); the digests are the same.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace tarnix::platform::sha256 {

// The SHA-256 digest of `bytes` as 64 lowercase hexadecimal characters.
std::string sha256_hex(std::string_view bytes);

// Whether `text` reads as a digest sha256_hex() gives: exactly 64 lowercase
// hexadecimal characters.
bool is_sha256_hex(std::string_view text);

// An incremental SHA-256, for data that arrives in pieces (files read in
// blocks). update() any number of times, then one finish_*() call gives the
// digest of everything fed and resets the object to the empty state, so it
// can be reused. Movable, not copyable.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(std::string_view bytes);
  // The digest as 64 lowercase hexadecimal characters.
  std::string finish_hex();
  // The digest as its 32 raw bytes.
  std::string finish_raw();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// `bytes` in Base64 with the standard alphabet (A-Z a-z 0-9 + /) and "="
// padding, on one line.
std::string base64(std::string_view bytes);

// Lowercase hexadecimal form of `bytes`, two characters a byte.
std::string hex(std::string_view bytes);

}  // namespace tarnix::platform::sha256
