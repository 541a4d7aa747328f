/*
 * Checks minisign signatures with libsodium. A public key is parsed into a PublicKey and a
 * signature file into a Parsed; verify(), for bytes in memory, and verify_file(), for a file, then
 * build the message that was signed, either the data itself or its BLAKE2b hash. Both hand it to
 * check(), which returns the trusted comment once both signatures hold. Each public function calls
 * ready() before it uses libsodium.
 */
#include "platform/signature.h"

#include <sodium.h>

#include <cerrno>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "util/os_error.h"

namespace tarnix::platform::signature {

namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";

// sodium_init() gives 1 when the library was already initialised, so that counts as success. The
// static keeps the first answer, a failure included.
bool ready() {
  static const bool ok = sodium_init() >= 0;
  return ok;
}

std::string_view trim(std::string_view text) {
  // The cast matters: isspace() is undefined for a negative char.
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
    text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
    text.remove_suffix(1);
  return text;
}

// Standard Base64 (padding required, no white space inside).
std::optional<std::vector<std::uint8_t>> decode(std::string_view text) {
  // Room enough for the decoded bytes: 56 characters give a buffer of 45 for at most 42 bytes.
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  size_t length = 0;
  const char* end = nullptr;
  // Given an end pointer, the decoder stops at a foreign character and still succeeds, so
  // comparing `end` is what rejects trailing text.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return std::nullopt;
  out.resize(length);
  return out;
}

// The lines of a text, each without its "\r\n" or "\n".
std::vector<std::string_view> lines(std::string_view text) {
  // The views point into `text`, which must outlive them. Blank lines are kept, so positions hold,
  // but a final newline adds no line: "a\r\nb\n" gives "a" and "b".
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const auto end = text.find('\n');
    auto line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return out;
}

struct Parsed {
  bool prehashed = false;
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, crypto_sign_BYTES> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, crypto_sign_BYTES> global{};
};

Result<Parsed> parse_signature(std::string_view file) {
  const auto parts = lines(file);
  if (parts.size() < 4 || !parts[0].starts_with(kUntrusted) || !parts[2].starts_with(kTrusted))
    return Err("invalid signature: not a minisign signature file");
  const auto sig = decode(trim(parts[1]));
  // Two algorithm letters, eight key id bytes and the 64-byte signature: 74 in all.
  if (!sig || sig->size() != 2 + 8 + crypto_sign_BYTES)
    return Err("invalid signature: malformed signature line");
  Parsed parsed;
  // The two forms differ only in the case of the second letter: "Ed" signs the data, "ED" its
  // hash.
  if ((*sig)[0] == 'E' && (*sig)[1] == 'd') {
    parsed.prehashed = false;
  } else if ((*sig)[0] == 'E' && (*sig)[1] == 'D') {
    parsed.prehashed = true;
  } else {
    return Err("invalid signature: unsupported signature algorithm");
  }
  std::copy(sig->begin() + 2, sig->begin() + 10, parsed.key_id.begin());
  std::copy(sig->begin() + 10, sig->end(), parsed.signature.begin());
  // Not trimmed, because the global signature covers these exact bytes.
  parsed.trusted_comment = std::string(parts[2].substr(kTrusted.size()));
  const auto global = decode(trim(parts[3]));
  if (!global || global->size() != crypto_sign_BYTES)
    return Err("invalid signature: malformed trusted comment signature");
  std::copy(global->begin(), global->end(), parsed.global.begin());
  return parsed;
}

// The checks after the message's own signature: the key id first, then the
// signature over `message`, then the global signature.
Result<std::string> check(const PublicKey& key, const Parsed& parsed,
                          std::span<const std::uint8_t> message) {
  // Compared first so that a wrong key gets its own message instead of a general mismatch.
  if (parsed.key_id != key.key_id)
    return Err("the signature was made with a different key than the trusted public key");
  if (crypto_sign_verify_detached(parsed.signature.data(), message.data(), message.size(),
                                  key.key.data()) != 0)
    return Err("signature verification failed: the data does not match its signature");
  // The global signature covers the 64 signature bytes followed by the comment, which ties the
  // comment to this signature: a 20-byte comment makes 84 bytes.
  std::vector<std::uint8_t> global_message(parsed.signature.begin(), parsed.signature.end());
  global_message.insert(global_message.end(), parsed.trusted_comment.begin(),
                        parsed.trusted_comment.end());
  if (crypto_sign_verify_detached(parsed.global.data(), global_message.data(),
                                  global_message.size(), key.key.data()) != 0)
    return Err("signature verification failed: the trusted comment does not match");
  return parsed.trusted_comment;
}

}  // namespace

Result<PublicKey> parse_public_key(std::string_view base64_file) {
  if (!ready()) return Err("invalid public key: libsodium cannot start");
  // Base64 is undone twice: here for the whole key file, then below for its second line. `file`
  // owns the bytes that `parts` views.
  const auto file = decode(trim(base64_file));
  if (!file) return Err("invalid public key: not Base64");
  const auto parts =
      lines(std::string_view(reinterpret_cast<const char*>(file->data()), file->size()));
  if (parts.size() < 2 || !parts[0].starts_with(kUntrusted))
    return Err("invalid public key: not a minisign public key file");
  const auto raw = decode(trim(parts[1]));
  if (!raw || raw->size() != 2 + 8 + crypto_sign_PUBLICKEYBYTES || (*raw)[0] != 'E' ||
      (*raw)[1] != 'd')
    return Err("invalid public key: malformed key line");
  PublicKey key;
  std::copy(raw->begin() + 2, raw->begin() + 10, key.key_id.begin());
  std::copy(raw->begin() + 10, raw->end(), key.key.begin());
  return key;
}

Result<std::string> verify(const PublicKey& key, std::string_view signature_file,
                           std::span<const std::uint8_t> data) {
  if (!ready()) return Err("signature verification failed: libsodium cannot start");
  TARNIX_TRY(const auto parsed, parse_signature(signature_file));
  if (!parsed.prehashed) return check(key, parsed, data);
  // Same unkeyed hash and length as in verify_file(), so both accept the same signature for the
  // same data.
  std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
  crypto_generichash(digest.data(), digest.size(), data.data(), data.size(), nullptr, 0);
  return check(key, parsed, digest);
}

Result<std::string> verify_file(const PublicKey& key, std::string_view signature_file,
                                const std::filesystem::path& path) {
  if (!ready()) return Err("signature verification failed: libsodium cannot start");
  TARNIX_TRY(const auto parsed, parse_signature(signature_file));
  std::ifstream in(path, std::ios::binary);
  // Reads errno when called, so call it right after the failing stream operation.
  const auto failed = [&] {
    return Err("cannot read " + path.string() + ": " + os_error::description(errno));
  };
  if (!in) return failed();
  if (!parsed.prehashed) {
    // The legacy form signs the bytes themselves: they are needed whole.
    std::vector<std::uint8_t> data{std::istreambuf_iterator<char>(in),
                                   std::istreambuf_iterator<char>()};
    if (in.bad()) return failed();
    return check(key, parsed, data);
  }
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
  std::vector<char> buffer(1 << 16);
  // The last, short read ends the loop but its bytes still count: 100000 bytes arrive as 65536 and
  // then 34464.
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    const auto got = in.gcount();
    if (got > 0)
      crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(buffer.data()),
                                static_cast<unsigned long long>(got));
  }
  // Reaching the end also sets failbit, so only bad() tells a read error from a normal end.
  if (in.bad()) return failed();
  std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
  crypto_generichash_final(&state, digest.data(), digest.size());
  return check(key, parsed, digest);
}

}  // namespace tarnix::platform::signature
