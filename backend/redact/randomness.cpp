// Tokens known by their randomness, and the identifiers, digests and
// traces that read as random and stay.
#include "redact/redact.h"
#include "redact/rules.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace tarnix::redact::detail {

namespace {

// Letters and digits of a run, counted: how many of each class, how often
// the class changes from one to the next, and how often each byte occurs.
struct RandomStats {
  std::size_t n = 0, digits = 0, uppers = 0, lowers = 0, changes = 0;
  int last_class = -1;
  std::array<std::uint16_t, 128> counts{};

  void add(std::string_view piece) {
    for (const char c : piece) {
      if (!is_alnum(c)) continue;
      const int cls = (c >= '0' && c <= '9') ? 0 : (is_upper(c) ? 1 : 2);
      (cls == 0 ? digits : (cls == 1 ? uppers : lowers)) += 1;
      if (last_class >= 0 && cls != last_class) ++changes;
      last_class = cls;
      ++counts[static_cast<unsigned char>(c) & 0x7F];
      ++n;
    }
  }
  double entropy() const {
    double bits = 0;
    const auto total = static_cast<double>(n);
    for (const std::uint16_t count : counts) {
      if (count == 0) continue;
      const double p = count / total;
      bits -= p * std::log2(p);
    }
    return bits;
  }
  // Reads as drawn at random: 20 or more letters and digits of at least two
  // classes (or, without digits, a quarter or more upper-case among
  // lower-case, unlike a camelCase name), 3 bits per character or more, and
  // classes that change often (names and versions change rarely: "claude-
  // 3-5-sonnet-20241022"), or a long run of 3.5 bits per character.
  bool random() const {
    if (n < 20 || digits == n || uppers + lowers < 2) return false;
    if (digits == 0 && (lowers == 0 || uppers * 4 < n)) return false;
    const double bits = entropy();
    if (bits < 3.0) return false;
    return changes * 5 >= n || (n >= 32 && bits >= 3.5);
  }
};

bool labelled_digest(std::string_view text, std::size_t begin, std::size_t end) {
  const std::string_view run = text.substr(begin, end - begin);
  // OpenSSH's fingerprint: "SHA256:" and 43 characters of unpadded base64.
  if (begin >= 7 && text.substr(begin - 7, 7) == "SHA256:") {
    const std::size_t b64_end =
        run_end(text, begin, [](char c) { return is_alnum(c) || c == '+' || c == '/'; });
    if (b64_end - begin == 43 && end <= b64_end) return true;
  }
  if (const std::size_t sep = run.find_first_of("-_"); sep != npos && sep <= 8) {
    const std::string prefix = ascii_lower(run.substr(0, sep));
    if (one_of(prefix, kDigestLabels)) return true;
  }
  const bool trace_context = is_trace_context(run);
  if (!trace_context && !std::all_of(run.begin(), run.end(), is_hex)) return false;
  // A digest kept once stays kept: after a replacement that took in its
  // label ("Bearer commit <hex>" -> "Bearer [redacted] <hex>").
  {
    std::size_t q = begin;
    while (q > 0 && (is_blank(text[q - 1]) || text[q - 1] == ':' || text[q - 1] == '=')) --q;
    for (const std::string_view marker : {kMarker, std::string_view("<redacted>")})
      if (q >= marker.size() && text.substr(q - marker.size(), marker.size()) == marker)
        return true;
  }
  std::size_t p = begin;
  std::size_t gap = 0;
  while (p > 0 && gap < 4 &&
         (is_blank(text[p - 1]) || text[p - 1] == ':' || text[p - 1] == '=' || text[p - 1] == '"' ||
          text[p - 1] == '\'')) {
    --p;
    ++gap;
  }
  if (gap == 0) return false;
  if (!trace_context) {
    // The file a digest is of, in parentheses between the label and the
    // digest ("SHA256 (app.tar) = <hex>", "md5(notes.txt)= <hex>").
    if (text[p - 1] == ')') {
      std::size_t open = p - 1;
      while (open > 0 && p - open < 256 && text[open - 1] != '(' && text[open - 1] != '\n') --open;
      if (open == 0 || text[open - 1] != '(') return false;
      p = open - 1;
      for (int blanks = 0; blanks < 4 && p > 0 && is_blank(text[p - 1]); ++blanks) --p;
    }
    // A weak entity tag (ETag: W/"<hex>").
    if (p >= 4 && text[p - 1] == '/' && text[p - 2] == 'W' &&
        (is_blank(text[p - 3]) || text[p - 3] == ':'))
      for (p -= 2; p > 0 && (is_blank(text[p - 1]) || text[p - 1] == ':');) --p;
    // Git's "HEAD is now at <hex>": the label, then words that join it to
    // the digest.
    for (int joined = 0; joined < 3; ++joined) {
      const std::size_t word = key_start(text, 0, p);
      const std::string lower = ascii_lower(text.substr(word, p - word));
      if (lower != "is" && lower != "now" && lower != "at" && lower != "was") break;
      std::size_t q = word;
      while (q > 0 && word - q < 4 && is_blank(text[q - 1])) --q;
      if (q == word) break;
      p = q;
    }
  }
  const std::size_t k = key_start(text, 0, p);
  if (k == p) return false;
  const KeyWords words = key_words(text.substr(k, p - k));
  if (labels_trace_id(words)) return true;
  if (trace_context) return false;
  // "ETag" splits into "e" and "tag".
  if (ascii_lower(text.substr(k, p - k)).ends_with("etag")) return true;
  if (words.size() > 0 && one_of(words[words.size() - 1], kDigestLabels)) return true;
  if (names_algorithm(text.substr(k, p - k))) return true;
  // The label, "of" or "for" and up to three words naming what the digest
  // is of ("SHA-256 checksum of skill archive = <hex>").
  for (std::size_t word = k, words_back = 0; word > 0 && words_back < 4; ++words_back) {
    std::size_t q = word;
    while (q > 0 && word - q < 4 && is_blank(text[q - 1])) --q;
    if (q == word) return false;
    const std::size_t w = key_start(text, 0, q);
    if (w == q) return false;
    const std::string lower = ascii_lower(text.substr(w, q - w));
    if (lower == "of" || lower == "for") {
      std::size_t r = w;
      while (r > 0 && w - r < 4 && is_blank(text[r - 1])) --r;
      const std::size_t label = key_start(text, 0, r);
      if (r == w || label == r) return false;
      const KeyWords before = key_words(text.substr(label, r - label));
      return before.size() > 0 && one_of(before[before.size() - 1], kDigestLabels);
    }
    word = w;
  }
  return false;
}

// A token known only by its randomness, starting at `at`: a run of letters,
// digits, '_', '-' and '+' (pieces joined by '/' while they read as random,
// trailing '=' taken in) that RandomStats::random() accepts, unless it is a
// UUID, a request id or a labelled digest. `scanned` is set to the end of
// the runs looked at, so that no place inside them is looked at again.
// Whether `run` is a piece of an SVG path's data: commands (M, L, H, V, C,
// S, Q, T, A, Z in either case) each followed by its numbers, but Z, which
// takes none ("zm5-4h9v4h-2v2h-3v-2h-4z"), three commands or more.
bool is_path_data(std::string_view run) {
  constexpr std::string_view kCommands = "MmLlHhVvCcSsQqTtAaZz";
  int commands = 0;
  for (std::size_t i = 0; i < run.size(); ++i) {
    const char c = run[i];
    if ((c >= '0' && c <= '9') || c == '-' || c == '.' || c == ',') continue;
    if (kCommands.find(c) == npos) return false;
    ++commands;
    if (c == 'z' || c == 'Z') continue;
    if (i + 1 >= run.size()) return false;
    const char next = run[i + 1];
    if (!((next >= '0' && next <= '9') || next == '-' || next == '.')) return false;
  }
  return commands >= 3;
}

}  // namespace

