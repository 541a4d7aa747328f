/*
 * Tells web links by the scheme GLib parses out of the text, so text without a valid scheme is not
 * one.
 */
#include "shell/origin.h"

#include <string>

#include "shell/gtk.h"

namespace tarnix::shell {

bool is_web_uri(std::string_view uri) {
  const std::string text(uri);
  GCharPtr scheme(g_uri_parse_scheme(text.c_str()));
  if (!scheme) return false;
  return g_ascii_strcasecmp(scheme.get(), "http") == 0 ||
         g_ascii_strcasecmp(scheme.get(), "https") == 0;
}

}  // namespace tarnix::shell
