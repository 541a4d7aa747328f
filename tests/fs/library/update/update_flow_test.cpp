// The update commands against a loopback HTTPS release server that serves a
// manifest and packages signed with the test's own key.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>

#include "app/headless_app.h"
#include "library/update/package.h"
#include "library/update/release.h"
#include "support/failing_fs.h"
#include "support/failure.h"
#include "support/fake_clock.h"
#include "support/https_server.h"
#include "support/minisign.h"
#include "support/shell_text.h"
#include "support/temp_dir.h"
#include "support/test_dirs.h"
#include "support/tree_snapshot.h"
#include "support/unprivileged.h"
#include "support/zip_writer.h"
#include "util/version.h"

namespace tarnix::library::update {
namespace {
namespace update_flow_test {

namespace fs = std::filesystem;
using testing::HttpRequest;
using testing::HttpResponse;
using testing::HttpsServer;
using testing::MinisignKey;

// Drives the update functions (check, download, install, cache clearing, pruning, release lookup)
// against a local HTTPS server whose answers each test chooses. The fixture fills a route table,
// the server's handler reads it, and config() gives the code under test the matching key, CA file
// and directories. A package travels from publish() through a download into the cache, and from
// there through an install into the prefix, so install tests download first or plant a file in the
// cache themselves. Refusals are judged by the error text and by tree snapshots taken before and
// after the call.
std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

// Creates the missing parent directories first, so a test can name a deep path such as
// app-updates/1.2.0/package.bin in one call. An existing file is truncated. The stream is a
// temporary and closes at the end of its statement, so the data is in the file when the function
// returns.
void write(const fs::path& path, const std::string& data) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << data;
}

// The version ends up in the echo line of the script, which is how a test later tells which
// package was installed: package("1.4.0") installs a bin/brevandor that reads "#!/bin/sh\necho
// 1.4.0\n".
std::string package(const std::string& version) {
  const auto bytes = testing::make_zip({
      testing::zip_file("bin/brevandor", "#!/bin/sh\necho " + version + "\n"),
      testing::zip_file("share/applications/com.tarnix.desktop.desktop", "[Desktop Entry]\n"),
      testing::zip_file("share/icons/hicolor/scalable/apps/com.tarnix.desktop.svg", "<svg/>"),
  });
  // Built from an iterator pair rather than a C string, because zip data contains zero bytes that
  // would cut a C string short.
  return std::string(bytes.begin(), bytes.end());
}

// A release server with the routes of one test, an installed application
// (version 1.3.0) under a prefix and an empty cache directory.
class ReleaseWorld : public ::testing::Test {
 protected:
  // The handler captures `this` and reads mu_ and routes_ whenever a request comes in, so both
  // must exist before the server starts and outlive it. The order of the member declarations
  // provides that.
  ReleaseWorld()
      : server_([this](const HttpRequest& request) {
          // A test may change a route while the server is answering. The lookup and the copy of
          // the response into the return value both happen under the lock, so the handler holds no
          // reference into the map afterwards.
          std::lock_guard lock(mu_);
          auto it = routes_.find(request.target);
          // A target without a route answers 404. The release lookup test relies on this for its
          // missing release, which it requests without registering anything.
          return it == routes_.end() ? HttpResponse{404, {}, "missing"} : it->second;
        }) {
    fs::create_directories(cache());
    // The installed script prints 1.3.0, the same version that config() reports as current. The
    // two are set separately, so a test that changes one has to change the other for a consistent
    // world.
    write(prefix() / "bin/brevandor", "#!/bin/sh\necho 1.3.0\n");
    ::chmod((prefix() / "bin/brevandor").c_str(), 0755);
  }

  fs::path prefix() const { return dir_ / "prefix"; }
  fs::path cache() const { return dir_ / "cache"; }
  std::string url(const std::string& path) const { return server_.origin() + path; }
  std::string manifest_url() const { return url("/releases/latest.json"); }

  // Builds a fresh value on each call, so a test can alter its own copy, for example
  // current_version or ca_file, without touching what other calls get.
  UpdateConfig config() const {
    UpdateConfig config;
    config.trusted_hosts = "127.0.0.1,localhost";
    // The trusted key is the public half of key_, with which the short publish() signs. A package
    // signed by another MinisignKey is therefore refused.
    config.public_key = key_.public_key_base64();
    config.current_version = "1.3.0";
    config.install_prefix = prefix();
    config.cache_dir = cache();
    // The server's certificate is checked against this CA file, so the client can complete a TLS
    // connection to the test server without any change to the system's certificate store.
    config.ca_file = server_.ca_file().string();
    config.allow_loopback = true;
    return config;
  }

