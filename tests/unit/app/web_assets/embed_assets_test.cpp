// Runs tools/embed-assets.mjs on a tiny built interface and checks what it
// generates against independent computations: the script hashes against
// OpenSSL's SHA-256, the blob entries against the source files.
#include <brotli/decode.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

// Binary mode keeps the bytes as stored, which the blob and the compressed entries need.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const fs::path& p, std::string_view content) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

// Builds the source expression a content security policy uses for an inline script. A SHA-256
// digest has 32 bytes, which Base64 turns into 44 characters; EVP_EncodeBlock also writes a
// closing NUL but leaves it out of the length it returns, so n is 44.
std::string csp_hash(std::string_view script) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(script.data()), script.size(), digest);
  unsigned char b64[64] = {};
  int n = EVP_EncodeBlock(b64, digest, SHA256_DIGEST_LENGTH);
  return "'sha256-" + std::string(reinterpret_cast<char*>(b64), static_cast<std::size_t>(n)) + "'";
}

std::string unbrotli(std::string_view packed) {
  std::string out(1 << 20, '\0');
  // Goes in as the room available, 1 MiB, and comes out as the decoded length. A file that unpacks
  // to more than that would fail the expectation below.
  std::size_t size = out.size();
  EXPECT_EQ(
      BrotliDecoderDecompress(packed.size(), reinterpret_cast<const std::uint8_t*>(packed.data()),
                              &size, reinterpret_cast<std::uint8_t*>(out.data())),
      BROTLI_DECODER_RESULT_SUCCESS);
  out.resize(size);
  return out;
}

class EmbedAssetsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* source = std::getenv("TARNIX_SOURCE_DIR");
    if (!source) GTEST_SKIP() << "TARNIX_SOURCE_DIR is not set (run through ctest)";
    script_ = fs::path(source) / "tools" / "embed-assets.mjs";
    // mkdtemp replaces the X's in place, so it needs a writable string, and root_ can take the
    // name only after the call.
    std::string tmpl = (fs::temp_directory_path() / "tarnix-embed-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
    dist_ = root_ / "dist";
    out_ = root_ / "gen";
  }
  void TearDown() override {
    // TearDown runs even when SetUp skipped the test, and root_ is then still empty.
    if (!root_.empty()) fs::remove_all(root_);
  }

  // Returns 0 when the script succeeds. Its output goes to a log beside dist_ and out_, so it is
  // neither embedded as an asset nor seen by the test that compares the time stamps in out_.
  int run_embed() {
    std::string cmd = "node '" + script_.string() + "' '" + dist_.string() + "' '" + out_.string() +
                      "' >'" + (root_ / "log").string() + "' 2>&1";
    return std::system(cmd.c_str());
  }

  // path -> (offset, size) as written in the generated table.
  std::map<std::string, std::pair<std::size_t, std::size_t>> table_entries() {
    std::map<std::string, std::pair<std::size_t, std::size_t>> out;
    std::string cpp = read_file(out_ / "web_assets_table.cpp");
    // Matches a path followed by a decimal offset and size, so the pattern depends on how the
    // generator writes its table. An entry {"/index.html", tarnix_web_assets_blob + 32, 25} is
    // read as offset 32 and size 25.
    static const std::regex re(R"re(\{"([^"]+)", tarnix_web_assets_blob \+ (\d+), (\d+)\})re");
    for (std::sregex_iterator it(cpp.begin(), cpp.end(), re), end; it != end; ++it) {
      out[(*it)[1]] = {std::stoul((*it)[2]), std::stoul((*it)[3])};
    }
    return out;
  }

  std::vector<std::string> page_hashes() {
    std::vector<std::string> out;
    std::string cpp = read_file(out_ / "web_assets_table.cpp");
    // The 32 bytes of a digest always end in a single "=" after 43 Base64 characters. The hashes
    // are returned in the order they appear in the file, repeats included.
    static const std::regex re(R"re("('sha256-[A-Za-z0-9+/]{43}=')")re");
    for (std::sregex_iterator it(cpp.begin(), cpp.end(), re), end; it != end; ++it) {
      out.push_back((*it)[1]);
    }
    return out;
  }

  fs::path script_, root_, dist_, out_;
};

