// Critical-failure notifications: what the sanitised texts are, and what the
// command hands to the notification service.
#include "commands/recovery.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/headless_app.h"

namespace tarnix::testing {
namespace {

namespace rc = commands::recovery;
using Notification = app::HeadlessApp::Notification;

// One table drives the sanitiser through its whole order of work: a sensitive word replaces the
// entire text, otherwise control characters go first, then the cut to the limit, then the trimming
// of outer whitespace.
TEST(SanitizeNotificationText, RedactsFiltersCutsAndTrims) {
  const std::string redacted(rc::kRedactedText);
  const std::string letters60(60, 'a');
  struct Case {
    std::string text;
    // Counted in characters, not bytes: 59 letters plus "测试" at 60 keeps "测", though that
    // character alone takes three bytes in UTF-8.
    std::size_t max;
    std::string out;
  };
  // Two rows pin the order of steps. Two newlines before 61 letters still leave 60 letters at
  // limit 60, so filtering precedes the cut; 179 letters, a space and "y" at limit 180 leave 179,
  // so the space exposed by the cut is trimmed after it.
  const std::vector<Case> cases = {
      {"Token expired", 60, redacted},
      {"TOKEN", 60, redacted},
      {"refresh_token rejected", 60, redacted},
      {"bad PassWord", 180, redacted},
      {"the secret is out", 180, redacted},
      {"API_KEY missing", 180, redacted},
      {"apikey=1", 180, redacted},
      {"Cookie jar", 180, redacted},
      {"token", 1, redacted},  // the fixed text is never cut
      {"authorization failed", 180, "authorization failed"},
      {"ｔｏｋｅｎ 失效", 60, "ｔｏｋｅｎ 失效"},  // full-width letters are not folded
      {"line one\nline two\r\n", 180, "line oneline two"},
      {"a\tb\x7f"
       "c\u0085d\u009fe",
       180, "abcde"},
      {letters60 + "b", 60, letters60},
      {"\n\n" + letters60 + "b", 60, letters60},
      {std::string(179, 'x') + " y", 180, std::string(179, 'x')},
      {std::string(59, 'x') + "测试", 60, std::string(59, 'x') + "测"},
      {"\u3000 保存失败 \u3000", 60, "保存失败"},
      {" \t\n ", 60, ""},
      {"", 180, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rc::sanitize_notification_text(c.text, c.max), c.out) << c.text;
  }
}

struct Posted {
  // Empty on success, and also when no reply came, in which case post() has already recorded a
  // test failure.
  std::optional<std::string> error;
  std::vector<Notification> notifications;
};

Posted post(const json::Json& args, std::optional<std::string> service_error = std::nullopt) {
  app::HeadlessApp::Options options;
  if (service_error) {
    options.notify = [service_error](std::string_view, std::string_view) -> Result<void> {
      return Err(*service_error);
    };
  }
  app::HeadlessApp app(options);
  ipc::StateRegistry states;
  // Tasks run inline on the calling thread, so a reply is already in `answer` when dispatch
  // returns and the local it captures by reference is still alive.
  ipc::Dispatcher dispatcher(states, app, [](std::function<void()> task) { task(); });
  rc::register_recovery_commands(dispatcher);
  std::optional<Result<json::Json>> answer;
  EXPECT_TRUE(dispatcher.dispatch("notify_critical_failure", args, "main",
                                  [&](Result<json::Json> reply) { answer = std::move(reply); }));
  Posted out;
  // The outer optional tells whether a reply came, the inner Result whether it succeeded.
  if (!answer) {
    ADD_FAILURE() << "no answer";
  } else if (!*answer) {
    out.error = answer->error().text();
  } else {
    EXPECT_EQ(**answer, json::Json(nullptr));
  }
  out.notifications = app.notifications();
  return out;
}

TEST(NotifyCriticalFailure, PostsTheSanitisedTexts) {
  // Each text is judged on its own: the word in the message leaves the title readable.
  auto posted = post({{"title", "同步失败\n"}, {"message", "token abc123 expired"}});
  EXPECT_EQ(posted.error, std::nullopt);
  const std::vector<Notification> redacted = {{"同步失败", std::string(rc::kRedactedText)}};
  EXPECT_EQ(posted.notifications, redacted);

  posted = post({{"title", std::string(70, 'T')}, {"message", "磁盘已满"}});
  const std::vector<Notification> cut = {{std::string(60, 'T'), "磁盘已满"}};
  EXPECT_EQ(posted.notifications, cut);
}

TEST(NotifyCriticalFailure, EmptyTextsShowNothingAndServiceErrorsPassThrough) {
  // The first title is not empty as sent, only once sanitised; either text ending up empty refuses
  // the call.
  for (const auto& args : {json::Json{{"title", " \t\n"}, {"message", "x"}},
                           json::Json{{"title", "x"}, {"message", ""}}}) {
    auto posted = post(args);
    EXPECT_EQ(posted.error, "通知内容无效") << args.dump();
    EXPECT_TRUE(posted.notifications.empty());
  }
  auto failed =
      post({{"title", "t"}, {"message", "m"}}, "org.freedesktop.DBus.Error.ServiceUnknown");
  EXPECT_EQ(failed.error, "org.freedesktop.DBus.Error.ServiceUnknown");
}

}  // namespace
}  // namespace tarnix::testing