  // Replaces an earlier response for the same path. Tests use this to call publish() first and
  // then swap only the package for a damaged one, leaving the signed manifest in place.
  void route(const std::string& path, HttpResponse response) {
    std::lock_guard lock(mu_);
    routes_[path] = std::move(response);
  }

  // The trusted comment of a release's signature (scripts/make-release.sh).
  static std::string signed_as(std::string version) {
    // Works on its own copy of the argument. "v1.4.0" and "1.4.0" both give "version:1.4.0
    // platform:linux-x86_64", because the signed comment carries the version without the leading
    // v.
    if (version.starts_with('v')) version.erase(0, 1);
    return "version:" + version + " platform:linux-x86_64";
  }

  // Publishes `version` with its package signed by `signer`, under the
  // trusted comment `comment` (by default, that of a release of `version`).
  void publish(const std::string& version, const std::string& bytes, const MinisignKey& signer,
               const std::string& package_url = "", std::optional<std::size_t> size = {},
               std::optional<std::string> comment = {}) {
    // An absent comment and an empty one differ here: without a value the comment is derived from
    // the version, while an empty string is signed as it stands. The test is on the optional, not
    // on the string, and the "no comment" case depends on that.
    const std::string signature = signer.sign(bytes, true, comment ? *comment : signed_as(version));
    // The manifest's version and the signature's comment are independent inputs, which lets a test
    // offer 0.7.5 with a signature made for 0.7.4. An empty package_url stands for this server's
    // own /pkg/<version>.zip, and the signature text is embedded in base64.
    json::Json manifest = {
        {"version", version},
        {"notes", "修复若干问题"},
        {"pub_date", "2025-05-01T08:30:00Z"},
        {"platforms",
         {{"linux-x86_64",
           {{"url", package_url.empty() ? url("/pkg/" + version + ".zip") : package_url},
            {"signature", MinisignKey::b64(signature)}}}}}};
    // The size field appears in the manifest only when a test asks for it, so the other tests also
    // cover manifests that announce no size.
    if (size) manifest["platforms"]["linux-x86_64"]["size"] = *size;
    // The manifest has one fixed address, so the latest publish() decides what is on offer, while
    // package routes of earlier versions stay registered.
    route("/releases/latest.json", HttpResponse{200, {}, manifest.dump()});
    route("/pkg/" + version + ".zip", HttpResponse{200, {}, bytes});
  }
  void publish(const std::string& version) { publish(version, package(version), key_); }

