// The engines' plugins: a process without them answers the engines' own
// failure texts instead of crashing, and a plugin of another build is
// refused before anything in it is called.
#include "platform/plugin.h"

#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "support/ipc_failure.h"
#include "support/shell_text.h"
#include "support/temp_dir.h"
#include "support/test_dirs.h"

namespace tarnix::testing {
namespace {

namespace fs = std::filesystem;

struct Answer {
  int exit_code = -1;  // -1: ended by a signal
  std::string out;
  std::string err;
};

Answer run_ipc_call(const fs::path& executable, const fs::path& home, const std::string& args) {
  const fs::path out = home / "out";
  const fs::path err = home / "err";
  const std::string cmd = "env -i PATH=/usr/bin:/bin HOME=" + quote(home.string()) + " " +
                          quote(executable.string()) + " " + args + " >" + quote(out.string()) +
                          " 2>" + quote(err.string());
  const int status = std::system(cmd.c_str());
  Answer answer;
  answer.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  answer.out = slurp(out);
  answer.err = slurp(err);
  return answer;
}

TEST(EnginePlugins, WithoutThemACommandAnswersTheEngineFailureText) {
  TempDir tmp;
  const fs::path root = fs::canonical(tmp.path());
  const fs::path alone = root / "alone";
  fs::create_directories(alone);
  fs::create_directories(root / "home");
  // The build's ipc-call, copied where no plugin is beside it (it has no
  // run path of its own).
  const fs::path built = fs::path(tarnix::testing::test_build_dir()) / "ipc-call";
  fs::copy_file(built, alone / "ipc-call");
  std::ofstream(root / "not-an-image.png") << "xyz";

  struct Case {
    const char* name;
    std::string args;
    std::string with_plugins;     // the error text with the plugins beside ipc-call
    std::string without_plugins;  // ... and without them
  };
  const std::vector<Case> cases = {
      {"text recognition",
       "ocr_extract_text --bytes " + quote((root / "not-an-image.png").string()),
       "ocr decode: 图片解码失败（格式不支持或数据损坏）\n", "ocr-engine-unavailable\n"},
      // An address on an untrusted host: refused by the check after parsing,
      // before any request is sent.
      {"http client",
       quote(R"({"endpoint":"https://127.0.0.1/release.json"})").insert(0, "fetch_app_release "),
       "更新信息必须是受信任更新源的 HTTPS release.json\n",
       "cannot load brevandor-http.so: not found in " + alone.string()},
  };
  for (const auto& c : cases) {
    const Answer with = run_ipc_call(built, root / "home", c.args);
    EXPECT_EQ(with.exit_code, 1) << c.name;
    EXPECT_EQ(ipc_failure_message(with.err), c.with_plugins) << c.name;

    const Answer without = run_ipc_call(alone / "ipc-call", root / "home", c.args);
    EXPECT_EQ(without.exit_code, 1) << c.name << ": " << without.err;
    EXPECT_EQ(without.out, "") << c.name;
    EXPECT_TRUE(ipc_failure_message(without.err).starts_with(c.without_plugins))
        << c.name << ": " << without.err;
  }
}

TEST(EnginePlugins, LoaderRefusesWhatIsNotAPluginOfThisBuild) {
  const auto own = platform::plugin::this_build();
  struct Case {
    const char* file;
    const char* entry;
    std::string expected;  // the start of the error text
  };
  const std::vector<Case> cases = {
      {"brevandor-no-such-plugin.so", "tarnix_test_plugin",
       "cannot load brevandor-no-such-plugin.so: not found in "},
      {"brevandor-test-stale.so", "tarnix_no_such_entry", "cannot load brevandor-test-stale.so: "},
      {"brevandor-test-stale.so", "tarnix_test_plugin",
       "brevandor-test-stale.so belongs to another build (version 0.0.1-elsewhere, interface " +
           std::to_string(own.abi) + "), not to this one (version " + own.version + ", interface " +
           std::to_string(own.abi) + "): restart the application"},
  };
  for (const auto& c : cases) {
    const auto loaded = platform::plugin::load(c.file, c.entry);
    ASSERT_FALSE(loaded) << c.file << " " << c.entry;
    EXPECT_TRUE(loaded.error().text().starts_with(c.expected)) << loaded.error().text();
  }
  // The engines of this build load.
  const std::pair<const char*, const char*> engines[] = {
      {"brevandor-http.so", "tarnix_http_plugin"},
      {"brevandor-ocr.so", "tarnix_ocr_plugin"},
      {"brevandor-crypto.so", "tarnix_crypto_plugin"},
      {"brevandor-zip.so", "tarnix_zip_plugin"},
  };
  for (const auto& [file, entry] : engines) {
    const auto loaded = platform::plugin::load(file, entry);
    EXPECT_TRUE(loaded) << loaded.error();
  }
}

}  // namespace
}  // namespace tarnix::testing