TEST_F(EmbedAssetsTest, HashesExactlyTheInlineScriptsTheBrowserRuns) {
  // Classic and module inline scripts count (CR LF read as LF, as the HTML
  // parser does); scripts with src, data blocks and commented-out ones do not.
  const std::string first =
      "\n      document.documentElement.classList.add(\"tarnix-light\");\n    ";
  // This string ends in LF while the page below has CR LF at the same place, so hashing the file's
  // raw bytes would give a different result.
  const std::string second = "window.__TARNIX_BOOT__ = Date.now(); // 启动\n";
  const std::string third = "import './x.js';";
  // The upper-case SCRIPT tag has a ">" inside a quoted attribute. Taking the first ">" as the end
  // of the tag would put "b'>" in front of the script text and change its hash.
  write_file(
      dist_ / "index.html",
      "<!doctype html><html><head>\r\n"
      "<script>" +
          first +
          "</script>\r\n"
          "<!-- <script>commented()</script> -->\r\n"
          "<style nonce=\"__TARNIX_STYLE_NONCE__\">html{}</style>\r\n"
          "<script type=\"module\" crossorigin src=\"/assets/index-1a2b3c4d.js\"></script>\r\n"
          "<script type=\"application/json\">{\"a\":1}</script>\r\n"
          "</head><body><div id=\"root\"></div>\r\n"
          "<SCRIPT data-x='a>b'>window.__TARNIX_BOOT__ = Date.now(); // 启动\r\n</SCRIPT>\r\n"
          "<script type=\"module\">" +
          third +
          "</script>\r\n"
          "</body></html>\r\n");
  write_file(dist_ / "assets" / "index-1a2b3c4d.js", "console.log(1);");

  ASSERT_EQ(run_embed(), 0) << read_file(root_ / "log");
  // The match is exact in count and order, so a hash for the commented-out script or the JSON
  // block would fail it.
  EXPECT_THAT(page_hashes(),
              ElementsAreArray({csp_hash(first), csp_hash(second), csp_hash(third)}));
  std::string cpp = read_file(out_ / "web_assets_table.cpp");
  EXPECT_THAT(cpp, HasSubstr("{\"/index.html\", kPageHashes"));
}

TEST_F(EmbedAssetsTest, BlobHoldsEveryFileCompressedAndAligned) {
  // The picture is given with its length, 11, because its last three bytes are NUL and a plain
  // literal would be cut at the first of them.
  std::map<std::string, std::string> files = {
      {"/index.html", "<!doctype html><p>hi</p>"},
      {"/assets/index-1a2b3c4d.js", std::string(3000, 'x') + "end"},
      {"/assets/index-0f0f0f0f.css", "body{margin:0}"},
      {"/assets/logo-12345678.png", std::string("\x89PNG\r\n\x1a\n\0\0\0", 11)},
  };
  // The leading slash has to go: joining dist_ with an absolute path would discard dist_
  // altogether.
  for (const auto& [path, content] : files) write_file(dist_ / path.substr(1), content);

  ASSERT_EQ(run_embed(), 0) << read_file(root_ / "log");
  std::string blob = read_file(out_ / "web_assets.bin");
  auto entries = table_entries();
  ASSERT_EQ(entries.size(), files.size());
  for (const auto& [path, content] : files) {
    SCOPED_TRACE(path);
    ASSERT_TRUE(entries.count(path));
    auto [offset, size] = entries[path];
    // Each entry starts on a 16-byte boundary, so there may be padding between entries; the sizes
    // need not be multiples of 16.
    EXPECT_EQ(offset % 16, 0u);
    ASSERT_LE(offset + size, blob.size());
    EXPECT_EQ(unbrotli(std::string_view(blob).substr(offset, size)), content);
  }
  std::string asm_text = read_file(out_ / "web_assets.S");
  EXPECT_THAT(asm_text, HasSubstr(".incbin \"" + (out_ / "web_assets.bin").string() + "\""));
  // This section tells the linker that the object needs no executable stack.
  EXPECT_THAT(asm_text, HasSubstr(".note.GNU-stack"));

  // A second run over the same files rewrites nothing.
  std::map<std::string, fs::file_time_type> before;
  for (const auto& e : fs::directory_iterator(out_)) before[e.path()] = e.last_write_time();
  fs::path bin = out_ / "web_assets.bin";
  // Moving the blob's time back an hour makes a rewrite show even where time stamps are coarse.
  // The time is then read back, since the file system may round what was set.
  fs::last_write_time(bin, before[bin] - std::chrono::hours(1));
  before[bin] = fs::last_write_time(bin);
  ASSERT_EQ(run_embed(), 0) << read_file(root_ / "log");
  for (const auto& [p, t] : before) EXPECT_EQ(fs::last_write_time(p), t) << p;

  // A changed file changes the blob.
  write_file(dist_ / "assets" / "index-0f0f0f0f.css", "body{margin:1px}");
  ASSERT_EQ(run_embed(), 0) << read_file(root_ / "log");
  // The recorded time lies an hour back, so a new blob is certain to differ from it.
  EXPECT_NE(fs::last_write_time(bin), before[bin]);
}

// Assets alone are not enough: the script has to exit with an error and name the page it could not
// find.
TEST_F(EmbedAssetsTest, RefusesADistWithoutBootPage) {
  write_file(dist_ / "assets" / "index-1a2b3c4d.js", "x");
  EXPECT_NE(run_embed(), 0);
  EXPECT_THAT(read_file(root_ / "log"), HasSubstr("index.html"));
}

}  // namespace