  MinisignKey key_;
  testing::TempDir dir_;
  app::HeadlessApp app_;
  // Guards routes_, which the test writes through route() and the server's handler reads.
  std::mutex mu_;
  std::map<std::string, HttpResponse> routes_;
  // Declared last on purpose: members are built in declaration order and destroyed in reverse, so
  // the server starts after the lock and the routes exist and is gone before they are.
  HttpsServer server_;
};

TEST_F(ReleaseWorld, CheckDescribesOnlyANewerSignedVersion) {
  publish("1.4.0");
  const auto found = check_signed_app_update(manifest_url(), config());
  // The result has two layers: the outer one says whether the check itself worked, the inner one
  // whether there is a newer version. Having nothing newer is a successful check with an empty
  // inner value, as the loop below expects.
  ASSERT_TRUE(found) << found.error();
  ASSERT_TRUE(*found);
  // Compared as text, so the order of the fields is fixed too. The date is reformatted on the way:
  // "2025-05-01T08:30:00Z" becomes "2025-05-01 8:30:00.0 +00:00:00", with no leading zero on the
  // hour.
  EXPECT_EQ(
      (*found)->to_json().dump(),
      R"({"currentVersion":"1.3.0","version":"1.4.0","date":"2025-05-01 8:30:00.0 +00:00:00","body":"修复若干问题"})");
  // The three are the installed version itself, a lower one, and a pre-release, which ranks below
  // its release in semantic versioning, so 1.3.0-rc.1 is older than 1.3.0.
  for (const char* older : {"1.3.0", "1.2.9", "1.3.0-rc.1"}) {
    publish(older);
    const auto none = check_signed_app_update(manifest_url(), config());
    ASSERT_TRUE(none) << none.error();
    EXPECT_FALSE(*none) << older;
  }
  // A newer version without an entry for this platform is reported as an error, not as "no
  // update".
  route("/releases/latest.json", HttpResponse{200, {}, R"({"version":"2.0.0","platforms":{}})"});
  EXPECT_EQ(check_signed_app_update(manifest_url(), config()).error().text(),
            "签名更新检查失败: the update manifest has no package for linux-x86_64");
}

TEST_F(ReleaseWorld, DownloadStoresTheVerifiedPackageAndReportsProgress) {
  // An older version in the cache, so that the test can see the download remove it once the new
  // one is stored.
  write(cache() / "app-updates/1.2.0/package.bin", "old");
  // Built separately from the package that publish() makes below. The comparisons hold because the
  // same entries give the same zip bytes.
  const std::string bytes = package("1.4.0");
  publish("1.4.0");
  const auto downloaded = download_signed_app_update(app_, manifest_url(), "1.4.0", config());
  ASSERT_TRUE(downloaded) << downloaded.error();
  const fs::path stored = cache() / "app-updates/1.4.0/package.bin";
  EXPECT_EQ(
      downloaded->to_json(),
      (json::Json{{"version", "1.4.0"}, {"filePath", stored.string()}, {"size", bytes.size()}}));
  EXPECT_EQ(read(stored), bytes);
  EXPECT_FALSE(fs::exists(cache() / "app-updates/1.2.0"));
  // The manifest announces no size here, yet the last progress event has to carry the full byte
  // count both as downloaded and as total.
  const auto events = app_.events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().name, "app-update-download-progress");
  EXPECT_EQ(events.back().payload,
            (json::Json{{"downloaded", bytes.size()}, {"total", bytes.size()}}));
  // Nothing is left beside the cache.
  EXPECT_EQ(std::distance(fs::directory_iterator(cache()), fs::directory_iterator()), 1);
}

TEST_F(ReleaseWorld, DownloadRemovesTemporaryFilesLeftByEndedDownloads) {
  auto clock = std::make_shared<testing::FakeClock>();
  testing::UseClock use(clock);
  // Read once from the clock installed above, so that the ages of the files below are exact and
  // the two around the limit lie one second apart.
  const auto now = clock->system_now();
  // Files last written `age` before now.
  const auto left = [&](const std::string& name, std::chrono::seconds age) {
    write(cache() / name, "partial");
    const auto at =
        std::chrono::duration_cast<std::chrono::nanoseconds>((now - age).time_since_epoch());
    // Splits a nanosecond count into whole seconds and the remainder, since a timespec needs its
    // nanoseconds below one thousand million: 1,500,000,000 ns becomes 1 s and 500,000,000 ns. The
    // first entry is the access time, the second the modification time.
    const timespec times[2] = {{at.count() / 1'000'000'000, at.count() % 1'000'000'000},
                               {at.count() / 1'000'000'000, at.count() % 1'000'000'000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (cache() / name).c_str(), times, 0), 0);
  };
  const std::chrono::seconds stale = kStaleDownloadAge;
  // The limit is inclusive: a file exactly kStaleDownloadAge old is removed, and the next one, a
  // second younger, stays because its download could still be running. notes.part is twice as old
  // but lacks the .app-update- prefix, so it is none of the updater's business.
  left(".app-update-ended.part", stale);
  left(".app-update-running.part", stale - std::chrono::seconds(1));
  left("notes.part", stale * 2);
  publish("1.4.0");
  ASSERT_TRUE(download_signed_app_update(app_, manifest_url(), "1.4.0", config()));
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(cache())) names.insert(entry.path().filename());
  EXPECT_EQ(names,
            (std::set<std::string>{".app-update-running.part", "app-updates", "notes.part"}));
}

