#include "platform/sha256.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <new>
#include <optional>
#include <string>

#include "platform/plugins/crypto.h"
#include "util/log.h"
#include "util/sha256_constexpr.h"

namespace tarnix::platform::sha256 {

namespace {

namespace crypto = platform::plugins::crypto;

// OpenSSL's SHA-256 from the cryptographic plugin, loaded on first use; none
// when it cannot be loaded (then the plain implementation of
// util/sha256_constexpr.h gives the same digests, more slowly).
const crypto::Table* library() {
  static const crypto::Table* const table = []() -> const crypto::Table* {
    auto loaded = platform::plugin::load(crypto::kFile, crypto::kEntry);
    if (!loaded) {
      log::warn("tarnix_lib::util::sha256", "hashing without the cryptographic library: {}",
                loaded.error());
      return nullptr;
    }
    return static_cast<const crypto::Table*>(*loaded);
  }();
  return table;
}

// The bytes a process hashes with the plain implementation before it turns
// to OpenSSL. Loading libcrypto costs a process about what hashing this much
// plainly does (OpenSSL is some ten times faster per byte): a command that
// hashes a few small files does not load it, one that hashes more loads it
// once. All hashers of the process draw on the one allowance.
constexpr std::size_t kPlainAllowance = 256 * 1024;
std::atomic<std::size_t> plain_bytes{0};

bool allowance_spent() {
  return plain_bytes.load(std::memory_order_relaxed) >= kPlainAllowance;
}

}  // namespace

// A hasher is plain until the process's allowance is spent, then OpenSSL's
// (the bytes it was fed so far are fed again to OpenSSL's context, so the
// digest is the same), or plain for good when the library cannot be had.
struct Sha256::Impl {
  const crypto::Table* table = nullptr;
  void* context = nullptr;
  std::optional<sha256_constexpr::State> plain;
  std::string fed;    // what the plain state was fed, while it may still turn
  bool turns = true;  // false once the library is known to be missing

  Impl() {
    plain.emplace();
    if (allowance_spent()) turn_to_library();
  }
  ~Impl() {
    if (context != nullptr) table->sha256_free(context);
  }
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  // Moves to OpenSSL's context; stays plain when the library is missing.
  void turn_to_library() {
    turns = false;
    table = library();
    if (table == nullptr) {
      fed = std::string();
      return;
    }
    context = table->sha256_new();
    if (context == nullptr) throw std::bad_alloc();
    table->sha256_update(context, fed.data(), fed.size());
    fed = std::string();
    plain.reset();
  }

  void update(std::string_view bytes) {
    if (plain && turns) {
      const std::size_t before = plain_bytes.fetch_add(bytes.size(), std::memory_order_relaxed);
      if (before + bytes.size() > kPlainAllowance) turn_to_library();
    }
    if (plain) {
      plain->add(bytes);
      if (turns) fed.append(bytes);
      return;
    }
    table->sha256_update(context, bytes.data(), bytes.size());
  }
};

Sha256::Sha256() : impl_(std::make_unique<Impl>()) {}
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(std::string_view bytes) {
  if (!impl_) impl_ = std::make_unique<Impl>();  // a moved-from object starts again
  impl_->update(bytes);
}

std::string Sha256::finish_raw() {
  if (!impl_) impl_ = std::make_unique<Impl>();
  if (impl_->plain) {
    const auto digest = impl_->plain->finish_raw();
    impl_->plain.emplace();
    impl_->fed.clear();
    if (impl_->turns && allowance_spent()) impl_->turn_to_library();
    return std::string(reinterpret_cast<const char*>(digest.data()), digest.size());
  }
  unsigned char digest[32];
  impl_->table->sha256_finish(impl_->context, digest);
  return std::string(reinterpret_cast<const char*>(digest), sizeof digest);
}

std::string Sha256::finish_hex() {
  return hex(finish_raw());
}

std::string sha256_hex(std::string_view bytes) {
  Sha256 hasher;
  hasher.update(bytes);
  return hasher.finish_hex();
}

bool is_sha256_hex(std::string_view text) {
  return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

std::string hex(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    const auto b = static_cast<std::uint8_t>(c);
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0x0F]);
  }
  return out;
}

std::string base64(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  const auto at = [&](std::size_t k) {
    return static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[k]));
  };
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t n = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
    out.push_back(kAlphabet[(n >> 18) & 63]);
    out.push_back(kAlphabet[(n >> 12) & 63]);
    out.push_back(kAlphabet[(n >> 6) & 63]);
    out.push_back(kAlphabet[n & 63]);
  }
  const std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    const std::uint32_t n = at(i) << 16;
    out.push_back(kAlphabet[(n >> 18) & 63]);
    out.push_back(kAlphabet[(n >> 12) & 63]);
    out.append("==");
  } else if (rest == 2) {
    const std::uint32_t n = (at(i) << 16) | (at(i + 1) << 8);
    out.push_back(kAlphabet[(n >> 18) & 63]);
    out.push_back(kAlphabet[(n >> 12) & 63]);
    out.push_back(kAlphabet[(n >> 6) & 63]);
    out.push_back('=');
  }
  return out;
}

}  // namespace tarnix::platform::sha256
