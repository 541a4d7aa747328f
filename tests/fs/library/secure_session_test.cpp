// The refresh-token file on a temporary home: contents, permissions,
// validation, and readers running beside a writer.
#include "library/secure_session.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/failing_fs.h"
#include "support/fake_clock.h"
#include "support/killing_fs.h"
#include "support/temp_dir.h"

namespace tarnix::library::secure_session {
namespace {

namespace fs = std::filesystem;

// The loaded token; an error comes back as a text no test stores.
std::optional<std::string> loaded() {
  // Two layers come back: the outer result fails on an unreadable or invalid file, the inner
  // optional is empty when no file exists. Keeping them apart lets a test tell "signed out" from
  // "broken".
  auto token = load_refresh_token();
  if (!token) return "error: " + token.error().text();
  return *token;
}

// "ok", or the error text of storing `token`.
std::string stored(const std::string& token) {
  auto result = store_refresh_token(token);
  return result ? "ok" : std::string(result.error().text());
}

// Gives each test a home of its own, so that storing, loading and deleting work on a data
// directory no other test has touched.
class RefreshToken : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("HOME", home_.path().c_str(), 1);
    // With one of these set, the data directory could resolve outside the temporary home. They are
    // cleared so that HOME alone decides.
    for (const char* var : {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME"})
      ::unsetenv(var);
  }
  // The mask belongs to the whole process, and some tests change it, so it has to be put back for
  // the tests that follow.
  void TearDown() override { ::umask(saved_umask_); }

  // Spelled out here instead of being asked from the library, so a change of the stored location
  // makes these tests fail.
  fs::path data_dir() const { return home_.path() / ".local/share/com.tarnix.desktop"; }
  fs::path token_file() const { return data_dir() / "refresh-token"; }
  // Masking with 07777 keeps setuid, setgid and sticky beside the permission bits, so a comparison
  // with 0600 also fails on a stray special bit. If stat fails, the zeroed struct gives 0 and the
  // expectation records the path.
  static unsigned mode_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
  }
  // The iterator throws when the directory is missing and promises no order, so callers first
  // store something and compare against one name at most.
  std::vector<std::string> names_in_data_dir() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(data_dir())) names.push_back(e.path().filename());
    return names;
  }

  testing::TempDir home_;
  // umask sets the new mask and returns the one before it, so this initialiser both fixes 022 for
  // the test and remembers what TearDown restores.
  mode_t saved_umask_ = ::umask(022);
};

TEST_F(RefreshToken, StoreLoadDeleteRoundTrip) {
  // A home without a token file is an empty answer, not an error.
  EXPECT_EQ(loaded(), std::optional<std::string>());
  ASSERT_TRUE(store_refresh_token("first token").has_value());
  // Replaces the first token. The no-break space is two bytes of UTF-8 and no control character,
  // so it is allowed, unlike U+0085 further down.
  ASSERT_TRUE(store_refresh_token("rt-\u00a0second").has_value());
  EXPECT_EQ(loaded(), std::optional<std::string>("rt-\u00a0second"));
  EXPECT_EQ(names_in_data_dir(), std::vector<std::string>{"refresh-token"});
  ASSERT_TRUE(delete_refresh_token().has_value());
  // The second delete finds nothing to remove and still succeeds, so signing out twice is
  // harmless.
  ASSERT_TRUE(delete_refresh_token().has_value());
  EXPECT_EQ(loaded(), std::optional<std::string>());
}

// A change that fails anywhere in a store keeps the token held before, whole
// and private, with no other file beside it.
TEST_F(RefreshToken, AFailedChangeKeepsTheTokenHeldBeforeAndNoTemporaryFile) {
  ASSERT_EQ(stored("old token"), "ok");
  // Fails the first change, then the second, and so on. The loop needs no count of the changes a
  // store makes: it ends at the first n that the store finishes without reaching.
  for (std::size_t n = 1;; ++n) {
    SCOPED_TRACE("failing change " + std::to_string(n));
    fs_seam::FailingFs failing(fs_seam::real_fs());
    failing.fail_at(n);
    // Called directly because it takes the file system as an argument, which is how the failure
    // gets in.
    const auto written = write_token_atomically(token_file(), "new token", failing);
    EXPECT_EQ(names_in_data_dir(), std::vector<std::string>{"refresh-token"});
    EXPECT_EQ(mode_of(token_file()), 0600u);
    // Nothing was injected, so n is past the last change and this run was an ordinary successful
    // store.
    if (!failing.injected()) {
      ASSERT_TRUE(written) << written.error();
      EXPECT_EQ(loaded(), std::optional<std::string>("new token"));
      break;
    }
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().text(), "injected failure");
    // The old token also has to survive for the next round, which starts from it without storing
    // it again.
    EXPECT_EQ(loaded(), std::optional<std::string>("old token"));
  }
}

