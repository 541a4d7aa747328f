// The system's texts for failed system calls.
//
// Error texts that embed the system's reason give its English description,
// whatever the process's locale (the C library's strerror would answer in the
// user's language), so that texts stay the same on every machine and callers
// can recognise them. The full form adds the error number:
//   "No such file or directory (os error 2)"
// It never contains ": ", so system_error_of() can take it back out of a text
// of the form "{op} {path}: {system error}" (the file-system seam's errors).
#pragma once

#include <string>
#include <string_view>
#include <system_error>

#include "util/result.h"

namespace tarnix::os_error {

// "<description> (os error N)"; "Unknown error (os error N)" for a number
// the system has no description of.
std::string text(int err);

// The same for an error code of the system's or the generic category; the
// code's own message for any other category.
std::string text(const std::error_code& error);

// The English description alone: "No such file or directory"; "Unknown
// error N" for a number the system has no description of.
std::string description(int err);

// The same for an error code of the system's or the generic category; the
// code's own message for any other category.
std::string description(const std::error_code& error);

// The error of a failed call known only by its number: EEXIST and
// ENAMETOOLONG coded (PathExists, NameTooLong; their texts in the system's
// words for people, the number and text(err) kept as their system error),
// any other an error whose text is text(err).
Error failure(int err);

// The system error part of an error text "{...}: {system error}": what
// follows its last ": " (the whole text when there is none).
std::string system_error_of(std::string_view error_text);

}  // namespace tarnix::os_error
