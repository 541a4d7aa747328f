// Percent-encoding of URL parts (RFC 3986, section 2.1).
#pragma once

#include <string>
#include <string_view>

namespace tarnix::percent_encoding {

// `text` with every byte but the unreserved characters (letters, digits,
// "-", ".", "_", "~") and those of `keep` written as "%XX" with upper-case
// hexadecimal digits: encoded("a b/é", "/") is "a%20b/%C3%A9".
std::string encoded(std::string_view text, std::string_view keep = {});

}  // namespace tarnix::percent_encoding