// A store cut short at any change leaves the old token or the new one, and
// the token in a temporary file it left behind is gone by a later start
// (and by a sign-out then): no token outlives a sign-out in a stray file.
TEST_F(RefreshToken, AStoreCutShortLeavesNoTokenBehindAfterALaterStart) {
  for (std::size_t n = 1;; ++n) {
    SCOPED_TRACE("cut at change " + std::to_string(n));
    // The round before ended with a delete, and a cut may leave extra files, so each round starts
    // from a new directory holding the old token.
    fs::remove_all(data_dir());
    ASSERT_EQ(stored("old token"), "ok");
    // Throws at the nth change instead of returning an error, so the store gets no chance to
    // handle the failure as it does in the test above.
    testing::KillingFs killing(n);
    bool cut = false;
    try {
      ASSERT_TRUE(write_token_atomically(token_file(), "new token", killing));
    } catch (const testing::Killed&) {
      cut = true;
    }
    // The store ran to its end, so n is past its last change and every cut has been tried.
    if (!cut) break;
    // A later start: the fake clock runs an hour ahead of the files' times.
    testing::UseClock later(std::make_shared<testing::FakeClock>());
    // This load does the sweeping: the listing two lines below must already be free of the
    // temporary file, before any delete has run.
    const auto token = loaded();
    // Both tokens are right because the cut may fall before or after the new file takes the name.
    // An empty answer or an error text matches neither.
    EXPECT_TRUE(token == "old token" || token == "new token") << token.value_or("(none)");
    EXPECT_EQ(names_in_data_dir(), std::vector<std::string>{"refresh-token"});
    ASSERT_TRUE(delete_refresh_token().has_value());
    EXPECT_TRUE(names_in_data_dir().empty());
  }
}

// A temporary file of a store running now is left alone.
TEST_F(RefreshToken, AFreshTemporaryFileIsLeftToItsStore) {
  ASSERT_EQ(stored("tok"), "ok");
  // The name has the form of a store's temporary file and the time is now. Age is what separates
  // it from the leftovers swept in the test above.
  const fs::path running = data_dir() / ".refresh-token.tmp-running";
  std::ofstream(running) << "being written";
  EXPECT_EQ(loaded(), std::optional<std::string>("tok"));
  ASSERT_TRUE(delete_refresh_token().has_value());
  EXPECT_EQ(names_in_data_dir(), std::vector<std::string>{".refresh-token.tmp-running"});
}

TEST_F(RefreshToken, PrivateFileInPrivateDirectoryWhateverTheMask) {
  // Mask 0277 is the hard one: 0600 & ~0277 is 0400 and 0700 & ~0277 is 0500, a directory its
  // owner could not create files in. The modes therefore cannot be left to the creating calls
  // alone.
  for (mode_t mask : {0000, 0022, 0277}) {
    // Without this, later rounds would find the directory already made and would not test its
    // creation under their mask.
    fs::remove_all(data_dir());
    ::umask(mask);
    ASSERT_TRUE(store_refresh_token("tok").has_value()) << mask;
    EXPECT_EQ(mode_of(token_file()), 0600u) << mask;
    EXPECT_EQ(mode_of(data_dir()), 0700u) << mask;
  }
  // A data directory that others could enter is closed to them.
  ::umask(022);
  fs::permissions(data_dir(), fs::perms(0755));
  ASSERT_TRUE(store_refresh_token("tok").has_value());
  EXPECT_EQ(mode_of(data_dir()), 0700u);
}

