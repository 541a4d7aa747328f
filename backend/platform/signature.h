// minisign signatures, verified with Ed25519 over libsodium.
//
// A public key is given as the Base64 text of a minisign public-key file
// (an "untrusted comment:" line, then the Base64 of "Ed", the 8-byte key id
// and the 32-byte Ed25519 key). A signature is the text of a minisign
// signature file: an "untrusted comment:" line; the Base64 of the algorithm
// ("Ed": the bytes themselves are signed; "ED": their BLAKE2b-512 digest is
// signed), the key id and the 64-byte signature; a "trusted comment:" line;
// and the Base64 of the global signature over the signature and the trusted
// comment's text. A signature is valid only when its key id is the key's,
// the signature holds for the bytes and the global signature holds for the
// trusted comment.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "util/result.h"

namespace tarnix::platform::signature {

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

// Parses the Base64 text of a minisign public-key file (white space around
// it trimmed). Fails with "invalid public key: ..." naming what is wrong.
Result<PublicKey> parse_public_key(std::string_view base64_file);

// Checks `signature_file` for `data` and answers its trusted comment, which
// the global signature vouches for (what it must say is the caller's
// business). The error, when any, names what failed: a malformed signature
// ("invalid signature: ..."), a key id that is not the key's, a signature
// that does not hold for the bytes, or a trusted comment that does not hold.
Result<std::string> verify(const PublicKey& key, std::string_view signature_file,
                           std::span<const std::uint8_t> data);

// The same for the bytes of the file at `path`, read in chunks (a prehashed
// signature never holds the file in memory). Fails with "cannot read {path}:
// {system text}" when the file cannot be read.
Result<std::string> verify_file(const PublicKey& key, std::string_view signature_file,
                                const std::filesystem::path& path);

}  // namespace tarnix::platform::signature