// A change of the cache that fails anywhere in a download fails it and
// leaves the cache as it was: the version held before still whole, no new
// version half there and no temporary file beside the cache. Only removing
// the other versions once the new one is in may fail without failing it.
TEST_F(ReleaseWorld, AFailedCacheChangeLeavesTheCacheAsItWas) {
  const std::string bytes = package("1.4.0");
  publish("1.4.0");
  const fs::path stored = cache() / "app-updates/1.4.0/package.bin";
  const fs::path held = cache() / "app-updates/1.2.0/package.bin";
  // Round n makes the nth file-system change of the download fail. The rounds end at the first n
  // beyond the number of changes a download makes, so each step gets its turn without the test
  // knowing how many there are.
  for (std::size_t n = 1;; ++n) {
    SCOPED_TRACE("failing change " + std::to_string(n));
    // Resets the cache so that a round sees nothing an earlier one stored. This setup goes through
    // std::filesystem directly and does not count towards the failing change.
    fs::remove_all(cache());
    write(held, "old");
    fs_seam::FailingFs failing(fs_seam::real_fs());
    failing.fail_at(n);
    const auto downloaded =
        download_signed_app_update(app_, manifest_url(), "1.4.0", config(), failing);
    std::set<std::string> beside;
    for (const auto& entry : fs::directory_iterator(cache()))
      beside.insert(entry.path().filename());
    // Holds in each round, whether the download succeeded or not: a temporary file left behind
    // would show up here as a second name.
    EXPECT_EQ(beside, std::set<std::string>{"app-updates"});
    // The chosen change was never reached, so this run was undisturbed: the new version must be
    // stored, the old one pruned, and the loop is done.
    if (!failing.injected()) {
      ASSERT_TRUE(downloaded) << downloaded.error();
      EXPECT_EQ(read(stored), bytes);
      EXPECT_FALSE(fs::exists(held));
      break;
    }
    // The failure happened but the download still succeeded, so it hit the removal of the old
    // version. Whether that version is still there is left open, and only the new package is
    // checked.
    if (downloaded) {
      EXPECT_EQ(read(stored), bytes);
    } else {
      // A failed download leaves no file under the new version and the old one with its content
      // intact. The error must end in the injected text, which shows that it was this failure and
      // no other.
      EXPECT_FALSE(fs::exists(stored));
      EXPECT_EQ(read(held), "old");
      EXPECT_TRUE(downloaded.error().text().ends_with("injected failure")) << downloaded.error();
    }
  }
}

// A test build's ipc-call takes the test configuration file that the
// environment names, and drives a whole update with it.
TEST_F(ReleaseWorld, IpcCallOfATestBuildUsesTheTestConfiguration) {
#ifndef TARNIX_UPDATER_TEST_SOURCE
  // GTEST_SKIP returns from the test, so in a build without the test source nothing below runs.
  GTEST_SKIP() << "the build has no updater test source";
#endif
  // Mirrors config() as JSON but names no current version. The program therefore compares against
  // its own built-in version, which the expected answer below takes from version::app_version().
  const fs::path settings = dir_ / "updater.json";
  write(settings, json::Json{{"trustedHosts", "127.0.0.1"},
                             {"publicKey", key_.public_key_base64()},
                             {"caFile", server_.ca_file().string()},
                             {"allowLoopback", true},
                             {"installPrefix", prefix().string()},
                             {"cacheDir", cache().string()}}
                      .dump());
  fs::create_directories(dir_ / "home");
  // The rest of the environment stays (the sanitizers' settings among it).
  const auto ipc_call = [&](const std::string& name, const json::Json& args) {
    // Under the XDG rules a set XDG variable takes precedence over HOME, so both have to be dealt
    // with to keep the child out of the user's own directories. Each argument is quoted because
    // the JSON passes through a shell. Standard error goes to the same file, so an unexpected
    // message would break the exact comparisons below.
    const std::string cmd =
        "env -u XDG_DATA_HOME -u XDG_CACHE_HOME -u XDG_CONFIG_HOME -u XDG_STATE_HOME HOME=" +
        testing::quote((dir_ / "home").string()) +
        " TARNIX_UPDATER_TEST_CONFIG=" + testing::quote(settings.string()) + " " +
        testing::quote(tarnix::testing::test_build_dir() + "/ipc-call") + " " + name + " " +
        testing::quote(args.dump()) + " >" + testing::quote((dir_ / "out").string()) + " 2>&1";
    const int status = std::system(cmd.c_str());
    return std::pair{status, testing::slurp(dir_ / "out")};
  };
  // Far above the version of the build, so that it counts as an update whatever that version is.
  publish("99.0.0");
  const json::Json endpoint = {{"endpoint", manifest_url()}};
  EXPECT_EQ(ipc_call("check_signed_app_update", endpoint),
            std::pair(0, json::Json{{"currentVersion", version::app_version()},
                                    {"version", "99.0.0"},
                                    {"date", "2025-05-01 8:30:00.0 +00:00:00"},
                                    {"body", "修复若干问题"}}
                                 .dump() +
                             "\n"));
  json::Json expected = endpoint;
  expected["expectedVersion"] = "99.0.0";
  EXPECT_EQ(ipc_call("download_signed_app_update", expected).first, 0);
  // Each call is a process of its own, so the installer finds the package only through the cache
  // directory that the download filled.
  EXPECT_EQ(ipc_call("install_signed_app_update", expected), std::pair(0, std::string("null\n")));
  EXPECT_EQ(read(prefix() / "bin/brevandor"), "#!/bin/sh\necho 99.0.0\n");
}

