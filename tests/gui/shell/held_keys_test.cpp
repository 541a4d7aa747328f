// The keys a window holds for its page: what they would have done in the
// page's field, in the order they came, with pastes whose text comes later.
#include "shell/held_keys.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tarnix::shell {
namespace {

TEST(HeldKeys, TheTakeWaitsForThePastesAndKeepsTheOrderOfTheKeys) {
  HeldKeys held;
  held.type("x");  // not holding yet: passes
  held.start();
  held.type("a");
  const auto first = held.paste();
  held.type("é");
  held.erase();  // the é, a whole character
  const auto second = held.paste();
  held.enter();
  held.type("after Enter");
  std::optional<json::Json> taken;
  held.take([&taken](json::Json keys) { taken = std::move(keys); });
  EXPECT_FALSE(held.active());
  held.fill(second, "/two");
  EXPECT_FALSE(taken.has_value());  // the first paste has no text yet
  held.fill(first, "https://github.com/one");
  ASSERT_TRUE(taken.has_value());
  EXPECT_EQ(*taken, (json::Json{{"text", "ahttps://github.com/one/two"}, {"submit", true}}));

  // Taken once: a later take finds nothing, and a stale paste fills nothing.
  held.fill(first, "again");
  std::optional<json::Json> again;
  held.take([&again](json::Json keys) { again = std::move(keys); });
  EXPECT_EQ(again, (json::Json{{"text", ""}, {"submit", false}}));
}

TEST(HeldKeys, DroppedKeysAreForgotten) {
  HeldKeys held;
  held.start();
  held.type("lost");
  const auto paste = held.paste();
  held.drop();
  EXPECT_FALSE(held.active());
  held.start();
  held.fill(paste, "stale");
  held.type("b");
  std::optional<json::Json> taken;
  held.take([&taken](json::Json keys) { taken = std::move(keys); });
  EXPECT_EQ(taken, (json::Json{{"text", "b"}, {"submit", false}}));
}

}  // namespace
}  // namespace tarnix::shell
