/*
 * Draws random bytes from the kernel, with the standard library's random device as fallback, and
 * uses them to build hyphenated UUID text; a separate check tests such text for shape alone. No
 * state is kept between calls.
 */
#include "util/uuid.h"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <random>

namespace tarnix::uuid {

void random_bytes(unsigned char* out, std::size_t size) {
  // The kernel's generator: an identifier costs one system call, not the
  // load and seeding of a cryptographic library.
  std::size_t filled = 0;
  // A call may return fewer bytes than asked or be interrupted by a signal, so the loop resumes at
  // `filled`; other errors leave the remainder to the fallback.
  while (filled < size) {
    const ssize_t got = ::getrandom(out + filled, size - filled, 0);
    if (got > 0) {
      filled += static_cast<std::size_t>(got);
    } else if (got < 0 && errno != EINTR) {
      break;
    }
  }
  if (filled == size) return;
  std::random_device device;  // reads /dev/urandom where getrandom(2) is missing
  for (std::size_t i = filled; i < size; ++i) out[i] = static_cast<unsigned char>(device());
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
    // The index counts bytes, so hyphens before bytes 4, 6, 8 and 10 land at text positions 8, 13,
    // 18 and 23, as is_uuid expects.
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