TEST_F(ReleaseWorld, RefusedUpdatesChangeNothing) {
  // A second key whose public half is not the one in config(), so its signatures are well formed
  // but not trusted.
  const MinisignKey stranger;
  const std::string bytes = package("1.4.0");
  // `serve` sets the routes, `expected` is the version the caller asks for, and `error` is the
  // beginning of the message, since some messages go on with details.
  struct Case {
    const char* name;
    std::function<void()> serve;
    std::string expected;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"signed with another key", [&] { publish("1.4.0", bytes, stranger); }, "1.4.0",
       "签名更新下载失败: the signature was made with a different key than the trusted public key"},
      {"a downgrade", [&] { publish("1.2.0"); }, "1.2.0", "当前没有可安装的新版本"},
      {"another version than expected", [&] { publish("1.4.1"); }, "1.4.0",
       "签名更新版本与预期不一致: 预期 1.4.0，实际 1.4.1"},
      {"a version with a slash", [&] { publish("1.4.0"); }, "1.4/0", "更新版本号包含非法字符"},
      {"a parent directory", [&] { publish("1.4.0"); }, "..", "更新版本号包含非法字符"},
      {"an http package address",
       [&] { publish("1.4.0", bytes, key_, "http://127.0.0.1:1/pkg.zip"); }, "1.4.0",
       "签名更新下载失败: the package address must be https: http://127.0.0.1:1/pkg.zip"},
      {"a package longer than the manifest announces",
       [&] { publish("1.4.0", bytes, key_, "", bytes.size() - 1); }, "1.4.0",
       "签名更新下载失败: the package is larger than announced"},
      {"a truncated package",
       [&] {
         // publish() comes first to put the signed manifest in place; the route below then
         // replaces the package alone.
         publish("1.4.0");
         HttpResponse cut{200, {}, bytes};
         cut.cut_after = bytes.size() / 2;
         route("/pkg/1.4.0.zip", cut);
       },
       "1.4.0", "签名更新下载失败: the package download broke off"},
      {"a package cut short without a length",
       [&] {
         publish("1.4.0");
         // Half the bytes and no announced length: the client cannot tell from the transfer that
         // something is missing, so the refusal has to come from the signature check. The case
         // before it is recognised as a broken transfer instead.
         HttpResponse cut{200, {}, bytes.substr(0, bytes.size() / 2)};
         cut.no_length = true;
         route("/pkg/1.4.0.zip", cut);
       },
       "1.4.0", "签名更新下载失败: signature verification failed"},
  };
  for (const auto& c : cases) {
    c.serve();
    // Taken after serve() and over the whole temporary directory, so it covers both the cache and
    // the prefix.
    const auto before = testing::tree_snapshot(dir_.path());
    const auto requests = server_.requests().size();
    const auto result = download_signed_app_update(app_, manifest_url(), c.expected, config());
    ASSERT_FALSE(result) << c.name;
    // A version that cannot name a directory is refused before any request.
    if (c.error == "更新版本号包含非法字符") {
      EXPECT_EQ(server_.requests().size(), requests) << c.name;
    }
    EXPECT_TRUE(result.error().text().starts_with(c.error)) << c.name << ": " << result.error();
    EXPECT_EQ(testing::tree_snapshot(dir_.path()), before) << c.name;
  }
}

TEST_F(ReleaseWorld, InstallReplacesTheApplicationAndRestarts) {
  publish("1.4.0");
  ASSERT_TRUE(download_signed_app_update(app_, manifest_url(), "1.4.0", config()));
  // A second name for the running executable: replacing it by rename leaves
  // the old file's bytes alone.
  fs::create_hard_link(prefix() / "bin/brevandor", dir_ / "running");
  const auto installed = install_signed_app_update(app_, manifest_url(), "1.4.0", config());
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(read(prefix() / "bin/brevandor"), "#!/bin/sh\necho 1.4.0\n");
  // The installed program must be executable by its owner, or the restart requested below could
  // not start it.
  EXPECT_EQ(fs::status(prefix() / "bin/brevandor").permissions() & fs::perms::owner_exec,
            fs::perms::owner_exec);
  EXPECT_EQ(read(prefix() / "share/applications/com.tarnix.desktop.desktop"), "[Desktop Entry]\n");
  EXPECT_EQ(read(dir_ / "running"), "#!/bin/sh\necho 1.3.0\n");
  EXPECT_EQ(app_.restart_requests(), 1u);
  // Installing leaves the package in the cache; removing it is a separate operation.
  EXPECT_TRUE(fs::exists(cache() / "app-updates/1.4.0/package.bin"));
}

