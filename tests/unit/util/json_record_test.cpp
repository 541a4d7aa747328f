/*
 * Reads JSON objects into structs through `read_record` and checks both the values and the exact
 * refusal texts. Each FromJson specialization ties keys to members by member pointer, and reading
 * an Order reaches the one for Part through its vector, so a single read covers nesting. The tests
 * parse a text, read it as an Order and compare the struct or the error word for word.
 */
#include "util/json_record.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarnix::json {
namespace {

struct Part {
  std::string id;
  std::uint64_t size = 0;

  // Order's defaulted comparison compares its vector of parts, which needs this one.
  bool operator==(const Part&) const = default;
};

struct Order {
  std::string name;
  std::optional<std::string> note;
  // Not zero, so a default that was kept can be told from a field that was cleared.
  std::uint8_t priority = 7;
  std::vector<Part> parts;

  bool operator==(const Order&) const = default;
};

}  // namespace

// A specialization can't be declared inside the unnamed namespace, which doesn't enclose the
// template, so that namespace is closed here and opened again below.
template <>
struct FromJson<Part> {
  static Result<Part> read(const Json& v) {
    return read_record<Part>(
        v, "Part", {required_field<&Part::id>("id"), required_field<&Part::size>("size")});
  }
};

template <>
struct FromJson<Order> {
  // The table's order decides which missing field is named first. Optional means the key may be
  // absent; null is another matter: `note` takes it because the member is a std::optional, while
  // `priority` refuses it as no u8.
  static Result<Order> read(const Json& v) {
    return read_record<Order>(
        v, "Order",
        {required_field<&Order::name>("name"), optional_field<&Order::note>("note"),
         optional_field<&Order::priority>("priority"), required_field<&Order::parts>("parts")});
  }
};

namespace {

TEST(JsonRecord, ReadsRequiredOptionalAndNestedFields) {
  struct Case {
    const char* json;
    Order expected;
  };
  const Case cases[] = {
      {R"({"name":"a","note":"n","priority":2,"parts":[{"id":"p","size":3}]})",
       {"a", "n", 2, {{"p", 3}}}},
      // Optional keys missing or null; unknown keys ignored; any key order.
      {R"({"parts":[],"extra":true,"name":"b"})", {"b", std::nullopt, 7, {}}},
      {R"({"name":"c","note":null,"parts":[{"size":1,"id":"q","x":0}]})",
       {"c", std::nullopt, 7, {{"q", 1}}}},
  };
  for (const auto& c : cases) {
    const auto read = FromJson<Order>::read(Json::parse(c.json));
    ASSERT_TRUE(read) << c.json << ": " << read.error();
    EXPECT_EQ(*read, c.expected) << c.json;
  }
}

TEST(JsonRecord, MismatchTexts) {
  struct Case {
    const char* json;
    const char* error;
  };
  const Case cases[] = {
      {"[]", "invalid type: sequence, expected struct Order"},
      {R"("order")", R"(invalid type: string "order", expected struct Order)"},
      {"{}", "missing field `name`"},
      // Missing fields are named in table order, after every present key was read.
      {R"({"priority":1})", "missing field `name`"},
      {R"({"name":"a"})", "missing field `parts`"},
      {R"({"name":1,"parts":[]})", "invalid type: integer `1`, expected a string"},
      // The first bad value in key order wins over a missing field.
      {R"({"priority":300,"name":false})", "invalid value: integer `300`, expected u8"},
      {R"({"name":"a","note":5,"parts":[]})", "invalid type: integer `5`, expected a string"},
      {R"({"name":"a","priority":null,"parts":[]})", "invalid type: null, expected u8"},
      {R"({"name":"a","parts":{}})", "invalid type: map, expected a sequence"},
      {R"({"name":"a","parts":[{"id":"p"}]})", "missing field `size`"},
      {R"({"name":"a","parts":[7]})", "invalid type: integer `7`, expected struct Part"},
  };
  for (const auto& c : cases) {
    // In `{"priority":300,"name":false}` the 300 is met first and exceeds 255, so neither the bad
    // name nor the missing `parts` is reported.
    const auto read = FromJson<Order>::read(Json::parse(c.json));
    ASSERT_FALSE(read) << c.json;
    EXPECT_EQ(read.error().text(), c.error) << c.json;
  }
}

}  // namespace
}  // namespace tarnix::json
