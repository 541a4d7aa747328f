// The secret rows and ordinary figures of every family through every way
// out of the machine: the diagnostics bundle (a record of the app's log
// quoting the text, a line of an older log, a client event, a failed
// request, a raw error line), the error report and the diagnostics summary
// as the page sends them through redact_outgoing. Leaks and losses are
// counted by family and printed, the rows kept aside apart from the others.
// The main table must hold on every way out, lines of older logs and raw
// error lines (which reach the detector as they stand) among them; the rows
// kept aside are measured.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/headless_app.h"
#include "commands/diagnostics/commands.h"
#include "ipc/dispatcher.h"
#include "library/diagnostics/export.h"
#include "platform/zip.h"
#include "support/secret_families.h"
#include "support/secret_families_aside.h"
#include "support/temp_dir.h"
#include "util/log.h"

namespace tarnix::library::diagnostics {
namespace {
namespace outgoing_corpus_test {

namespace fs = std::filesystem;
using nlohmann::json;

struct Row {
  std::string_view family;
  std::string_view text;
  std::string_view needle;
  bool secret;
};

std::vector<Row> rows_of(std::span<const testing::SecretRow> secrets,
                         std::span<const testing::FigureRow> figures) {
  std::vector<Row> rows;
  for (const auto& r : secrets) rows.push_back({r.family, r.text, r.secret, true});
  for (const auto& r : figures) rows.push_back({r.family, r.text, r.figure, false});
  return rows;
}

struct Tally {
  int leaks = 0;
  int secrets = 0;
  int losses = 0;
  int figures = 0;
};

// Counts of one way out, by family.
// A way that is `held` fails the test on any leak or loss; the others are
// measured only (the figures of the rows kept aside, and of older lines
// that only the detector reads).
class WayTally {
 public:
  WayTally(std::string way, bool held) : way_(std::move(way)), held_(held) {}
  void judge(const Row& row, std::string_view out) {
    const bool present = out.find(row.needle) != std::string_view::npos;
    Tally& t = by_family_[std::string(row.family)];
    if (row.secret) {
      ++t.secrets;
      if (present) ++t.leaks;
      if (held_) {
        EXPECT_FALSE(present) << way_ << " holds " << row.needle << " of " << row.text;
      }
    } else {
      ++t.figures;
      if (!present) ++t.losses;
      if (held_) {
        EXPECT_TRUE(present) << way_ << " lost " << row.needle << " of " << row.text;
      }
    }
  }
  ~WayTally() {
    Tally all;
    std::string families;
    for (const auto& [family, t] : by_family_) {
      all.leaks += t.leaks;
      all.secrets += t.secrets;
      all.losses += t.losses;
      all.figures += t.figures;
      if (t.leaks || t.losses)
        families += " " + family + "(" + std::to_string(t.leaks) + "/" + std::to_string(t.secrets) +
                    " leak, " + std::to_string(t.losses) + "/" + std::to_string(t.figures) +
                    " lost)";
    }
    std::printf("%s: %d of %d secrets leak, %d of %d figures lost%s\n", way_.c_str(), all.leaks,
                all.secrets, all.losses, all.figures, families.c_str());
  }