TEST_F(ReleaseWorld, InstallRefusesWhatIsNotTheVerifiedPackage) {
  publish("1.4.0");
  const auto installed_before = testing::tree_snapshot(prefix());
  // Folds both outcomes into one string, so each expectation below is a single comparison.
  const auto install = [&] {
    const auto result = install_signed_app_update(app_, manifest_url(), "1.4.0", config());
    return result ? std::string("installed")
                  : std::string(tarnix::testing::failure(result.error()));
  };
  // Never downloaded: refused before the manifest is fetched.
  EXPECT_EQ(install(), "updateNotDownloaded");
  // The absence of requests proves the order: the cache is looked at before the network is used.
  EXPECT_TRUE(server_.requests().empty());
  ASSERT_TRUE(download_signed_app_update(app_, manifest_url(), "1.4.0", config()));
  const fs::path cached = cache() / "app-updates/1.4.0/package.bin";
  // Another well-formed package in its place, as if altered after download.
  write(cached, package("9.9.9"));
  // The planted file is a valid zip, so only checking the signature against the cached bytes can
  // expose it. Trusting the earlier download's check would install 9.9.9.
  EXPECT_EQ(install(),
            "签名更新安装失败: signature verification failed: the data does not match its "
            "signature");
  // An empty file counts as not downloaded rather than as a package with a bad signature.
  write(cached, "");
  EXPECT_EQ(install(), "updateNotDownloaded");
  EXPECT_EQ(testing::tree_snapshot(prefix()), installed_before);
  EXPECT_EQ(app_.restart_requests(), 0u);
}

