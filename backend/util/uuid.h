// Version-4 UUID texts.
#pragma once

#include <string>
#include <string_view>

namespace tarnix::uuid {

// A new random version-4 UUID as 36 lowercase characters in the hyphenated
// 8-4-4-4-12 form, e.g. "3f2b8c1e-9a4d-4e7f-8b21-5c6d7e8f9a0b": 122 random
// bits from OpenSSL's RAND_bytes (the operating system's generator if that
// ever fails), version nibble 4, variant bits 10.
std::string uuid_v4();

// True when `text` is a UUID in the hyphenated 8-4-4-4-12 form with hex
// digits of either case. Version and variant are not checked.
bool is_uuid(std::string_view text);

}  // namespace tarnix::uuid
