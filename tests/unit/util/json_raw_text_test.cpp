#include <gtest/gtest.h>

#include <string>

#include "util/json.h"

namespace tarnix::json {
namespace {

TEST(RawJsonText, IsCarriedAsItStandsAndReadBackAsItsValue) {
  const std::string text = R"([{"b":1,"a":"x\n"},null])";
  const Json raw = raw_json_text(text);
  ASSERT_TRUE(raw_json_view(raw));
  EXPECT_EQ(*raw_json_view(raw), text);
  const Json value = answer_value(raw);
  EXPECT_EQ(value, Json::parse(text));
  EXPECT_EQ(value.dump(), text);  // keys keep their order

  // Byte strings and every other value are no raw text, and stand as they are.
  const Json bytes = Json::binary({1, 2, 3});
  EXPECT_FALSE(raw_json_view(bytes));
  EXPECT_EQ(answer_value(bytes), bytes);
  const Json object = {{"a", 1}};
  EXPECT_FALSE(raw_json_view(object));
  EXPECT_EQ(answer_value(object), object);
  EXPECT_TRUE(answer_value(raw_json_text("[1,")).is_discarded());
}

}  // namespace
}  // namespace tarnix::json