TEST_F(ReleaseWorld, InstallIntoAPrefixTheUserCannotWriteFails) {
  publish("1.4.0");
  ASSERT_TRUE(download_signed_app_update(app_, manifest_url(), "1.4.0", config()));
  // The unprivileged user reaches the cache and the CA, but not the prefix.
  UpdateConfig config = this->config();
  // Copied into the test's directory, whose permissions are opened below, so that the other user
  // can read it wherever the server keeps its own.
  fs::copy_file(config.ca_file, dir_ / "ca.pem");
  config.ca_file = (dir_ / "ca.pem").string();
  // Walks the tree below the directory but not the directory itself, which is why that one gets
  // its own call afterwards. The prefix is left out here and then opened for reading and traversal
  // without write permission, so the install fails on writing and not on finding the path.
  for (const auto& entry : fs::recursive_directory_iterator(dir_.path()))
    if (!entry.path().string().starts_with(prefix().string()))
      fs::permissions(entry.path(), fs::perms::others_read | fs::perms::others_exec,
                      fs::perm_options::add);
  fs::permissions(dir_.path(), fs::perms::others_exec, fs::perm_options::add);
  fs::permissions(prefix(), fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
  fs::permissions(prefix() / "bin", fs::perms::others_read | fs::perms::others_exec,
                  fs::perm_options::add);
  const auto before = testing::tree_snapshot(prefix());
  const auto answer = testing::run_unprivileged([&] {
    app::HeadlessApp app;
    const auto result = install_signed_app_update(app, manifest_url(), "1.4.0", config);
    return result ? std::string("installed") : std::string(result.error().text());
  });
  ASSERT_TRUE(answer);
  // The installation stages the new files inside the prefix first.
  EXPECT_EQ(*answer, "签名更新安装失败: cannot write " + prefix().string() +
                         ": Permission denied (os error 13)");
  EXPECT_EQ(testing::tree_snapshot(prefix()), before);
}

// The manifest is not signed: the package's signature must name the version
// the manifest offers and this platform, or an older signed release could be
// replayed as any newer version.
TEST_F(ReleaseWorld, APackageInstallsOnlyAsTheVersionAndPlatformItsSignatureNames) {
  // The same bytes serve in each case. Only the offered version and the signed comment vary, so a
  // refusal can come from nothing but those two.
  const std::string bytes = package("0.7.4");
  const std::string release = "version:0.7.4 platform:linux-x86_64";
  const std::string unnamed = "更新包的签名没有注明它所属的版本和平台，拒绝安装";
  const auto replayed = [](const std::string& offered) {
    return "更新包的签名属于版本 0.7.4，而更新清单提供的是 " + offered + "，拒绝安装";
  };
  struct Case {
    const char* name;
    std::string offered;  // the manifest's version
    std::string comment;  // the signature's trusted comment
    std::string refusal;  // empty: installs
  };
  // Two cases install, the rest are refused. Of the refusals, some name a well-formed but
  // different version or platform and get a message that says which; the others are near misses of
  // the exact form "version:X platform:Y" and count as naming nothing.
  const std::vector<Case> cases = {
      {"the version and platform it names", "0.7.4", release, ""},
      {"the same version with a leading v", "v0.7.4", release, ""},
      {"replayed as 0.7.5", "0.7.5", release, replayed("0.7.5")},
      {"replayed as 1.0.0-rc1", "1.0.0-rc1", release, replayed("1.0.0-rc1")},
      {"replayed as 18446744073709551615.0.0", "18446744073709551615.0.0", release,
       replayed("18446744073709551615.0.0")},
      {"another platform", "0.7.4", "version:0.7.4 platform:linux-aarch64",
       "更新包的签名属于平台 linux-aarch64，而本机是 linux-x86_64，拒绝安装"},
      {"no comment", "0.7.4", "", unnamed},
      {"minisign's default comment", "0.7.4", "timestamp:1700000000\tfile:package.zip\thashed",
       unnamed},
      {"an older release script's comment", "0.7.4", "brevandor 0.7.4 linux-x86_64", unnamed},
      {"the version alone", "0.7.4", "version:0.7.4", unnamed},
      {"no version", "0.7.4", "version: platform:linux-x86_64", unnamed},
      {"no platform", "0.7.4", "version:0.7.4 platform:", unnamed},
      {"two spaces", "0.7.4", "version:0.7.4  platform:linux-x86_64", unnamed},
      {"the fields swapped", "0.7.4", "platform:linux-x86_64 version:0.7.4", unnamed},
      {"text after the platform", "0.7.4", release + " hashed", unnamed},
      {"a tab in place of the space", "0.7.4", "version:0.7.4\tplatform:linux-x86_64", unnamed},
      {"an upper-case key", "0.7.4", "Version:0.7.4 platform:linux-x86_64", unnamed},
  };
  // The local variable hides the method of the same name, hence `this->`. Setting the current
  // version to 0.7.3 makes 0.7.4 an update, so the cases reach the signature's comment instead of
  // stopping at "no newer version".
  UpdateConfig config = this->config();
  config.current_version = "0.7.3";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Prefix and cache start afresh in each case, so a package installed or cached by an earlier
    // one cannot influence the next.
    fs::remove_all(prefix());
    fs::remove_all(cache() / "app-updates");
    write(prefix() / "bin/brevandor", "#!/bin/sh\necho 0.7.3\n");
    // The caller names the version without a leading v, also when the manifest offers "v0.7.4",
    // and the cache directory is named the same way.
    const std::string expected = c.offered.starts_with('v') ? c.offered.substr(1) : c.offered;
    publish(c.offered, bytes, key_, "", {}, c.comment);
    const auto before = testing::tree_snapshot(dir_.path());
    const auto downloaded = download_signed_app_update(app_, manifest_url(), expected, config);
    if (c.refusal.empty()) {
      ASSERT_TRUE(downloaded) << downloaded.error();
      const auto installed = install_signed_app_update(app_, manifest_url(), expected, config);
      ASSERT_TRUE(installed) << installed.error();
      EXPECT_EQ(read(prefix() / "bin/brevandor"), "#!/bin/sh\necho 0.7.4\n");
      continue;
    }
    ASSERT_FALSE(downloaded);
    EXPECT_EQ(downloaded.error().text(), "签名更新下载失败: " + c.refusal);
    EXPECT_EQ(testing::tree_snapshot(dir_.path()), before);
    // A package already in the cache under the offered version is refused
    // the same way when installed.
    write(cache() / "app-updates" / expected / "package.bin", bytes);
    const auto prefix_before = testing::tree_snapshot(prefix());
    const auto installed = install_signed_app_update(app_, manifest_url(), expected, config);
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error().text(), "签名更新安装失败: " + c.refusal);
    EXPECT_EQ(testing::tree_snapshot(prefix()), prefix_before);
  }
  // One restart for each of the two cases with an empty refusal. app_ lives through the whole
  // loop, so a restart after a refused install would raise the count.
  EXPECT_EQ(app_.restart_requests(), 2u);
}

TEST_F(ReleaseWorld, ClearRemovesTheCacheAndAcceptsAMissingOne) {
  // The cache directory exists at this point but app-updates does not, and clearing must still
  // succeed.
  EXPECT_TRUE(clear_app_update_cache(config()));
  write(cache() / "app-updates/1.4.0/package.bin", "x");
  EXPECT_TRUE(clear_app_update_cache(config()));
  EXPECT_FALSE(fs::exists(cache() / "app-updates"));
}

