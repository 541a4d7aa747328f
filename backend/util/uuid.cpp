#include "util/uuid.h"

#include <array>
#include <cstdint>
#include <random>

#include "platform/plugins/crypto.h"

namespace tarnix::uuid {

void random_bytes(unsigned char* out, std::size_t size) {
  namespace crypto = platform::plugins::crypto;
  static const crypto::Table* const table = []() -> const crypto::Table* {
    auto loaded = platform::plugin::load(crypto::kFile, crypto::kEntry);
    return loaded ? static_cast<const crypto::Table*>(*loaded) : nullptr;
  }();
  if (table != nullptr && table->random_bytes(out, size)) return;
  std::random_device device;  // getrandom(2) on Linux
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<unsigned char>(device());
}

std::string uuid_v4() {
  std::array<unsigned char, 16> bytes{};
  random_bytes(bytes.data(), bytes.size());
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);  // variant 10

  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
    text.push_back(kHex[bytes[i] >> 4]);
    text.push_back(kHex[bytes[i] & 0x0F]);
  }
  return text;
}

bool is_uuid(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
      return false;
    }
  }
  return true;
}

}  // namespace tarnix::uuid
