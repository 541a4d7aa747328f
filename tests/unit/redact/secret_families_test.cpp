// The detector over the rows of secret families and ordinary figures: no
// secret of the main rows stays, no figure is lost, and redacting twice
// changes nothing. The rows kept apart are counted the same way and their
// figures printed, for judging the detector on texts it was not shaped on.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "redact/redact.h"
#include "support/secret_families.h"
#include "support/secret_families_aside.h"

namespace tarnix::redact {
namespace {

struct Tally {
  int rows = 0;
  int misses = 0;  // leaks for secrets, losses for figures
};

using Tallies = std::map<std::string, Tally>;

std::string redact(std::string_view text) {
  return redact_text(text, std::string(testing::kFamiliesHome));
}

// Runs the rows, counting per family; each miss and each text that a second
// pass changes is reported through `report`.
template <class Report>
void run_rows(std::span<const testing::SecretRow> secrets,
              std::span<const testing::FigureRow> figures, Tallies& leaks, Tallies& losses,
              Report report) {
  for (const auto& row : secrets) {
    const std::string once = redact(row.text);
    Tally& tally = leaks[std::string(row.family)];
    ++tally.rows;
    if (once.find(row.secret) != std::string::npos) {
      ++tally.misses;
      report("leak", row.text, once);
    }
    if (redact(once) != once) report("unstable", row.text, once);
  }
  for (const auto& row : figures) {
    const std::string once = redact(row.text);
    Tally& tally = losses[std::string(row.family)];
    ++tally.rows;
    if (once.find(row.figure) == std::string::npos) {
      ++tally.misses;
      report("loss", row.text, once);
    }
    if (redact(once) != once) report("unstable", row.text, once);
  }
}

std::string summary(const char* what, const Tallies& tallies) {
  std::string out;
  int rows = 0;
  int misses = 0;
  for (const auto& [family, tally] : tallies) {
    out += "  " + family + ": " + std::to_string(tally.misses) + " of " +
           std::to_string(tally.rows) + "\n";
    rows += tally.rows;
    misses += tally.misses;
  }
  return std::string(what) + " " + std::to_string(misses) + " of " + std::to_string(rows) + "\n" +
         out;
}

TEST(SecretFamilies, NoSecretLeftNoFigureLost) {
  Tallies leaks;
  Tallies losses;
  run_rows(testing::secret_rows(), testing::figure_rows(), leaks, losses,
           [](const char* what, std::string_view text, const std::string& out) {
             ADD_FAILURE() << what << ": " << text << "\n  -> " << out;
           });
  std::cout << summary("leaks", leaks) << summary("losses", losses);
}

TEST(SecretFamilies, RowsKeptApart) {
  Tallies leaks;
  Tallies losses;
  run_rows(testing::aside_secret_rows(), testing::aside_figure_rows(), leaks, losses,
           [](const char* what, std::string_view text, const std::string& out) {
             // What a row kept apart shows is counted, not judged; redacting
             // twice must still change nothing.
             if (std::string_view(what) == "unstable")
               ADD_FAILURE() << what << ": " << text << "\n  -> " << out;
             else
               std::cout << what << ": " << text << "\n  -> " << out << "\n";
           });
  std::cout << summary("kept apart: leaks", leaks) << summary("kept apart: losses", losses);
}

// What counts as a secret for contains_secret(): credentials, keys and
// tokens, not paths, addresses or their ordinary queries.
TEST(ContainsSecret, SecretsAgainstOrdinaryText) {
  struct Case {
    const char* text;
    bool secret;
  };
  const Case cases[] = {
      {"password: hunter2", true},
      {"-----BEGIN RSA PRIVATE KEY-----\nMIIEow\n-----END RSA PRIVATE KEY-----", true},
      {"ghp_R8mLq2Vx9KpT4nJ7wZ3cY6bH1dF5gS0aE2uI", true},
      {"see https://example.com/x?page=2", false},
      {"see https://example.com/x?token=abc", true},
      {"https://alice:pw@example.com/x", true},
      {"read /home/bob/notes.md and mail bob@example.com", false},
      {"max_tokens=4096, sha256: 9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08",
       false},
      {"# A skill\n\nRun the tests, then commit.", false},
  };
  for (const auto& c : cases) EXPECT_EQ(contains_secret(c.text), c.secret) << c.text;
}

}  // namespace
}  // namespace tarnix::redact
