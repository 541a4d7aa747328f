// Lines no rule but the folder rules can start on: the engine copies them
// with only the home folder and the path prefixes taken out.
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

// What quiet_line() asks of each byte: kQuietStop for the bytes after
// which a line is no longer quiet (control bytes, bytes of other scripts,
// and the starts of addresses' user names, encodings, elements, table
// cells, .pgpass wildcards, escapes and quoted keys or values), kQuietAlnum
// for letters and digits, kQuietLook for the bytes looked at on their own
// ('-', ':', '/', '<'), kQuietShape and kQuietRandom for the characters of
// tokens' shapes and of random tokens.
enum QuietClass : std::uint8_t {
  kQuietStop = 1,
  kQuietAlnum = 2,
  kQuietLook = 4,
  kQuietShape = 8,
  kQuietRandom = 16,
};

constexpr std::array<std::uint8_t, 256> quiet_classes() {
  std::array<std::uint8_t, 256> on{};
  for (int c = 0; c < 256; ++c) {
    std::uint8_t cls = 0;
    if (c < 0x20 || c >= 0x7F) cls |= kQuietStop;
    if ((kCharClasses[static_cast<std::size_t>(c)] & (kAlphaClass | kDigitClass)) != 0)
      cls |= kQuietAlnum;
    if ((kCharClasses[static_cast<std::size_t>(c)] & (kShapeClass)) != 0) cls |= kQuietShape;
    if ((kCharClasses[static_cast<std::size_t>(c)] & (kRandomClass)) != 0) cls |= kQuietRandom;
    on[static_cast<std::size_t>(c)] = cls;
  }
  for (const char c : std::string_view("@%|*\\\"'`"))
    on[static_cast<unsigned char>(c)] |= kQuietStop;
  for (const char c : std::string_view("-:/<=")) on[static_cast<unsigned char>(c)] |= kQuietLook;
  return on;
}

constexpr std::array<std::uint8_t, 256> kQuietClasses = quiet_classes();

// Every word a rule other than the home folder's and the path prefixes'
// starts from or asks a key to hold, by a part of it: the parts of
// credential keys could_name_credential() looks for, and the words of the
// rules that need no key (an authorization scheme, a PuTTY key, a webhook's
// host, SQL's IDENTIFIED BY, the labels of kLatinLabelWords without such a
// part).
constexpr auto kQuietStems = std::to_array<std::string_view>(
    {"tok", "pw", "pas", "psk", "pri", "sec", "ses", "see", "sen", "sid", "sig", "aut", "key",
     "ken", "coo", "cod", "con", "cre", "mne", "rec", "otp", "wac", "bearer", "basic", "putty",
     "hooks", "identified", "geheim", "clef", "jeton", "clave", "chiave", "segret", "chave",
     "segred", "sleutel", "klucz", "parol", "anahtar", "matkhau", "jelsz", "heslo", "salasan",
     "tunnussan", "katasandi", "katalaluan", "nenosiri", "nenolasiri", "kalmarsirri",
     "tembungsandi", "lozink", "geslo", "wagwoord", "haslo", "sifre", "sifra",
     // Codes and PINs (kCodeLabelWords), and the commands that take a
     // password as an argument or on standard input (command_argument_at(),
     // reads_secret_from_stdin()), their words run together.
     "pin", "puk", "cvv", "cvc", "kod", "netuse", "schtasks", "adduser", "sqlplus", "mcalias",
     "mcconfig", "vaultlogin", "cryptset", "pdbedit",
     // Labels of a wallet's recovery phrase (kRestoreLabelWords).
     "restor", "backup", "phrase", "wallet", "herstel", "sicherung", "frase", "odzyskiw",
     "kurtarma"});

// The stems in order, and for each pair of first letters or digits (by
// their places in kQuietAlnumPlaces) the place of the first stem that starts
// with it, plus one (0 for none). The table is small enough to stay in the
// nearest cache while a long text is read.
constexpr auto kQuietStemsSorted = [] {
  auto sorted = kQuietStems;
  std::sort(sorted.begin(), sorted.end());
  return sorted;
}();

