// The error side of Result: a text with a kind beside it, and the kind kept
// while the error is passed on whole.
#include "util/result.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <utility>

namespace tarnix {
namespace {

// Where each error starts out: Err wraps it unchanged in a Result.
Result<int> fails_with(Error error) {
  return Err(std::move(error));
}

// TARNIX_TRY returns early with the error, so the addition is reached just when there is a value.
Result<int> passes_on(Error error) {
  TARNIX_TRY(int value, fails_with(std::move(error)));
  return value + 1;
}

// Adds a second hop on top of passes_on and changes the value type from int to void, which the
// error must survive.
Result<void> checks(Error error) {
  TARNIX_CHECK(passes_on(std::move(error)));
  return Ok();
}

TEST(ResultError, CarriesItsKindThroughEveryWayOfPassingItOn) {
  // For an IoErr the reason is the system's part alone, without "remove /x: " before it; for the
  // other cases it is the whole text.
  const struct {
    Error error;
    ErrorKind kind;
    int sys_errno;
    std::string reason;
  } cases[] = {
      {Err("无法读取").value(), ErrorKind::Other, 0, "无法读取"},
      {Err(std::string("a: b")).value(), ErrorKind::Other, 0, "a: b"},
      {Err(ErrorKind::NotFound, "技能不存在").value(), ErrorKind::NotFound, 0, "技能不存在"},
      {Err(ErrorKind::Conflict, "busy").value(), ErrorKind::Conflict, 0, "busy"},
      {IoErr(ENOENT, "remove /x: No such file or directory (os error 2)",
             "No such file or directory (os error 2)")
           .value(),
       ErrorKind::Io, ENOENT, "No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error.text());
    // Each call gets its own copy of the error, so c.error is still whole for the comparisons
    // below.
    const Result<int> direct = fails_with(c.error);
    const Result<int> tried = passes_on(c.error);
    const Result<void> checked = checks(c.error);
    for (const Error* error : {&direct.error(), &tried.error(), &checked.error()}) {
      // The fields are compared one by one as well, so the test does not rest on what the equality
      // operator looks at.
      EXPECT_EQ(*error, c.error);
      EXPECT_EQ(error->kind(), c.kind);
      EXPECT_EQ(error->sys_errno(), c.sys_errno);
      EXPECT_EQ(error->reason(), c.reason);
    }
  }
}

TEST(ResultError, ANewTextBuiltFromAnErrorIsAPlainOne) {
  const Error io = Error::io(EACCES, "rename a -> b: Permission denied (os error 13)",
                             "Permission denied (os error 13)");
  // Joining strings keeps the words alone: the new error knows nothing of EACCES, so its kind is
  // Other and its sys_errno 0. Code that needs the kind later must pass the error on whole or use
  // with_context.
  const Result<int> wrapped = Err("无法移动: " + io.reason());
  EXPECT_EQ(wrapped.error().text(), "无法移动: Permission denied (os error 13)");
  EXPECT_EQ(wrapped.error().code(), ErrorCode::None);
  EXPECT_EQ(wrapped.error().kind(), ErrorKind::Other);
  EXPECT_EQ(wrapped.error().sys_errno(), 0);
}

TEST(ResultError, ACodedErrorKeepsItsCodeAndDetailsWhenPassedOn) {
  // No kind is given here; the Conflict expected below follows from the code InstallCollision.
  const Error coded(ErrorCode::InstallCollision, {{"id", "s1"}},
                    "目标位置已被技能库中的另一个技能占用：s1");
  const Result<void> checked = checks(coded);
  EXPECT_EQ(checked.error().code(), ErrorCode::InstallCollision);
  EXPECT_EQ(checked.error().kind(), ErrorKind::Conflict);
  EXPECT_EQ(checked.error().detail("id"), "s1");
  EXPECT_EQ(checked.error().text(), coded.text());

  // Words put before it keep its kind, code and details.
  const Error context = coded.with_context("安装失败: ");
  // The prefix goes straight before the old text, so the separator has to be part of it.
  EXPECT_EQ(context.text(), "安装失败: 目标位置已被技能库中的另一个技能占用：s1");
  EXPECT_EQ(context.kind(), ErrorKind::Conflict);
  EXPECT_EQ(context.code(), ErrorCode::InstallCollision);
  EXPECT_EQ(context.detail("id"), "s1");

  // Another text of its maker's own keeps the kind alone.
  const Error reworded = coded.with_text("另一段话");
  EXPECT_EQ(reworded.kind(), ErrorKind::Conflict);
  // A code stands for a particular message, so it does not stay with a replaced text.
  EXPECT_EQ(reworded.code(), ErrorCode::None);
}

}  // namespace
}  // namespace tarnix
