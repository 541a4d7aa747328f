// What leaves the machine, judged by structure and content: records the
// real log facade writes into a real log file, rendered for the bundle;
// records the page sends, through the dispatcher's redact_outgoing; and the
// corpus of secret shapes and ordinary figures through each of them.
#include "library/diagnostics/outgoing.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "app/headless_app.h"
#include "commands/diagnostics/commands.h"
#include "ipc/dispatcher.h"
#include "support/secret_shapes.h"
#include "support/temp_dir.h"
#include "util/log.h"

namespace tarnix::library::diagnostics {
namespace {
namespace outgoing_test {

namespace fs = std::filesystem;
using nlohmann::json;

std::string slurp_log(const fs::path& dir) {
  log::flush();
  std::ifstream in(dir / "brevandor.log", std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::size_t count_of(std::string_view text, std::string_view needle) {
  std::size_t n = 0;
  for (auto at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + 1))
    ++n;
  return n;
}

class OutgoingLog : public ::testing::Test {
 protected:
  void SetUp() override {
    log::set_console(log::Console::None);
    log::init(dir());
  }
  void TearDown() override {
    log::init(tmp_.path() / "after");  // later tests write elsewhere
    log::set_console(log::Console::Stdout);
  }
  fs::path dir() const { return tmp_.path() / "logs"; }
  std::string home() const { return (tmp_.path() / "home" / "al").string(); }
  std::string rendered() const { return render_log_text(slurp_log(dir()), home()); }

  testing::TempDir tmp_;
};

// One record line per record, whatever its values hold, and after it the
// line that says where each value stands and what it is.
TEST_F(OutgoingLog, EachRecordIsOneLineFollowedByItsShape) {
  log::info("t::a", "took {} ms for {} ({})", 12, log::path("/x"), "two\nlines");
  const std::string text = slurp_log(dir());
  const auto first_break = text.find('\n');
  ASSERT_NE(first_break, std::string::npos) << text;
  const std::string record = text.substr(0, first_break);
  EXPECT_TRUE(record.ends_with("] took 12 ms for /x (two\\nlines)")) << record;
  const std::size_t message_at = record.find("] took") + 2;
  const std::string shape = text.substr(first_break + 1);
  EXPECT_EQ(shape, std::string(1, log::kShapeMark) + "n" + std::to_string(message_at + 5) + ",2 p" +
                       std::to_string(message_at + 15) + ",2 x" + std::to_string(message_at + 19) +
                       ",10\n");
}

// The template and values of harmless kinds stay as the app wrote them,
// however much they look like secrets; paths lose the home directory;
// quoted text passes the detector, read after the words before it.
TEST_F(OutgoingLog, TheTemplateAndHarmlessKindsStayAndQuotedTextIsDetected) {
  const std::string h = home();
  log::info("t::deploy", "deployed {} ({}) with max_tokens={} in {}s, sha256 {}, version {}",
            log::name("token-helper-Xy9aB8cD7eF6gH5iJ4kL"),
            log::id("req_8f3a9c2b1d4e5f6a7b8c9d0e1f2a3b"), 4096, 1.5,
            log::hash("9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08"),
            log::version("2.0.0-beta.3"));
  log::warn("t::deploy", "cannot read {}: {}", log::path(h + "/skills/a"),
            "denied for " + h + "/skills/a");
  log::warn("t::cloud", "refresh token: {}", "plainvalue123");
  log::warn("t::cloud", "service said {}", "ok\n\x1fs0,400\nAuthorization: Basic Zm9vOmJhcg==");
  const std::string out = rendered();
  for (const char* kept :
       {"deployed token-helper-Xy9aB8cD7eF6gH5iJ4kL (req_8f3a9c2b1d4e5f6a7b8c9d0e1f2a3b) with "
        "max_tokens=4096 in 1.5s, sha256 "
        "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08, version 2.0.0-beta.3\n",
        "cannot read <home>/skills/a: denied for <home>/skills/a\n", "refresh token: "})
    EXPECT_NE(out.find(kept), std::string::npos) << kept << "\n" << out;
  for (const std::string& gone : {h, std::string("plainvalue123"), std::string("Zm9vOmJhcg==")})
    EXPECT_EQ(out.find(gone), std::string::npos) << gone << "\n" << out;
  // The quoted shape mark stays inside its record's line: no line is a
  // shape line, and every record is one line.
  EXPECT_EQ(out.find("\n" + std::string(1, log::kShapeMark)), std::string::npos) << out;
  EXPECT_EQ(count_of(out, "\n"), 4u) << out;
}

// Lines that carry no shape (an older log, anything else in the file) pass
// the detector whole; a shape line that does not fit its record leaves the
// record to the detector too.
TEST_F(OutgoingLog, LinesWithoutAFittingShapePassTheDetectorWhole) {
  const std::string mark(1, log::kShapeMark);
  const std::string text =
      "[old][INFO][t] password=Hunter2xA\n"
      "[t] --token Tok3nValueE\n" +
      mark + "s4,300\n" + mark + "garbage\n" + "tail ghp_" + std::string(36, 'a') + "1\n";
  const std::string out = render_log_text(text, home());
  for (const char* gone : {"Hunter2xA", "Tok3nValueE", "ghp_aaaa"})
    EXPECT_EQ(out.find(gone), std::string::npos) << gone << "\n" << out;
  EXPECT_EQ(out.find(mark), std::string::npos) << out;
  EXPECT_NE(out.find("[old][INFO][t] "), std::string::npos) << out;
}

TEST(MaskHome, OnlyWholeComponents) {
  const std::optional<std::string> home = "/home/al";
  const struct {
    const char* text;
    const char* masked;
  } cases[] = {
      {"/home/al", "<home>"},
      {"/home/al/x and /home/al", "<home>/x and <home>"},
      {"/home/alice/x", "/home/alice/x"},
      {"'/home/al' /home/al.bak", "'<home>' /home/al.bak"},
  };
  for (const auto& c : cases) EXPECT_EQ(mask_home(c.text, home), c.masked) << c.text;
  EXPECT_EQ(mask_home("/home/al/x", std::nullopt), "/home/al/x");
  EXPECT_EQ(mask_home("/etc/hosts", std::string("/")), "/etc/hosts");
}

// Members of known harmless kinds stay when they have their kind's form;
// anything else is the detector's.
TEST(RedactRecord, KnownFieldsOfTheirFormStay) {
  const std::optional<std::string> home = "/home/al";
  const struct {
    json member;
    bool kept;
  } cases[] = {
      {{{"requestId", "7c9e6679-7425-40de-944b-e07fc1f90ae7"}}, true},
      {{{"eventId", "550e8400-e29b-41d4-a716-446655440000"}}, true},
      {{{"fingerprint", "network|network||linux"}}, true},
      {{{"appVersion", "2.0.0-beta.3"}}, true},
      {{{"occurredAt", "2026-12-17T06:00:00.123Z"}}, true},
      {{{"code", "telemetry-batch-dropped"}}, true},
      {{{"serverCode", "QUOTA_EXCEEDED_413"}}, true},
      {{{"code", "ghp_Ab12Cd34Ef56Gh78Ij90Kl12Mn34Op56Qr78"}}, false},
      {{{"code", "sk-proj-Ab12Cd34Ef56Gh78Ij90"}}, false},
      {{{"requestId", "Bearer abc.def"}}, false},
      {{{"appVersion", "token=Tok3nValueA"}}, false},
      {{{"message", "password=Hunter2xA"}}, false},
  };
  for (const auto& c : cases) {
    json value = {{"event", c.member}};
    redact_record(value, home);
    if (c.kept)
      EXPECT_EQ(value["event"], c.member) << c.member.dump();
    else
      EXPECT_NE(value["event"], c.member) << c.member.dump();
  }
  // A known member inside a member named as a credential goes with it.
  json nested = {{"session", {{"requestId", "r-1"}, {"token", "x"}}}, {"requestId", "r-2"}};
  redact_record(nested, home);
  EXPECT_EQ(nested, json({{"session", "[redacted]"}, {"requestId", "r-2"}})) << nested.dump();
}

// ---- the corpus through every way out ---------------------------------------

struct WayFigures {
  int leaks = 0;
  int losses = 0;
  int secrets = 0;
  int figures = 0;
};

void judge(WayFigures& figures, const testing::SecretShape& shape, std::string_view out,
           std::string_view way) {
  const bool present = out.find(shape.needle) != std::string_view::npos;
  if (shape.keep) {
    ++figures.figures;
    if (!present) ++figures.losses;
    EXPECT_TRUE(present) << way << " lost " << shape.needle;
  } else {
    ++figures.secrets;
    if (present) ++figures.leaks;
    EXPECT_FALSE(present) << way << " holds " << shape.needle;
  }
}

void print_figures(std::string_view way, const WayFigures& f) {
  std::printf("%.*s: %d of %d secrets leak, %d of %d figures lost\n", static_cast<int>(way.size()),
              way.data(), f.leaks, f.secrets, f.losses, f.figures);
}

// Each shape quoted in a structured record (as the text of another
// program) and written as a line of an older log, rendered for the bundle.
TEST_F(OutgoingLog, TheCorpusThroughTheLog) {
  for (const auto& shape : testing::secret_shapes()) {
    log::warn("t::tool", "the tool said: {}", std::string(shape.text));
  }
  const std::string structured = rendered();
  WayFigures quoted;
  for (const auto& shape : testing::secret_shapes()) {
    judge(quoted, shape, structured, "a quoted value");
  }
  print_figures("log record, quoted value", quoted);
}

// The page's error report, as it goes through redact_outgoing: each shape
// in the event's message, a context value, the user's note and a request's
// path; the ids, codes, times and versions of the report stay.
TEST(RedactOutgoing, TheCorpusThroughAnErrorReport) {
  testing::TempDir tmp;
  const std::string home = (tmp.path() / "home").string();
  ::setenv("HOME", home.c_str(), 1);
  ipc::StateRegistry states;
  app::HeadlessApp app;
  ipc::Dispatcher dispatcher(states, app, [](std::function<void()> task) { task(); });
  commands::diagnostics::register_diagnostics_commands(dispatcher, "1.2.3");
  const auto outgoing = [&](const tarnix::json::Json& value) {
    std::optional<Result<tarnix::json::Json>> answer;
    EXPECT_TRUE(
        dispatcher.dispatch("redact_outgoing", tarnix::json::Json{{"value", value}}, "main",
                            [&](Result<tarnix::json::Json> reply) { answer = std::move(reply); }));
    EXPECT_TRUE(answer && *answer) << (answer && !*answer ? answer->error().text() : "");
    return answer && *answer ? (*answer)->dump() : std::string();
  };

  const tarnix::json::Json envelope_ids = {{"schema", 1},
                                           {"deviceId", "3f2b8c1e-9d4a-4e6b-8c7d-2a1b3c4d5e6f"},
                                           {"event",
                                            {{"eventId", "550e8400-e29b-41d4-a716-446655440000"},
                                             {"appVersion", "2.0.0-beta.3"},
                                             {"code", "skillDirUnreadable"},
                                             {"requestId", "7c9e6679-7425-40de-944b-e07fc1f90ae7"},
                                             {"occurredAt", "2026-12-17T06:00:00.123Z"},
                                             {"httpStatus", 503}}}};
  const std::string ids = outgoing(envelope_ids);
  for (const char* kept :
       {"3f2b8c1e-9d4a-4e6b-8c7d-2a1b3c4d5e6f", "2.0.0-beta.3", "skillDirUnreadable",
        "7c9e6679-7425-40de-944b-e07fc1f90ae7", "2026-12-17T06:00:00.123Z", "503"})
    EXPECT_NE(ids.find(kept), std::string::npos) << kept << "\n" << ids;

  WayFigures report;
  for (const auto& shape : testing::secret_shapes()) {
    const std::string text(shape.text);
    tarnix::json::Json value = envelope_ids;
    value["event"]["message"] = text;
    value["event"]["context"] = {{"detail", text}};
    value["userNote"] = text;
    value["recentRequests"] = tarnix::json::Json::array({{{"path", text}, {"requestId", "r-1"}}});
    const std::string out = outgoing(value);
    judge(report, shape, out, "the error report");
    EXPECT_EQ(out.find(home), std::string::npos);
  }
  print_figures("error report", report);

  // The diagnostics summary goes as a record too; a home path in any text
  // of it is masked.
  const std::string summary = outgoing(
      tarnix::json::Json{{"appVersion", "2.0.0-beta.3"}, {"note", "see " + home + "/.ssh/id_rsa"}});
  EXPECT_EQ(summary.find(home), std::string::npos) << summary;
  EXPECT_NE(summary.find("2.0.0-beta.3"), std::string::npos) << summary;
}

}  // namespace outgoing_test
}  // namespace
}  // namespace tarnix::library::diagnostics
