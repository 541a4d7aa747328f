// Version-4 UUID texts.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tarnix::uuid {

// A new random version-4 UUID as 36 lowercase characters in the hyphenated
// 8-4-4-4-12 form, e.g. "3f2b8c1e-9a4d-4e7f-8b21-5c6d7e8f9a0b": 122 random
// bits from random_bytes, version nibble 4, variant bits 10.
std::string uuid_v4();

// Fills `out` with `size` random bytes from the kernel's cryptographic
// generator (getrandom(2)).
void random_bytes(unsigned char* out, std::size_t size);

// True when `text` is a UUID in the hyphenated 8-4-4-4-12 form with hex
// digits of either case. Version and variant are not checked.
bool is_uuid(std::string_view text);

}  // namespace tarnix::uuid