// A piece that may go on a random token across a '/': four or more
// characters of two classes that change often.
bool randomish_piece(std::string_view piece) {
  std::size_t n = 0;
  std::size_t changes = 0;
  int last_class = -1;
  int classes = 0;
  for (const char c : piece) {
    if (!is_alnum(c)) continue;
    const int cls = (c >= '0' && c <= '9') ? 0 : (is_upper(c) ? 1 : 2);
    if (last_class >= 0 && cls != last_class) ++changes;
    last_class = cls;
    classes |= 1 << cls;
    ++n;
  }
  return n >= 4 && changes * 4 >= n && classes != 1 && classes != 2 && classes != 4;
}

// Whether the run at `begin` is an id of a known kind (is_known_id()) under
// a label whose last word names an id ("upload id: up_01HZX...",
// "RequestId=01HZX..."), a label that names no credential.
bool labelled_id(std::string_view text, std::size_t begin, std::size_t end) {
  if (!is_known_id(text.substr(begin, end - begin))) return false;
  std::size_t p = begin;
  std::size_t gap = 0;
  while (p > 0 && gap < 4 &&
         (is_blank(text[p - 1]) || text[p - 1] == ':' || text[p - 1] == '=' || text[p - 1] == '"' ||
          text[p - 1] == '\'')) {
    --p;
    ++gap;
  }
  if (gap == 0) return false;
  const std::size_t k = key_start(text, 0, p);
  if (k == p) return false;
  const std::string_view key = text.substr(k, p - k);
  const KeyWords words = key_words(key);
  if (words.size() == 0) return false;
  const std::string_view last = words[words.size() - 1];
  if (last != "id" && last != "ids" && last != "identifier") return false;
  // "session id", "API key id": the word before names a credential.
  if (k > 1 && text[k - 1] == ' ') {
    const std::size_t before = key_start(text, 0, k - 1);
    if (before < k - 1 && names_credential(text.substr(before, k - 1 - before))) return false;
  }
  return !names_credential(key);
}

std::optional<Found> random_token_at(std::string_view text, std::size_t at, std::size_t& scanned) {
  std::size_t end = run_end(text, at, is_random_char);
  if (end - at >= 20 || (end < text.size() && text[end] == '/')) {
    // Pieces after a '/' that read as random belong to the same token.
    bool joined = randomish_piece(text.substr(at, end - at));
    while (joined && end + 1 < text.size() && text[end] == '/' && is_random_char(text[end + 1])) {
      const std::size_t next_end = run_end(text, end + 1, is_random_char);
      if (!randomish_piece(text.substr(end + 1, next_end - end - 1))) break;
      end = next_end;
    }
  }
  scanned = end;
  if (end - at < 20) return std::nullopt;
  RandomStats stats;
  stats.add(text.substr(at, end - at));
  if (!stats.random()) return std::nullopt;
  const std::string_view run = text.substr(at, end - at);
  if (is_uuid(run) || is_request_id(run) || is_path_data(run) || labelled_digest(text, at, end) ||
      labelled_id(text, at, end))
    return std::nullopt;
  for (int pad = 0; pad < 2 && end < text.size() && text[end] == '='; ++pad) ++end;
  return Found{at, end, std::string(kMarker)};
}

}  // namespace tarnix::redact::detail