 private:
  std::string way_;
  bool held_;
  std::map<std::string, Tally> by_family_;
};

// JSON text as it reads: each line's value as written, and each string in
// it as its own text (a figure holding '"' reads so only unescaped).
std::string json_reading(std::string_view lines) {
  std::string out;
  std::size_t at = 0;
  while (at < lines.size()) {
    std::size_t end = lines.find('\n', at);
    if (end == std::string_view::npos) end = lines.size();
    const std::string_view line = lines.substr(at, end - at);
    at = end + 1;
    out.append(line).push_back('\n');
    const json value = json::parse(line, nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) continue;
    std::vector<const json*> stack{&value};
    while (!stack.empty()) {
      const json* node = stack.back();
      stack.pop_back();
      if (node->is_string()) out.append(node->get_ref<const std::string&>()).push_back('\n');
      if (node->is_structured())
        for (const auto& child : *node) stack.push_back(&child);
    }
  }
  return out;
}

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void put(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

std::map<std::string, std::string> read_bundle(const fs::path& path) {
  const std::string bytes = slurp(path);
  auto archive = platform::zip::Archive::open(
      {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
  EXPECT_TRUE(archive.has_value());
  std::map<std::string, std::string> out;
  if (!archive) return out;
  for (std::size_t i = 0; i < archive->size(); ++i) {
    std::string text;
    EXPECT_TRUE(archive->read(i, [&](std::span<const std::uint8_t> chunk) {
      text.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
      return true;
    }));
    out[archive->entry(i).name.value_or("?")] = text;
  }
  return out;
}

class OutgoingCorpus : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    ::setenv("HOME", std::string(testing::kFamiliesHome).c_str(), 1);
    ::setenv("XDG_DATA_HOME", (tmp_.path() / "data").c_str(), 1);
    log::set_console(log::Console::None);
  }
  void TearDown() override {
    log::init(tmp_.path() / "after");
    log::set_console(log::Console::Stdout);
  }
  bool aside() const { return GetParam(); }
  std::vector<Row> rows() const {
    return aside() ? rows_of(testing::aside_secret_rows(), testing::aside_figure_rows())
                   : rows_of(testing::secret_rows(), testing::figure_rows());
  }
  std::string label(const char* way) const {
    return std::string(aside() ? "kept aside, " : "main table, ") + way;
  }

  testing::TempDir tmp_;
};

// Bundles holding every row in each of their sources: the rows in groups,
// each in a bundle of its own, since the app's log is emptied before it
// would pass 40,000 bytes. A group's records with their shape lines take
// about twice its texts and a prefix each, and stay well below that, so
// that a record another thread adds meanwhile cannot empty the log either.
std::vector<std::span<const Row>> groups_of(const std::vector<Row>& all) {
  constexpr std::size_t kGroupBytes = 16000;
  std::vector<std::span<const Row>> groups;
  std::size_t first = 0;
  std::size_t bytes = 0;
  for (std::size_t i = 0; i < all.size(); ++i) {
    const std::size_t row_bytes = 2 * all[i].text.size() + 200;
    if (i > first && bytes + row_bytes > kGroupBytes) {
      groups.push_back(std::span<const Row>(all).subspan(first, i - first));
      first = i;
      bytes = 0;
    }
    bytes += row_bytes;
  }
  if (first < all.size()) groups.push_back(std::span<const Row>(all).subspan(first));
  return groups;
}

TEST_P(OutgoingCorpus, TheBundle) {
  const struct {
    const char* way;
    const char* entry;
    bool json_lines;
  } ways[] = {{"bundle, app log record", "logs/brevandor.log", false},
              {"bundle, older log line", "logs/older.log", false},
              {"bundle, client event", "errors.jsonl", true},
              {"bundle, failed request", "requests.jsonl", true},
              {"bundle, raw error line", "errors.jsonl.1", false}};
  std::vector<std::unique_ptr<WayTally>> tallies;
  for (const auto& way : ways)
    tallies.push_back(std::make_unique<WayTally>(label(way.way), !aside()));
  const std::vector<Row> all = rows();
  const fs::path data = tmp_.path() / "data/com.tarnix.desktop";
  std::size_t bundle = 0;
  for (const std::span<const Row> group : groups_of(all)) {
    fs::remove_all(data / "logs");
    // The app's own records, quoting each text, through the real facade.
    log::init(data / "logs");
    std::string older, errors, requests, raw;
    for (const Row& row : group) {
      const std::string text(row.text);
      log::warn("tarnix_lib::commands::cloud", "the service said: {}", text);
      older += "[2025-01-01T00:00:00.000Z][WARN][tarnix_lib::cloud] " + text + "\n";
      errors += json({{"eventId", "550e8400-e29b-41d4-a716-446655440000"},
                      {"code", "INTERNAL_ERROR"},
                      {"message", text},
                      {"context", {{"detail", text}}}})
                    .dump() +
                "\n";
      requests +=
          json({{"requestId", "req_011CSHxM8a4qVtKZbFw7PqR2"}, {"path", text}}).dump() + "\n";
      if (text.find('\n') == std::string::npos) raw += "not json " + text + "\n";
    }
    log::flush();
    // Every record of the group is still in the log.
    {
      const std::string logged = slurp(data / "logs/brevandor.log");
      std::size_t records = 0;
      for (std::size_t at = logged.find("] the service said: "); at != std::string::npos;
           at = logged.find("] the service said: ", at + 1))
        ++records;
      ASSERT_EQ(records, group.size()) << "the log was emptied within a group of " << group.size()
                                       << " rows (" << logged.size() << " bytes)";
    }
    put(data / "logs/older.log", older);
    put(data / "diagnostics/errors.jsonl", errors);
    put(data / "diagnostics/requests.jsonl", requests);
    put(data / "diagnostics/errors.jsonl.1", raw);

    ExportSources sources{"1.2.3", data / "logs", std::string(testing::kFamiliesHome)};
    auto written = export_diagnostics(
        (tmp_.path() / ("bundle-" + std::to_string(bundle++) + ".zip")).string(), sources);
    ASSERT_TRUE(written.has_value()) << written.error();
    auto entries = read_bundle(*written);
    for (std::size_t w = 0; w < std::size(ways); ++w) {
      const auto& way = ways[w];
      ASSERT_TRUE(entries.contains(way.entry)) << way.entry;
      const std::string& entry = entries[way.entry];
      const std::string reading = way.json_lines ? json_reading(entry) : entry;
      for (const Row& row : group) {
        if (std::string_view(way.entry) == "errors.jsonl.1" &&
            row.text.find('\n') != std::string_view::npos)
          continue;
        tallies[w]->judge(row, reading);
      }
    }
    EXPECT_NE(entries["requests.jsonl"].find("req_011CSHxM8a4qVtKZbFw7PqR2"), std::string::npos);
  }
}

// The error report and the summary, each row in its own call.
TEST_P(OutgoingCorpus, TheReportAndTheSummary) {
  ipc::StateRegistry states;
  app::HeadlessApp app;
  ipc::Dispatcher dispatcher(states, app, [](std::function<void()> task) { task(); });
  commands::diagnostics::register_diagnostics_commands(dispatcher, "1.2.3");
  const auto outgoing = [&](const tarnix::json::Json& value) {
    std::optional<Result<tarnix::json::Json>> answer;
    EXPECT_TRUE(
        dispatcher.dispatch("redact_outgoing", tarnix::json::Json{{"value", value}}, "main",
                            [&](Result<tarnix::json::Json> reply) { answer = std::move(reply); }));
    EXPECT_TRUE(answer && *answer);
    return answer && *answer ? json_reading((*answer)->dump()) : std::string();
  };
  WayTally report(label("error report"), !aside());
  WayTally summary(label("diagnostics summary"), !aside());
  for (const Row& row : rows()) {
    const std::string text(row.text);
    const tarnix::json::Json event = {{"eventId", "550e8400-e29b-41d4-a716-446655440000"},
                                      {"appVersion", "1.2.3"},
                                      {"code", "INTERNAL_ERROR"},
                                      {"requestId", "req_011CSHxM8a4qVtKZbFw7PqR2"},
                                      {"message", text},
                                      {"context", {{"detail", text}}}};
    report.judge(row, outgoing({{"schema", 1},
                                {"deviceId", "3f2b8c1e-9d4a-4e6b-8c7d-2a1b3c4d5e6f"},
                                {"event", event},
                                {"recentRequests", tarnix::json::Json::array({{{"path", text}}})},
                                {"userNote", text}}));
    // The summary's fields, each given the text: a field's kind never
    // lets a secret through.
    summary.judge(row, outgoing({{"appVersion", text},
                                 {"platform", text},
                                 {"code", text},
                                 {"occurredAt", text},
                                 {"requestId", text}}));
  }
}

INSTANTIATE_TEST_SUITE_P(Tables, OutgoingCorpus, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Aside" : "Main"; });

}  // namespace outgoing_corpus_test
}  // namespace
}  // namespace tarnix::library::diagnostics