TEST_F(RefreshToken, AFileOthersCanReadIsMadePrivateWithOneWarning) {
  // The file starts at 0600 and is then opened to everyone. The first load has to close it and
  // warn, and the second finds it private and stays silent.
  ASSERT_TRUE(store_refresh_token("tok").has_value());
  fs::permissions(token_file(), fs::perms(0644));
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(loaded(), std::optional<std::string>("tok"));
  EXPECT_EQ(loaded(), std::optional<std::string>("tok"));
  const std::string console = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(mode_of(token_file()), 0600u);
  // One warning, naming the file.
  const std::string named = token_file().string() + " was open to other users";
  const auto first = console.find(named);
  ASSERT_NE(first, std::string::npos) << console;
  // Searching on from just behind the first match proves that the warning was not printed twice.
  EXPECT_EQ(console.find(named, first + 1), std::string::npos) << console;
}

TEST_F(RefreshToken, InvalidTokensTouchNoFile) {
  std::string wide;  // 1366 three-byte characters: 4098 bytes
  for (int i = 0; i < 1366; ++i) wide += "\u4e2d";
  // The limit counts bytes, not characters: 4097 letters are one byte too many, and so are 1366
  // wide characters. U+0085 is a control character made of two bytes, so a check of single ASCII
  // bytes would miss it.
  const std::string cases[] = {"",  std::string(4097, 'a'), "a\nb", "a\tb", "a\u0085b", "a\x7f",
                               wide};
  for (const auto& token : cases) {
    EXPECT_EQ(stored(token), "refresh token 格式无效") << token.size();
    // Not even the directory appears, so validation has to come before any change on disk.
    EXPECT_FALSE(fs::exists(data_dir())) << token.size();
  }
  // The limit is inclusive: 4096 bytes pass where 4097 failed.
  ASSERT_TRUE(store_refresh_token(std::string(4096, 'z')).has_value());
  EXPECT_EQ(loaded(), std::optional<std::string>(std::string(4096, 'z')));
}

TEST_F(RefreshToken, LoadRefusesAFileThatBreaksTheRule) {
  fs::create_directories(data_dir());
  // The trailing newline is not trimmed on load. It makes the whole content invalid.
  std::ofstream(token_file()) << "tok\n";
  EXPECT_EQ(loaded(), "error: refresh token 格式无效");
  EXPECT_TRUE(fs::exists(token_file()));
  // The byte 0xff cannot occur in UTF-8, and this is answered as a failed read, not as a badly
  // formed token.
  std::ofstream(token_file(), std::ios::trunc) << "t\xffk";
  EXPECT_TRUE(loaded().value_or("").starts_with("error: 本地会话凭据读取失败: "));
}

TEST_F(RefreshToken, ReadersBesideAWriterSeeWholeTokens) {
  // Two tokens of full length, each of a single letter, so a cut or mixed read equals neither.
  const std::string a(4096, 'a');
  const std::string b(4096, 'b');
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 0; i < 100; ++i) {
      if (!store_refresh_token(i % 2 == 0 ? a : b)) {
        // ADD_FAILURE and break, not ASSERT, which would return from the lambda before done is set
        // and leave the readers looping forever.
        ADD_FAILURE() << "store " << i << " failed";
        break;
      }
    }
    done = true;
  });
  std::vector<std::thread> readers;
  std::atomic<int> bad{0};
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&] {
      while (!done) {
        auto token = load_refresh_token();
        // An empty answer is not counted as bad, because a reader may run before the first store.
        // An error, or any text but the two tokens, is.
        if (!token || (*token && **token != a && **token != b)) ++bad;
      }
    });
  }
  writer.join();
  for (auto& t : readers) t.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(names_in_data_dir(), std::vector<std::string>{"refresh-token"});
}