TEST_F(ReleaseWorld, PruneRemovesOnlyOtherVersionDirectories) {
  const fs::path updates = cache() / "app-updates";
  // 1.2.2 and 0.9.0-rc.1 are directories with version names and must go, 1.2.3 is the one to keep,
  // and "with space" is no version name, so it stays.
  for (const char* name : {"1.2.2", "1.2.3", "0.9.0-rc.1", "with space"})
    fs::create_directories(updates / name);
  write(updates / "1.2.1", "a file");
  // A link named like a version that leads to the version being kept. Following it while pruning
  // would delete the content of 1.2.3, so it has to be left alone, as is the plain file 1.2.1.
  fs::create_directory_symlink(updates / "1.2.3", updates / "1.1.0");
  prune_other_versions(updates / "1.2.3");
  std::set<std::string> left;
  for (const auto& entry : fs::directory_iterator(updates)) left.insert(entry.path().filename());
  EXPECT_EQ(left, (std::set<std::string>{"1.1.0", "1.2.1", "1.2.3", "with space"}));
}

TEST_F(ReleaseWorld, ReleaseLookupAnswersTheDocumentOrThePartsText) {
  // Padding inside a pair of brackets: the document is valid JSON, an empty array, and
  // kMaxReleaseBytes + 12 bytes long, so its size is the only reason to refuse it.
  const std::string big(kMaxReleaseBytes + 10, ' ');
  route("/r/ok/release.json", HttpResponse{200, {}, R"({"tag_name":"v1.4.0","assets":[],"b":1})"});
  // The body holds a lone 0xff byte, which is not valid UTF-8. The answer must carry the
  // replacement character U+FFFD in its place, the bytes ef bf bd, instead of failing.
  route("/r/bad-utf8/release.json", HttpResponse{200, {}, "{\"body\":\"a\xff\"}"});
  route("/r/number/release.json", HttpResponse{200, {}, "42"});
  route("/r/html/release.json", HttpResponse{200, {}, "<html></html>"});
  route("/r/big/release.json", HttpResponse{200, {}, "[" + big + "]"});
  route("/r/forbidden/release.json", HttpResponse{403, {}, ""});
  // The redirect leads to a document that would be accepted, so getting status 302 back shows that
  // the lookup does not follow redirects.
  route("/r/moved/release.json", HttpResponse{302, {{"Location", "/r/ok/release.json"}}, ""});
  const auto fetch = [&](const std::string& path) {
    const auto result = fetch_app_release(url(path), config());
    return result ? result->dump() : std::string(tarnix::testing::failure(result.error()));
  };
  // The keys come back sorted, not in the order the server sent them.
  EXPECT_EQ(fetch("/r/ok/release.json"), R"({"assets":[],"b":1,"tag_name":"v1.4.0"})");
  EXPECT_EQ(fetch("/r/bad-utf8/release.json"), "{\"body\":\"a\xef\xbf\xbd\"}");
  EXPECT_EQ(fetch("/r/number/release.json"), "42");
  EXPECT_EQ(fetch("/r/html/release.json"), "updateSourceInvalid");
  EXPECT_EQ(fetch("/r/big/release.json"),
            "updateSourceUnreadable{reason=the response is larger than 1 MiB}");
  EXPECT_EQ(fetch("/r/forbidden/release.json"), "updateSourceStatus{status=403}");
  EXPECT_EQ(fetch("/r/moved/release.json"), "updateSourceStatus{status=302}");
  EXPECT_EQ(fetch("/r/missing/release.json"), "updateSourceNoRelease");
  // The host is trusted and the route could be anything: the address is refused because its path
  // does not end in release.json.
  EXPECT_EQ(fetch("/releases/latest.json"), "更新信息必须是受信任更新源的 HTTPS release.json");
  EXPECT_EQ(fetch_app_release(url("/r/html/release.json"), config()).error().code(),
            ErrorCode::UpdateSourceInvalid);
  EXPECT_EQ(fetch_app_release(url("/r/missing/release.json"), config()).error().code(),
            ErrorCode::UpdateSourceNoRelease);
  EXPECT_EQ(fetch_app_release("::", config()).error().text(), "更新源检查地址无效");
  // Goes over the requests of all lookups above. at() throws if the header is absent, so a request
  // without it fails the test as well.
  for (const auto& request : server_.requests())
    EXPECT_EQ(request.headers.at("accept"), "application/json");
}

}  // namespace update_flow_test
}  // namespace
}  // namespace tarnix::library::update
