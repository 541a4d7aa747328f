// The diagnostics bundle written from a temporary home holding planted
// secrets, stray entries among the logs, and both generations of each event
// log; read back with the archive reader.
#include "library/diagnostics/export.h"

#include <dirent.h>
#include <sys/stat.h>
#include <zip.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/zip.h"
#include "support/secret_shapes.h"
#include "support/temp_dir.h"

namespace tarnix::library::diagnostics {
namespace {
namespace export_test {

namespace fs = std::filesystem;

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Entry names in archive order, and each entry's text.
std::vector<std::pair<std::string, std::string>> read_bundle(const fs::path& path) {
  const std::string bytes = slurp(path);
  auto archive = platform::zip::Archive::open(
      {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
  EXPECT_TRUE(archive.has_value());
  std::vector<std::pair<std::string, std::string>> out;
  if (!archive) return out;
  for (std::size_t i = 0; i < archive->size(); ++i) {
    std::string text;
    EXPECT_TRUE(archive->read(i, [&](std::span<const std::uint8_t> chunk) {
      text.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
      return true;
    }));
    out.emplace_back(archive->entry(i).name.value_or("?"), text);
  }
  return out;
}

class DiagnosticsExport : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("HOME", home().c_str(), 1);
    for (const char* var : {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME"})
      ::unsetenv(var);
  }
  fs::path home() const { return tmp_.path() / "home"; }
  fs::path data() const { return home() / ".local/share/com.tarnix.desktop"; }
  ExportSources sources() const { return current_sources("1.2.3"); }

  testing::TempDir tmp_;
};

TEST_F(DiagnosticsExport, BundleHoldsEverySourceAndNoSecret) {
  const std::string h = home().string();
  const fs::path logs = data() / "logs";
  write(logs / "brevandor.log",
        "[INFO] opened " + h + "/.agents/skills\n" +
            "[WARN] GET https://api.example.com/v1/me?session=QUERYSECRET failed\n" +
            "[WARN] sent Authorization: Bearer BEARERSECRET.x\n");
  write(logs / "bad.log", "caf\xe9 at " + h + "/x\n");  // not UTF-8
  fs::create_directories(logs / "folder.log");
  write(tmp_.path() / "outside.txt", "LINKEDSECRET\n");
  fs::create_symlink(tmp_.path() / "outside.txt", logs / "link.log");
  write(logs / "other.LOG", "SKIPPED\n");

  const fs::path diag = data() / "diagnostics";
  write(diag / "errors.jsonl",
        "{\"message\":\"boom in " + h + "/p\",\"token\":\"PLANTEDTOKEN\"}\r\n\n   \n" +
            "{\"headers\":{\"Cookie\":\"sid=COOKIESECRET\",\"X-Api-Key\":\"KEYSECRET\"}}\n");
  write(diag / "requests.jsonl",
        "{\"url\":\"https://u:PASSSECRET@h/p#frag=FRAGSECRET\",\"requestId\":\"r-1\"}\n"
        "{\"url\":\"https://h/x?QUERYSECRET2\"");  // a partly written last line
  write(diag / "errors.jsonl.1", "{\"b\":2,\"a\":1}\n");
  write(diag / "requests.jsonl.1", "not json Bearer OLDSECRET\n");

  const fs::path save = tmp_.path() / "out" / "new" / "bundle";
  fs::create_directories(save.parent_path());
  auto written = export_diagnostics(save.string(), sources());
  ASSERT_TRUE(written.has_value()) << written.error();
  EXPECT_EQ(*written, save.string() + ".zip");
  struct stat st {};
  ASSERT_EQ(::stat(written->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  const auto entries = read_bundle(*written);
  std::vector<std::string> names;
  std::map<std::string, std::string> texts;
  for (const auto& [name, text] : entries) {
    names.push_back(name);
    texts[name] = text;
    for (const std::string& secret :
         {h, std::string("QUERYSECRET"), std::string("BEARERSECRET"), std::string("PLANTEDTOKEN"),
          std::string("COOKIESECRET"), std::string("KEYSECRET"), std::string("PASSSECRET"),
          std::string("FRAGSECRET"), std::string("LINKEDSECRET"), std::string("OLDSECRET"),
          std::string("SKIPPED")})
      EXPECT_EQ(text.find(secret), std::string::npos) << name << " holds " << secret;
  }
  ASSERT_EQ(names.size(), 8u);
  EXPECT_EQ(names.front(), "manifest.json");
  std::vector<std::string> log_names(names.begin() + 1, names.begin() + 3);
  std::sort(log_names.begin(), log_names.end());
  EXPECT_EQ(log_names, (std::vector<std::string>{"logs/bad.log", "logs/brevandor.log"}));
  EXPECT_EQ(std::vector<std::string>(names.begin() + 3, names.end()),
            (std::vector<std::string>{"errors.jsonl", "requests.jsonl", "errors.jsonl.1",
                                      "requests.jsonl.1", "README.txt"}));

  EXPECT_EQ(texts["errors.jsonl"],
            "{\"message\":\"boom in <home>/p\",\"token\":\"[redacted]\"}\n"
            "{\"headers\":{\"Cookie\":\"[redacted]\",\"X-Api-Key\":\"[redacted]\"}}");
  EXPECT_EQ(texts["requests.jsonl"],
            "{\"requestId\":\"r-1\",\"url\":\"https://<redacted>@h/p#<redacted>\"}\n"
            "{\"url\":\"https://h/x?<redacted>\"");
  EXPECT_EQ(texts["errors.jsonl.1"], "{\"a\":1,\"b\":2}");
  EXPECT_EQ(texts["logs/bad.log"], "caf\uFFFD at <home>/x\n");
  EXPECT_NE(texts["logs/brevandor.log"].find("Bearer [redacted]"), std::string::npos);
  EXPECT_EQ(texts["README.txt"],
            "Brevandor 诊断包\n\n包含：应用版本/平台、应用日志、本地错误事件、失败请求记录。\n"
            "不包含：文件绝对路径、技能内容、账号凭据、完整响应体。\n"
            "排查时请把 requests.jsonl 中的 requestId 提供给支持人员，用于关联服务端日志。\n");

  const auto manifest = nlohmann::ordered_json::parse(texts["manifest.json"]);
  EXPECT_EQ(manifest["appVersion"], "1.2.3");
  EXPECT_EQ(manifest["schema"], 1);
  EXPECT_EQ(manifest["privacy"], kPrivacyNote);
  EXPECT_TRUE(manifest["createdAt"].get<std::string>().ends_with("+00:00"));
  EXPECT_EQ(manifest.dump(2), texts["manifest.json"]);

  // Every entry is stamped 1980-01-01 00:00:00 (local time, as libzip reads it).
  std::tm dos{};
  dos.tm_year = 80;
  dos.tm_mday = 1;
  dos.tm_isdst = -1;
  zip_t* archive = zip_open(written->c_str(), ZIP_RDONLY, nullptr);
  ASSERT_NE(archive, nullptr);
  for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
    zip_stat_t stat;
    ASSERT_EQ(zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &stat), 0);
    EXPECT_EQ(stat.mtime, std::mktime(&dos)) << stat.name;
    EXPECT_EQ(stat.comp_method, ZIP_CM_DEFLATE) << stat.name;
  }
  zip_close(archive);
}

// Credentials in the shapes real logs carry them, each planted in an
// application log line, in a JSON event's string, and in an event line that
// is not JSON: none reaches the bundle, and the text before them does.
TEST_F(DiagnosticsExport, CredentialsInLogLinesAndEventsStayOut) {
  struct Planted {
    std::string line;
    std::string secret;
  };
  const std::vector<Planted> planted = {
      {"POST /token grant_type=refresh_token&refresh_token=SECRETA1&client_secret=SECRETA2",
       "SECRETA"},
      {R"(reply {"refreshToken":"SECRETB1","password":"SECRETB2","access_token":"SECRETB3"})",
       "SECRETB"},
      {"Cookie: sid=SECRETC1; theme=dark", "SECRETC"},
      {"Set-Cookie: sid=SECRETD1; Path=/", "SECRETD"},
      {"x-api-key: SECRETE1", "SECRETE"},
      {R"(headers [["Cookie","sid=SECRETF1"],["x-api-key","SECRETF2"]])", "SECRETF"},
      {"db postgres://app:SECRETG1@db.local/main?token=SECRETG2", "SECRETG"},
      {"ftp://u:SECRETH1@files.example.com wss://h/s?token=SECRETH2", "SECRETH"},
      {"Authorization: Basic SECRETI1", "SECRETI"},
      {"Bearer:SECRETJ1 Bearer%20SECRETJ2 Bearer\xC2\xA0SECRETJ3", "SECRETJ"},
      {"auth=SECRETK1 passwd=SECRETK2 pwd=SECRETK3 private_key=SECRETK4 session=SECRETK5 "
       "sessionId=SECRETK6 sig=SECRETK7 credentials=SECRETK8",
       "SECRETK"},
      {"used sk-proj-SECRETL1abcdefghij0123456789", "SECRETL"},
      {"token ghp_SECRETM1abcdefghij0123456789", "SECRETM"},
      {"aws AKIASECRETN123456789", "SECRETN"},
      {"jwt eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJTRUNSRVRPIn0.SECRETO1sig", "SECRETO"},
      {"from SECRETP1@example.com", "SECRETP"},
  };
  std::string log_text;
  std::string events;
  std::string old_events;
  for (const auto& p : planted) {
    log_text += "[WARN] KEPT " + p.line + "\n";
    events += nlohmann::json({{"message", "KEPT " + p.line}}).dump() + "\n";
    old_events += "not json KEPT " + p.line + "\n";
  }
  write(data() / "logs/brevandor.log", log_text);
  write(data() / "diagnostics/errors.jsonl", events);
  write(data() / "diagnostics/requests.jsonl.1", old_events);

  const fs::path save = tmp_.path() / "creds.zip";
  auto written = export_diagnostics(save.string(), sources());
  ASSERT_TRUE(written.has_value()) << written.error();
  std::map<std::string, std::string> texts;
  for (const auto& [name, text] : read_bundle(*written)) texts[name] = text;
  for (const char* name : {"logs/brevandor.log", "errors.jsonl", "requests.jsonl.1"}) {
    const std::string& text = texts[name];
    std::size_t kept = 0;
    for (std::size_t at = text.find("KEPT "); at != std::string::npos;
         at = text.find("KEPT ", at + 1))
      ++kept;
    EXPECT_EQ(kept, planted.size()) << name;
    for (const auto& p : planted)
      EXPECT_EQ(text.find(p.secret), std::string::npos) << name << " holds " << p.secret;
  }
}

// The corpus of secret shapes and ordinary figures through the export:
// each shape written in the application log, as the text of an error event
// and of a failed-request event, and (on one line) as a request log line
// that is not JSON; structured events carry the same keys as members,
// header pairs and named headers. No secret reaches any entry, every
// ordinary figure does.
TEST_F(DiagnosticsExport, SecretShapesLeakNowhereAndFiguresStay) {
  std::string log_text;
  std::string errors;
  std::string requests;
  std::string old_requests;
  for (const auto& shape : testing::secret_shapes()) {
    const std::string text(shape.text);
    log_text += "[WARN] " + text + "\n";
    errors += nlohmann::json({{"message", text}, {"level", "error"}}).dump() + "\n";
    requests += nlohmann::json({{"requestId", "r-1"}, {"detail", text}}).dump() + "\n";
    if (text.find('\n') == std::string::npos) old_requests += "not json " + text + "\n";
  }
  // The home directory percent-encoded and with its slashes escaped.
  const std::string h = home().string();
  std::string encoded;
  std::string escaped;
  for (const char c : h) {
    encoded += c == '/' ? std::string("%2F") : std::string(1, c);
    escaped += c == '/' ? std::string("\\/") : std::string(1, c);
  }
  log_text += "open file%3A%2F%2F" + encoded + "%2Fnotes and {\"p\":\"" + escaped + "\\/x\"}\n";
  // Structured events: header pairs, named headers, members.
  errors +=
      R"({"request":{"headers":[["Ocp-Apim-Subscription-Key","HDRVALUE1"],["Accept","*/*"]]}})"
      "\n"
      R"({"headers":[{"name":"x-goog-api-key","value":"HDRVALUE2"},{"Name":"DB_PASS","Value":"HDRVALUE3"}]})"
      "\n"
      R"({"env":{"SMTP_PASS":"HDRVALUE4","AccountKey":"HDRVALUE5","pw":"HDRVALUE6"},"usage":{"max_tokens":4096}})"
      "\n";
  write(data() / "logs/brevandor.log", log_text);
  write(data() / "diagnostics/errors.jsonl", errors);
  write(data() / "diagnostics/requests.jsonl", requests);
  write(data() / "diagnostics/requests.jsonl.1", old_requests);

  const fs::path save = tmp_.path() / "shapes.zip";
  auto written = export_diagnostics(save.string(), sources());
  ASSERT_TRUE(written.has_value()) << written.error();
  std::map<std::string, std::string> texts;
  for (const auto& [name, text] : read_bundle(*written)) texts[name] = text;
  for (const char* name :
       {"logs/brevandor.log", "errors.jsonl", "requests.jsonl", "requests.jsonl.1"}) {
    const std::string& text = texts[name];
    ASSERT_FALSE(text.empty()) << name;
    for (const auto& shape : testing::secret_shapes()) {
      if (std::string_view(name) == "requests.jsonl.1" &&
          shape.text.find('\n') != std::string::npos)
        continue;
      if (shape.keep)
        EXPECT_NE(text.find(shape.needle), std::string::npos) << name << " lost " << shape.needle;
      else
        EXPECT_EQ(text.find(shape.needle), std::string::npos) << name << " holds " << shape.needle;
    }
  }
  const std::string& log = texts["logs/brevandor.log"];
  EXPECT_EQ(log.find(encoded), std::string::npos);
  EXPECT_EQ(log.find(escaped), std::string::npos);
  EXPECT_EQ(log.find(h), std::string::npos);
  EXPECT_NE(log.find("file%3A%2F%2F<home>%2Fnotes"), std::string::npos);
  for (const char* secret :
       {"HDRVALUE1", "HDRVALUE2", "HDRVALUE3", "HDRVALUE4", "HDRVALUE5", "HDRVALUE6"})
    EXPECT_EQ(texts["errors.jsonl"].find(secret), std::string::npos) << secret;
  EXPECT_NE(texts["errors.jsonl"].find("\"max_tokens\":4096"), std::string::npos);
}

TEST_F(DiagnosticsExport, SavePathsAndCaps) {
  // No log directory and no events: manifest and README only.
  const fs::path tar = tmp_.path() / "b.tar";
  ASSERT_EQ(export_diagnostics(tar.string(), sources()), Result<std::string>(tar.string()));
  std::vector<std::string> names;
  for (const auto& entry : read_bundle(tar)) names.push_back(entry.first);
  EXPECT_EQ(names, (std::vector<std::string>{"manifest.json", "README.txt"}));

  // An event log at the read cap is taken, one byte over it is left out.
  write(data() / "diagnostics/errors.jsonl", std::string(kReadCapBytes, ' '));
  write(data() / "diagnostics/requests.jsonl", std::string(kReadCapBytes + 1, ' '));
  const fs::path capped = tmp_.path() / "capped.zip";
  ASSERT_TRUE(export_diagnostics(capped.string(), sources()).has_value());
  std::map<std::string, std::string> texts;
  for (const auto& [name, text] : read_bundle(capped)) texts[name] = text;
  EXPECT_TRUE(texts.contains("errors.jsonl"));
  EXPECT_EQ(texts["errors.jsonl"], "");
  EXPECT_FALSE(texts.contains("requests.jsonl"));
}

// The bundle goes only to a regular file, new or overwritten, in a folder
// that exists: nothing is made around it, and what stands at the chosen
// path otherwise is refused and left as it is, ".zip" or not.
TEST_F(DiagnosticsExport, OnlyARegularFileInAnExistingFolderIsWritten) {
  const fs::path base = tmp_.path() / "saves";
  fs::create_directories(base / "folder");
  ASSERT_EQ(::mkfifo((base / "pipe").c_str(), 0600), 0);
  ASSERT_EQ(::mknod((base / "socket.zip").c_str(), S_IFSOCK | 0600, 0), 0);
  write(base / "mine.txt", "the user's own notes");
  fs::create_symlink(base / "mine.txt", base / "link.zip");
  const std::string before = [&] {
    std::string out;
    for (const auto& entry : fs::recursive_directory_iterator(tmp_.path()))
      out += entry.path().string() + "\n";
    return out;
  }();
  const struct {
    fs::path chosen;
    ErrorCode code;
    fs::path named;
  } refused[] = {
      {base / "pipe", ErrorCode::ExportTargetNotFile, base / "pipe"},
      {base / "folder", ErrorCode::ExportTargetNotFile, base / "folder"},
      {base / "socket.zip", ErrorCode::ExportTargetNotFile, base / "socket.zip"},
      {base / "link.zip", ErrorCode::ExportTargetNotFile, base / "link.zip"},
      {base / "missing" / "deeper" / "bundle", ErrorCode::ExportFolderMissing,
       base / "missing" / "deeper"},
      {base / "mine.txt" / "bundle.zip", ErrorCode::ExportFolderMissing, base / "mine.txt"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.chosen.string());
    auto written = export_diagnostics(c.chosen.string(), sources());
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().code(), c.code);
    EXPECT_EQ(written.error().details(), (ErrorDetails{{"path", c.named.string()}}));
  }
  std::string after;
  for (const auto& entry : fs::recursive_directory_iterator(tmp_.path()))
    after += entry.path().string() + "\n";
  EXPECT_EQ(after, before);
  EXPECT_EQ(slurp(base / "mine.txt"), "the user's own notes");

  // A regular file the user chose to replace is written over.
  write(base / "old.zip", "an older bundle");
  auto replaced = export_diagnostics((base / "old.zip").string(), sources());
  ASSERT_TRUE(replaced) << replaced.error();
  EXPECT_EQ(read_bundle(base / "old.zip").front().first, "manifest.json");
}

// Many sources, more than the threads that redact them: each entry holds
// its own file's text, redacted, in listing order, and the progress only
// grows, counting every source byte twice (redacted, then compressed) and
// ending at its total.
// Entries are compressed ahead of the archive: each reads back (its
// checksum checked by the reader) as the text it was made from, an empty
// one and one of several megabytes among them, and other tools read the
// archive as well.
TEST_F(DiagnosticsExport, EntriesCompressedAheadReadBackWhole) {
  const fs::path logs = data() / "logs";
  std::string large;
  for (int line = 0; large.size() < (6u << 20); ++line)
    large += "[INFO] step " + std::to_string(line) + " of the import done in " +
             std::to_string(line % 977) + " ms\n";
  const std::map<std::string, std::string> planted = {
      {"logs/empty.log", ""}, {"logs/one.log", "x"}, {"logs/large.log", large}};
  for (const auto& [name, text] : planted) write(data() / name.substr(0, 4) / name.substr(5), text);

  const fs::path save = tmp_.path() / "whole.zip";
  auto written = export_diagnostics(save.string(), sources());
  ASSERT_TRUE(written.has_value()) << written.error();
  std::map<std::string, std::string> read;
  for (auto& [name, text] : read_bundle(save)) read[name] = std::move(text);
  for (const auto& [name, text] : planted) {
    ASSERT_TRUE(read.contains(name)) << name;
    EXPECT_TRUE(read[name] == text) << name << ": " << read[name].size() << " bytes read back";
  }
  EXPECT_LT(fs::file_size(save), large.size() / 4);
  const std::string check = "unzip -tqq '" + save.string() + "' >/dev/null 2>&1";
  EXPECT_EQ(std::system(check.c_str()), 0);
}

TEST_F(DiagnosticsExport, ManySourcesKeepTheirOrderAndProgressReachesItsTotal) {
  const std::string h = home().string();
  const fs::path logs = data() / "logs";
  std::map<std::string, std::string> planted;
  std::uint64_t source_bytes = 0;
  for (int i = 0; i < 12; ++i) {
    std::string text;
    for (int line = 0; line < 2000 * (i + 1); ++line) {
      text += "[INFO] file " + std::to_string(i) + " line " + std::to_string(line) + " at " + h +
              "/p" + std::to_string(line) + " token=SECRET" + std::to_string(i) + "\n";
    }
    write(logs / ("part-" + std::to_string(i) + ".log"), text);
    planted["logs/part-" + std::to_string(i) + ".log"] = text;
    source_bytes += text.size();
  }
  const std::string events = "{\"token\":\"EVENTSECRET\",\"n\":1}\n";
  write(data() / "diagnostics/errors.jsonl", events);
  source_bytes += events.size();

  std::vector<ExportProgress> heard;
  const fs::path save = tmp_.path() / "many.zip";
  auto written = export_diagnostics(save.string(), sources(),
                                    [&](const ExportProgress& at) { heard.push_back(at); });
  ASSERT_TRUE(written.has_value()) << written.error();

  std::vector<std::string> names;
  for (const auto& [name, text] : read_bundle(save)) {
    names.push_back(name);
    if (!planted.contains(name)) continue;
    const std::string& source = planted[name];
    const std::string i = name.substr(10, name.size() - 14);
    EXPECT_EQ(text.find("SECRET"), std::string::npos) << name;
    EXPECT_EQ(text.find(h), std::string::npos) << name;
    EXPECT_NE(text.find("[INFO] file " + i + " line 0 at <home>/p0 token=[redacted]\n"),
              std::string::npos)
        << name;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'),
              std::count(source.begin(), source.end(), '\n'))
        << name;
  }
  // The listing order of the directory, whatever it is.
  std::vector<std::string> listed;
  if (DIR* dir = ::opendir(logs.c_str())) {
    while (const dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      if (name.ends_with(".log")) listed.push_back("logs/" + name);
    }
    ::closedir(dir);
  }
  std::vector<std::string> want = {"manifest.json"};
  want.insert(want.end(), listed.begin(), listed.end());
  want.push_back("errors.jsonl");
  want.push_back("README.txt");
  EXPECT_EQ(names, want);
  EXPECT_EQ(listed.size(), 12u);

  ASSERT_FALSE(heard.empty());
  for (std::size_t k = 1; k < heard.size(); ++k) {
    EXPECT_LT(heard[k - 1].done, heard[k].done) << k;
  }
  for (const auto& at : heard) EXPECT_EQ(at.total, 2 * source_bytes);
  EXPECT_EQ(heard.back().done, heard.back().total);
  // Every source was heard as done before the archive was written.
  EXPECT_TRUE(std::any_of(heard.begin(), heard.end(),
                          [&](const ExportProgress& at) { return at.done == source_bytes; }));

  // Nothing to read at all: one report, 0 of 0.
  fs::remove_all(logs);
  fs::remove(data() / "diagnostics/errors.jsonl");
  heard.clear();
  ASSERT_TRUE(export_diagnostics((tmp_.path() / "empty.zip").string(), sources(),
                                 [&](const ExportProgress& at) { heard.push_back(at); })
                  .has_value());
  EXPECT_EQ(heard, (std::vector<ExportProgress>{{0, 0}}));
}

}  // namespace export_test
}  // namespace
}  // namespace tarnix::library::diagnostics