// For each byte, 1 to 36 for a letter of either case or a digit, else 0.
constexpr std::size_t kQuietAlnumCount = 37;

constexpr std::array<std::uint8_t, 256> quiet_alnum_places() {
  std::array<std::uint8_t, 256> made{};
  for (int c = 'a'; c <= 'z'; ++c) {
    made[static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(c - 'a' + 1);
    made[static_cast<std::size_t>(c - 'a' + 'A')] = static_cast<std::uint8_t>(c - 'a' + 1);
  }
  for (int c = '0'; c <= '9'; ++c)
    made[static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(c - '0' + 27);
  return made;
}

constexpr std::array<std::uint8_t, 256> kQuietAlnumPlaces = quiet_alnum_places();

constexpr std::array<std::uint8_t, kQuietAlnumCount * kQuietAlnumCount> quiet_stem_pairs() {
  std::array<std::uint8_t, kQuietAlnumCount * kQuietAlnumCount> made{};
  for (std::size_t i = kQuietStemsSorted.size(); i-- > 0;) {
    const std::string_view stem = kQuietStemsSorted[i];
    made[kQuietAlnumPlaces[static_cast<unsigned char>(stem[0])] * kQuietAlnumCount +
         kQuietAlnumPlaces[static_cast<unsigned char>(stem[1])]] = static_cast<std::uint8_t>(i + 1);
  }
  return made;
}

constexpr std::array<std::uint8_t, kQuietAlnumCount* kQuietAlnumCount> kQuietStemPairs =
    quiet_stem_pairs();

// For each pair of first letters or digits (by their places), the places
// of the third letters or digits their stems go on with (bit 0: a stem of
// two ends with the pair).
constexpr std::array<std::uint64_t, kQuietAlnumCount * kQuietAlnumCount> quiet_stem_thirds() {
  std::array<std::uint64_t, kQuietAlnumCount * kQuietAlnumCount> made{};
  for (const std::string_view stem : kQuietStemsSorted) {
    const std::size_t pair =
        kQuietAlnumPlaces[static_cast<unsigned char>(stem[0])] * kQuietAlnumCount +
        kQuietAlnumPlaces[static_cast<unsigned char>(stem[1])];
    made[pair] |= std::uint64_t{1}
                  << (stem.size() < 3 ? 0 : kQuietAlnumPlaces[static_cast<unsigned char>(stem[2])]);
  }
  return made;
}

constexpr auto kQuietStemThirds = quiet_stem_thirds();

// Whether a stem of kQuietStems starts at the letter or digit at `from`,
// the line's letters and digits up to `end` read run together and
// lower-cased; `slot` is kQuietStemPairs of its first two.
bool quiet_stem_at(std::string_view text, std::size_t from, std::size_t end, std::size_t slot) {
  const std::string_view first = kQuietStemsSorted[slot - 1];
  for (std::size_t k = slot - 1; k < kQuietStemsSorted.size(); ++k) {
    const std::string_view stem = kQuietStemsSorted[k];
    if (stem[0] != first[0] || stem[1] != first[1]) break;
    std::size_t matched = 0;
    for (std::size_t p = from; matched < stem.size() && p < end; ++p) {
      if (!is_alnum(text[p])) continue;
      if (lower(text[p]) != stem[matched]) break;
      ++matched;
    }
    if (matched == stem.size()) return true;
  }
  return false;
}

}  // namespace

// Whether the line [begin, end) of `text` is quiet: no rule but the home
// folder's, the path prefixes' and the cut of an address's query takes
// anything out of it, whatever the lines around it hold. It is quiet when it
// holds only printable ASCII; none of the kQuietStop bytes but the "<home>",
// "<path>" and "<redacted>" those rules write (so no address holds a user
// name); no stem of kQuietStems in its letters and digits run together; no option a password or
// curl's user may follow ("-u", "-p",
// "--user", ... opening a word); no host's characters opening a word and
// running to a ':' and a digit (a .pgpass entry); no "/bot" and a digit (a
// bot's token); no run of a token's characters that token_shape_end()
// takes; no run of 20 random characters or more, and none that reads as
// random before a '/'; no ':' before a blank nor '=' that a value reading
// as random or a user name and password pair follows (label_value_at()).
bool quiet_line(std::string_view text, std::size_t begin, std::size_t end) {
  // The last letter or digit and its place in kQuietAlnumPlaces (0 before
  // the first: no pair of kQuietStemPairs starts with it).
  std::size_t last_alnum = begin;
  std::size_t last_place = 0;
  std::size_t shape_run = 0;   // shape characters up to here
  std::size_t random_run = 0;  // random characters up to here
  for (std::size_t p = begin; p < end; ++p) {
    const char c = text[p];
    const std::uint8_t cls = kQuietClasses[static_cast<unsigned char>(c)];
    if ((cls & kQuietAlnum) != 0) {
      const std::size_t here = kQuietAlnumPlaces[static_cast<unsigned char>(c)];
      const std::size_t slot = kQuietStemPairs[last_place * kQuietAlnumCount + here];
      if (slot != 0) {
        // The letter or digit after this one, if any, must go on one of
        // the pair's stems.
        std::size_t next = p + 1;
        while (next < end && kQuietAlnumPlaces[static_cast<unsigned char>(text[next])] == 0) ++next;
        const std::size_t third =
            next < end ? kQuietAlnumPlaces[static_cast<unsigned char>(text[next])] : 0;
        const std::uint64_t thirds = kQuietStemThirds[last_place * kQuietAlnumCount + here];
        if (((thirds & 1U) != 0 || (third != 0 && ((thirds >> third) & 1U) != 0)) &&
            quiet_stem_at(text, last_alnum, end, slot))
          return false;
      }
      last_alnum = p;
      last_place = here;
    }
    // Counted on, or back to 0, by a mask: no multiplication on the chain
    // from one byte to the next.
    shape_run = (shape_run + 1) & (std::size_t{0} - ((cls / kQuietShape) & 1U));
    random_run = (random_run + 1) & (std::size_t{0} - ((cls / kQuietRandom) & 1U));
    // Each check below only ever ends the line's quiet, so the common byte
    // passes them all at one test.
    if ((cls & (kQuietStop | kQuietLook)) == 0 && shape_run != 15 && random_run != 20) continue;
    if (shape_run == 15) {
      // A token's shape may start where this run does.
      const std::size_t start = p + 1 - shape_run;
      if ((is_alnum(text[start]) || text[start] == '_') && token_shape_end(text, start) != start)
        return false;
    }
    if (random_run == 20) return false;
    if ((cls & (kQuietStop | kQuietLook)) == 0) continue;
    if ((cls & kQuietStop) != 0) return false;
    if (c == '<') {
      if (!(has_at(text, p, "<home>") || has_at(text, p, "<path>") ||
            has_at(text, p, "<redacted>")))
        return false;
    } else if (c == '-') {
      if (p == begin || text[p - 1] == ' ' || text[p - 1] == '(' || text[p - 1] == '[') {
        std::size_t q = p + 1;
        if (q < end && text[q] == '-') ++q;
        if (q < end && std::string_view("uUpPwakN").find(text[q]) != npos) return false;
      }
    } else if (c == '=') {
      if (may_hold_label_value(text.substr(0, end), p, has_at(text, p + 1, ">") ? 2 : 1))
        return false;
    } else if (c == ':') {
      if (may_hold_label_value(text.substr(0, end), p, 1)) return false;
      if (p + 1 < end && text[p + 1] >= '0' && text[p + 1] <= '9') {
        std::size_t s = p;
        while (s > begin && is_key_char(text[s - 1])) --s;
        if (s < p && (s == begin || text[s - 1] == ' ')) return false;
      }
    } else if (c == '/') {
      if (p + 4 < end && has_at(text, p, "/bot") && text[p + 4] >= '0' && text[p + 4] <= '9')
        return false;
      // The random characters before it, when they may go on across it.
      std::size_t before = 0;
      while (before < p - begin && has_class(text[p - 1 - before], kRandomClass)) ++before;
      if (before >= 4 && randomish_piece(text.substr(p - before, before))) return false;
    }
  }
  return true;
}

}  // namespace tarnix::redact::detail