// Deleting "only if it still holds the token that failed": one window's
// rejected refresh must not remove the token another window just stored.
TEST_F(RefreshToken, ConditionalDeleteRemovesOnlyTheTokenItWasGiven) {
  // Three outcomes: an error, a match that was deleted, or success with nothing removed.
  auto deleted_if = [](const std::string& token) {
    auto result = delete_refresh_token_if(token);
    return result ? (*result ? "deleted" : "kept") : "error: " + result.error().text();
  };
  EXPECT_EQ(deleted_if("old"), "kept");  // no file
  ASSERT_EQ(stored("new"), "ok");
  EXPECT_EQ(deleted_if("old"), "kept");
  // A prefix of the stored token is no match; the whole token has to be equal.
  EXPECT_EQ(deleted_if("ne"), "kept");
  EXPECT_EQ(loaded(), std::optional<std::string>("new"));
  EXPECT_EQ(deleted_if("new"), "deleted");
  EXPECT_EQ(loaded(), std::optional<std::string>());
  // A link planted at the name is refused, and stays.
  fs::create_symlink("/etc/hostname", token_file());
  EXPECT_TRUE(deleted_if("x").starts_with("error: 本地会话凭据删除失败: "));
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(token_file())));
}

TEST_F(RefreshToken, ConditionalDeleteBesideAStoreNeverLosesTheNewToken) {
  // If the store goes first, the remover sees the fresh token and keeps it; if the remover goes
  // first, the store writes afterwards. The order that must not happen is compare, store, delete,
  // and many rounds give it a chance to show.
  for (int round = 0; round < 200; ++round) {
    ASSERT_EQ(stored("stale-" + std::to_string(round)), "ok");
    std::thread writer([&] { EXPECT_EQ(stored("fresh-" + std::to_string(round)), "ok"); });
    // Checks just that the call did not fail. Whether it deleted or kept depends on which thread
    // came first.
    std::thread remover(
        [&] { EXPECT_TRUE(delete_refresh_token_if("stale-" + std::to_string(round))); });
    writer.join();
    remover.join();
    ASSERT_EQ(loaded(), std::optional<std::string>("fresh-" + std::to_string(round))) << round;
  }
}

TEST_F(RefreshToken, QueuedRevokesArePrivateKeptInOrderAndForgottenOneByOne) {
  auto queued = [] {
    auto tokens = load_queued_revokes();
    EXPECT_TRUE(tokens) << (tokens ? "" : tokens.error().text());
    // A failed load becomes a list that no expectation here matches, so it cannot pass for an
    // empty queue.
    return tokens ? *tokens : std::vector<std::string>{"error"};
  };
  EXPECT_EQ(queued(), std::vector<std::string>());
  ::umask(0);
  ASSERT_TRUE(queue_token_revoke("rt-one").has_value());
  ASSERT_TRUE(queue_token_revoke("rt-two").has_value());
  // Queueing a token again adds no second entry and does not move it: it keeps its first place.
  ASSERT_TRUE(queue_token_revoke("rt-one").has_value());
  EXPECT_EQ(queued(), (std::vector<std::string>{"rt-one", "rt-two"}));
  EXPECT_EQ(mode_of(data_dir() / "revoke-queue"), 0600u);
  EXPECT_FALSE(queue_token_revoke("two\nlines").has_value());
  // The refresh token's own file is another one.
  EXPECT_EQ(loaded(), std::optional<std::string>());

  ASSERT_TRUE(forget_queued_revoke("rt-one").has_value());
  // Forgetting a token that is not queued succeeds and leaves the others.
  ASSERT_TRUE(forget_queued_revoke("never queued").has_value());
  EXPECT_EQ(queued(), std::vector<std::string>{"rt-two"});
  ASSERT_TRUE(forget_queued_revoke("rt-two").has_value());
  EXPECT_EQ(queued(), std::vector<std::string>());
  // The file goes away with its last entry instead of staying behind empty.
  EXPECT_FALSE(fs::exists(data_dir() / "revoke-queue"));

  // The bound is inclusive, so one token more than the limit is queued. The oldest, rt-0, is
  // dropped without an error and rt-1 moves to the front.
  for (std::size_t i = 0; i <= kMaxQueuedRevokes; ++i) {
    ASSERT_TRUE(queue_token_revoke("rt-" + std::to_string(i)).has_value());
  }
  const auto kept = queued();
  ASSERT_EQ(kept.size(), kMaxQueuedRevokes);
  EXPECT_EQ(kept.front(), "rt-1");
}

}  // namespace
}  // namespace tarnix::library::secure_session
