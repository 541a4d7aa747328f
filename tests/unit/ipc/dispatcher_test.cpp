/*
 * Runs commands through a Dispatcher built on a state registry and a headless app, and pins down
 * name matching, argument reading, error texts, the cutting of long echoes and the choice of
 * spawner. The fixture registers small commands whose results show what they read, so a test can
 * compare JSON or an error text. Sync commands answer inside dispatch, while async ones land in a
 * queue that the test drains itself, on its own thread. The registry starts empty, so a test that
 * needs a managed state must register it before the command runs.
 */
#include "ipc/dispatcher.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <deque>
#include <optional>

#include "app/headless_app.h"
#include "commands/cloud/api_request.h"
#include "support/failure.h"

namespace tarnix::ipc {
// A small enum with a JSON form, as record enums register theirs.
enum class Flavour { Copy, Symlink };
}  // namespace tarnix::ipc

namespace tarnix::json {
// The specialization has to come before the fixture, whose switch_deployment_mode command
// instantiates it through inv.arg<Flavour>. It also has to sit in the namespace of the primary
// template, which is why the enum is declared ahead of it in a block of its own.
template <>
struct FromJson<ipc::Flavour> {
  static Result<ipc::Flavour> read(const Json& v) {
    // The type is checked first, so a number or null becomes an "invalid type" error and the
    // string read below meets nothing but strings.
    if (!v.is_string()) return Err(invalid_type(v, "a string"));
    auto text = v.get<std::string>();
    // The comparison is exact, so "Copy" with a capital falls through to the error.
    if (text == "copy") return ipc::Flavour::Copy;
    if (text == "symlink") return ipc::Flavour::Symlink;
    // The list supplies the names quoted in the refusal, in this order: "hardlink" gives "unknown
    // variant `hardlink`, expected `copy` or `symlink`". A new enumerator needs a branch above and
    // an entry here.
    return Err(unknown_variant(text, {"copy", "symlink"}));
  }
};
}  // namespace tarnix::json

namespace tarnix::ipc {

namespace {
namespace dispatcher_test {

// Empty because the tests ask just whether an object of this type is registered; no command reads
// anything from it.
struct DbState {};

class DispatcherTest : public ::testing::Test {
 protected:
  // The spawn callback stores the task and returns, so nothing async runs until a test takes it
  // from the queue. It captures this, and the queue it pushes to is built before the dispatcher.
  DispatcherTest()
      : dispatcher(states, app,
                   [this](std::function<void()> task) { queued.push_back(std::move(task)); }) {
    dispatcher.add("list_library_skills", Mode::Sync, [](const Invocation& inv) -> Result<Json> {
      // Reading order decides which error is reported: TARNIX_TRY leaves the command at the first
      // argument that fails, so an empty object is refused for refreshStatus and the two optional
      // keys are not looked at.
      TARNIX_TRY(bool refresh, inv.arg<bool>("refreshStatus"));
      // An optional key that is absent or null gives an empty optional, but a value of the wrong
      // type is still an error: ownerUserId 5 is refused with "expected a string".
      TARNIX_TRY(auto owner, inv.opt<std::string>("ownerUserId"));
      TARNIX_TRY(auto visible, inv.opt<std::vector<std::string>>("visibleWorkspaceIds"));
      Json out = Json::object();
      out["refresh"] = refresh;
      // Absent values are written out as null so the expected JSON can tell them from a value that
      // was read.
      out["owner"] = owner ? Json(*owner) : Json(nullptr);
      out["visible"] = visible ? Json(*visible) : Json(nullptr);
      return out;
    });
    dispatcher.add("remove_deployment", Mode::Sync, [](const Invocation& inv) -> Result<Json> {
      TARNIX_TRY(auto a, inv.arg<std::string>("librarySkillId"));
      TARNIX_TRY(auto b, inv.arg<std::string>("deploymentId"));
      // Joining both values shows that each key reached its own variable: "a" and "b" must give
      // "a/b", not "b/a".
      return Json(a + "/" + b);
    });
    dispatcher.add("switch_deployment_mode", Mode::Sync, [](const Invocation& inv) -> Result<Json> {
      // The value goes through FromJson<Flavour> above and back to its name, so a round trip of
      // "symlink" proves the conversion.
      TARNIX_TRY(auto mode, inv.arg<Flavour>("mode"));
      return Json(mode == Flavour::Copy ? "copy" : "symlink");
    });
    dispatcher.add("save_exported_file", Mode::Sync, [](const Invocation& inv) -> Result<Json> {
      TARNIX_TRY(auto path, inv.arg<std::string>("path"));
      // Bytes come from a JSON array of integers from 0 to 255. In [0,255,256] the third element
      // is refused as an invalid value, as is -1, while 1.5 is refused as an invalid type. An
      // empty array is accepted and gives size 0.
      TARNIX_TRY(auto bytes, inv.arg<Bytes>("bytes"));
      return Json(bytes.size());
    });
    dispatcher.add("open_local_path", Mode::Sync, [](const Invocation& inv) -> Result<Json> {
      TARNIX_TRY(auto path, inv.arg<std::string>("path"));
      return Json(path);
    });
    dispatcher.add("get_skill_scan_state", Mode::Async, [](const Invocation& inv) -> Result<Json> {
      // The string given here is the field name quoted when the state is not managed: "state not
      // managed for field `state`".
      TARNIX_TRY(auto db, inv.state<DbState>("state"));
      return Json("scan-state");
    });
    dispatcher.add("scan_agents", Mode::Async, [](const Invocation& inv) -> Result<Json> {
      TARNIX_TRY(auto sources, inv.opt<std::vector<std::string>>("sources"));
      // An absent list counts as 0, so "{}" and a null sources both answer 0.
      return Json(sources ? sources->size() : 0);
    });
    dispatcher.add("ocr_extract_text", Mode::Async, [](const Invocation& inv) -> Result<Json> {
      // The body is taken whole from the call rather than by key, and a null pointer is turned
      // into an error before its size is asked for.
      const Bytes* body = inv.raw_body();
      if (body == nullptr) return Err("expected an image body");
      return Json(body->size());
    });
    // The exception leaves the handler on purpose; the dispatcher must turn it into an error
    // answer instead of letting it reach the caller of dispatch.
    dispatcher.add("throws", Mode::Sync,
                   [](const Invocation&) -> Result<Json> { throw std::runtime_error("boom"); });
    dispatcher.add("main_window_ready", Mode::Sync, [](const Invocation& inv) -> Result<Json> {
      inv.app().restore_main_window();
      return Json(nullptr);
    });
  }

  // Dispatches and runs every queued async task; nullopt when unhandled.
  std::optional<Result<Json>> call(const std::string& name, Payload payload) {
    // The reply writes to this local by reference. That holds for tasks in the fixture's queue,
    // because the queue is drained before the function returns.
    std::optional<Result<Json>> answer;
    bool handled = dispatcher.dispatch(name, std::move(payload), "main",
                                       [&answer](Result<Json> r) { answer = std::move(r); });
    // Each task is moved out and popped before it runs, so a task that queues another one cannot
    // disturb the entry being run, and the loop picks up the new one too.
    while (!queued.empty()) {
      auto task = std::move(queued.front());
      queued.pop_front();
      task();
    }
    // An unknown name gives nullopt, which differs from an answer holding an error. Hence the
    // tests check "answer && *answer" for success and "answer && !*answer" for a refusal.
    if (!handled) return std::nullopt;
    EXPECT_TRUE(answer.has_value()) << "handled call never answered: " << name;
    return answer;
  }

  // A string literal picks this overload and is parsed as JSON; raw bytes and ready-made JSON
  // values go to the one above.
  std::optional<Result<Json>> call(const std::string& name, const char* json) {
    return call(name, Payload(Json::parse(json)));
  }

  // The order of these members matters. The dispatcher refers to the registry, the app and the
  // queue, so they are built before it and destroyed after it.
  StateRegistry states;
  app::HeadlessApp app;
  std::deque<std::function<void()>> queued;
  Dispatcher dispatcher;
};

TEST_F(DispatcherTest, NamesMatchExactlyOrAreUnhandled) {
  // Each name differs from scan_agents by case, a space, word form or length, so trimming, case
  // folding or prefix matching in the lookup would make one of them pass.
  for (const char* name :
       {"Scan_agents", "scan_agents ", "scanAgents", " scan_agents", "scan", "SCAN_AGENTS", ""}) {
    EXPECT_FALSE(call(name, "{}").has_value()) << name;
  }
  EXPECT_EQ(Dispatcher::not_found_text("scanAgents"), "Command scanAgents not found");
  auto ok = call("scan_agents", "{}");
  ASSERT_TRUE(ok && *ok);
  EXPECT_EQ(**ok, Json(0));
}

TEST_F(DispatcherTest, ArgumentRules) {
  struct Case {
    const char* command;
    const char* payload;
    const char* expected;  // JSON result, or the failure when it starts with '!'
  };
  // Each row goes through the same steps; a new rule needs just a new row, with the full error
  // text after the '!' if it is a refusal.
  const Case cases[] = {
      // extra keys are ignored; optional keys missing or null are absent
      {"list_library_skills", R"({"refreshStatus":true,"extra":1})",
       R"({"refresh":true,"owner":null,"visible":null})"},
      {"list_library_skills", R"({"refreshStatus":true,"ownerUserId":null})",
       R"({"refresh":true,"owner":null,"visible":null})"},
      {"list_library_skills",
       R"({"refreshStatus":false,"ownerUserId":"u1","visibleWorkspaceIds":["w"]})",
       R"({"refresh":false,"owner":"u1","visible":["w"]})"},
      {"list_library_skills", "{}",
       "!invalidArgs{command=list_library_skills,key=refreshStatus,reason=command "
       "list_library_skills missing required key refreshStatus}"},
      // a non-object payload has no keys
      {"list_library_skills", "[true]",
       "!invalidArgs{command=list_library_skills,key=refreshStatus,reason=command "
       "list_library_skills missing required key refreshStatus}"},
      {"list_library_skills", R"({"refreshStatus":null})",
       "!invalidArgs{command=list_library_skills,key=refreshStatus,reason=invalid type: null, "
       "expected a boolean}"},
      {"list_library_skills", R"({"refreshStatus":"yes"})",
       "!invalidArgs{command=list_library_skills,key=refreshStatus,reason=invalid type: string "
       "\"yes\", expected a boolean}"},
      {"list_library_skills", R"({"refreshStatus":true,"ownerUserId":5})",
       "!invalidArgs{command=list_library_skills,key=ownerUserId,reason=invalid type: integer `5`, "
       "expected a string}"},
      {"list_library_skills", R"({"refreshStatus":true,"visibleWorkspaceIds":"w"})",
       "!invalidArgs{command=list_library_skills,key=visibleWorkspaceIds,reason=invalid type: "
       "string \"w\", expected a sequence}"},
      // the first key in reading order is reported
      {"remove_deployment", "{}",
       "!invalidArgs{command=remove_deployment,key=librarySkillId,reason=command remove_deployment "
       "missing required key librarySkillId}"},
      {"remove_deployment", R"({"librarySkillId":"a","deploymentId":"b"})", R"("a/b")"},
      {"switch_deployment_mode", R"({"mode":"hardlink"})",
       "!invalidArgs{command=switch_deployment_mode,key=mode,reason=unknown variant `hardlink`, "
       "expected `copy` or `symlink`}"},
      {"switch_deployment_mode", R"({"mode":"symlink"})", R"("symlink")"},
      {"save_exported_file", R"({"path":"/x","bytes":[0,255,256]})",
       "!invalidArgs{command=save_exported_file,key=bytes,reason=invalid value: integer `256`, "
       "expected u8}"},
      {"save_exported_file", R"({"path":"/x","bytes":[1,-1]})",
       "!invalidArgs{command=save_exported_file,key=bytes,reason=invalid value: integer `-1`, "
       "expected u8}"},
      {"save_exported_file", R"({"path":"/x","bytes":[1.5]})",
       "!invalidArgs{command=save_exported_file,key=bytes,reason=invalid type: floating point "
       "`1.5`, expected u8}"},
      {"save_exported_file", R"({"path":"/x","bytes":[]})", "0"},
      {"scan_agents", R"({"sources":null})", "0"},
      {"scan_agents", R"({"sources":["a","b"]})", "2"},
      {"scan_agents", R"({"sources":[1]})",
       "!invalidArgs{command=scan_agents,key=sources,reason=invalid type: integer `1`, expected a "
       "string}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.payload);
    auto answer = call(c.command, c.payload);
    ASSERT_TRUE(answer.has_value());
    // No JSON text starts with '!', so the marker cannot be mistaken for a result; adding 1 to the
    // pointer drops it before the comparison.
    if (c.expected[0] == '!') {
      // The streamed message is evaluated just when the assertion fails, that is when a value
      // exists, so value() is not called on an error.
      ASSERT_FALSE(*answer) << answer->value().dump();
      EXPECT_EQ(tarnix::testing::failure(answer->error()), std::string(c.expected + 1));
    } else {
      ASSERT_TRUE(*answer) << answer->error();
      EXPECT_EQ(**answer, Json::parse(c.expected));
    }
  }
}

TEST_F(DispatcherTest, HugeInvalidValuesAreEchoedCut) {
  // 10 << 20 is 10485760 bytes, far beyond the echo limit, so an uncut echo would show at once in
  // the size check.
  const std::string huge(10 << 20, 'a');
  std::string wide;  // 10 MB of a three-byte character
  // 10485760 / 3 rounds down to 3495253 characters of three bytes each, or 10485759 bytes.
  for (std::size_t i = 0; i < (10 << 20) / 3; ++i) wide += "日";
  std::string wide_kept;
  // The limit counts characters, not bytes: the same count is kept here as for 'a', though it
  // takes three times the bytes. A cut by bytes could split a character.
  for (std::size_t i = 0; i < json::kMaxEchoChars; ++i) wide_kept += "日";
  const std::string kept(json::kMaxEchoChars, 'a');
  struct Case {
    const char* command;
    const char* key;
    // A reference spares a copy of the ten megabytes per row, so the strings must be named locals
    // that outlive the table.
    const std::string& value;
    std::string expected;
  };
  const Case cases[] = {
      {"list_library_skills", "refreshStatus", huge,
       "invalid args `refreshStatus` for command `list_library_skills`: invalid type: string \"" +
           kept + "…\", expected a boolean"},
      {"list_library_skills", "refreshStatus", wide,
       "invalid args `refreshStatus` for command `list_library_skills`: invalid type: string \"" +
           wide_kept + "…\", expected a boolean"},
      {"switch_deployment_mode", "mode", huge,
       "invalid args `mode` for command `switch_deployment_mode`: unknown variant `" + kept +
           "…`, expected `copy` or `symlink`"},
      {"scan_agents", "sources", huge,
       "invalid args `sources` for command `scan_agents`: invalid type: string \"" + kept +
           "…\", expected a sequence"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.key);
    Json payload = Json::object();
    payload[c.key] = c.value;
    auto answer = call(c.command, Payload(std::move(payload)));
    ASSERT_TRUE(answer && !*answer);
    // The bound is in bytes and covers the whole message. In the wide row each kept character
    // takes three, so raising json::kMaxEchoChars to 334 would break it with 1002 bytes from the
    // echo alone.
    EXPECT_LT(answer->error().text().size(), 1000u);
    EXPECT_EQ(answer->error().text(), c.expected);
  }
}

TEST_F(DispatcherTest, HugeErrorTextsAreCut) {
  // The long text is built by the command and comes from no argument, so this tests the limit on
  // the error text as a whole.
  dispatcher.add("echo_all", Mode::Sync, [](const Invocation&) -> Result<Json> {
    return Err(ErrorKind::NotFound, "missing: " + std::string(10 << 20, 'a'));
  });
  auto answer = call("echo_all", "{}");
  ASSERT_TRUE(answer && !*answer);
  // This bound is looser than the 1000 bytes asked of an echoed argument. The start of the text
  // must survive and the ellipsis must close it, so the cut is made at the end.
  EXPECT_LT(answer->error().text().size(), 20000u);
  EXPECT_TRUE(answer->error().text().starts_with("missing: aaa"));
  EXPECT_TRUE(answer->error().text().ends_with("…"));
  EXPECT_EQ(answer->error().kind(), ErrorKind::NotFound);
}

// Every argument a command echoes is cut in one place, whatever carries it:
// a refusal's text and details (an added detail among them), and the error
// values a command answers beside its successes, with the copies of their
// texts. The kind, code, detail names and system error stay, and so does an
// argument answered as data.
TEST_F(DispatcherTest, EchoedArgumentsAreCutWhereverTheyAreCarried) {
  const std::string huge(1 << 20, 'a');
  const std::string cut = std::string(json::kMaxEchoChars, 'a') + "…";
  dispatcher.add("refuse", Mode::Sync, [](const Invocation& inv) -> Result<Json> {
    TARNIX_TRY(auto ids, inv.arg<std::vector<std::string>>("ids"));
    // The argument goes into the details and the text here, and once more into each through the
    // added detail below. Taking ids[0] needs a non-empty list, which the calls in this test
    // supply.
    Error error(ErrorCode::AgentInstanceMissing, {{"id", ids[0]}}, "未检测到智能体实例: " + ids[0]);
    return Err(
        std::move(error).with_added_detail("keptCopy", "/k/" + ids[0], "; 保留在 /k/" + ids[0]));
  });
  dispatcher.add("refuse_io", Mode::Sync, [](const Invocation& inv) -> Result<Json> {
    TARNIX_TRY(auto path, inv.arg<std::string>("path"));
    return Err(Error::io(ENOENT, "无法打开 " + path, "No such file or directory (os error 2)"));
  });
  dispatcher.add("answer_failures", Mode::Sync, [](const Invocation& inv) -> Result<Json> {
    TARNIX_TRY(auto ids, inv.arg<std::vector<std::string>>("ids"));
    const Error failure(ErrorCode::AgentInstanceMissing, {{"id", ids[0]}},
                        "未检测到智能体实例: " + ids[0]);
    Json row = Json::object();
    // The same string stands in the row as plain data and, through the failure, as an echo in the
    // two error fields. The checks below expect the first whole and the others cut.
    row["targetInstanceId"] = ids[0];
    row["error"] = failure.text();
    row["failure"] = json::error_value(failure);
    return Json::array({row});
  });

  // The inner braces make a list of one string, which the command reads as a vector; refuse_io
  // below takes a plain string instead.
  auto refused = call("refuse", Payload(Json{{"ids", {huge}}}));
  ASSERT_TRUE(refused && !*refused);
  const Error& error = refused->error();
  EXPECT_EQ(error.code(), ErrorCode::AgentInstanceMissing);
  // No kind is passed when the error is built from a code, so it has to match the one listed for
  // that code.
  EXPECT_EQ(error.kind(), error_code_info(ErrorCode::AgentInstanceMissing).kind);
  EXPECT_EQ(error.text(), "未检测到智能体实例: " + cut + "; 保留在 /k/" + cut);
  // The "/k/" prefix comes on top of the full kept length, so the limit applies to the argument
  // inside the value and not to the value as a whole.
  EXPECT_EQ(error.details(), (ErrorDetails{{"id", cut}, {"keptCopy", "/k/" + cut}}));

  auto io = call("refuse_io", Payload(Json{{"path", huge}}));
  ASSERT_TRUE(io && !*io);
  // The system message passed as the third argument does not show up in this text; the error
  // number is kept apart and checked below.
  EXPECT_EQ(io->error().text(), "无法打开 " + cut);
  EXPECT_EQ(io->error().kind(), ErrorKind::Io);
  EXPECT_EQ(io->error().sys_errno(), ENOENT);

  auto answered = call("answer_failures", Payload(Json{{"ids", {huge}}}));
  ASSERT_TRUE(answered && *answered);
  const Json& row = (**answered)[0];
  EXPECT_EQ(row["error"], "未检测到智能体实例: " + cut);
  EXPECT_EQ(row["failure"]["message"], "未检测到智能体实例: " + cut);
  EXPECT_EQ(row["failure"]["details"]["id"], cut);
  EXPECT_EQ(row["targetInstanceId"], huge);

  // A short argument comes back as it was.
  auto short_refusal = call("refuse", Payload(Json{{"ids", {"codex"}}}));
  ASSERT_TRUE(short_refusal && !*short_refusal);
  EXPECT_EQ(short_refusal->error().text(), "未检测到智能体实例: codex; 保留在 /k/codex");
}

TEST_F(DispatcherTest, RawBodies) {
  Bytes body{0x89, 'P', 'N', 'G'};
  // A byte body has no keys to look up, and the refusal says so with its own wording instead of
  // calling the key missing.
  auto refused = call("open_local_path", Payload(body));
  ASSERT_TRUE(refused && !*refused);
  EXPECT_EQ(
      tarnix::testing::failure(refused->error()),
      "invalidArgs{command=open_local_path,key=path,reason=command open_local_path expected a "
      "value for key path but the IPC call used a bytes payload}");
  // A command without JSON arguments ignores the body.
  states.manage(std::make_shared<DbState>());
  // This command reads a state and no argument, so the body does not matter, but the state must be
  // managed first or the call would be refused for that.
  auto ran = call("get_skill_scan_state", Payload(body));
  ASSERT_TRUE(ran && *ran);
  auto ocr = call("ocr_extract_text", Payload(body));
  ASSERT_TRUE(ocr && *ocr);
  EXPECT_EQ(**ocr, Json(4));
  // Optional arguments are refused on a byte body too.
  auto optional = call("scan_agents", Payload(body));
  ASSERT_TRUE(optional && !*optional);
  EXPECT_NE(optional->error().text().find("but the IPC call used a bytes payload"),
            std::string::npos);
}

TEST_F(DispatcherTest, UnmanagedStateIsRefusedUntilRegistered) {
  auto refused = call("get_skill_scan_state", "{}");
  ASSERT_TRUE(refused && !*refused);
  EXPECT_EQ(refused->error().text(),
            "state not managed for field `state` on command `get_skill_scan_state`. You must call "
            "`.manage()` before using this command");
  // The command is not added again: the state is looked up on each call, so registering it late is
  // enough.
  states.manage(std::make_shared<DbState>());
  auto ok = call("get_skill_scan_state", "{}");
  ASSERT_TRUE(ok && *ok);
}

TEST_F(DispatcherTest, AsyncCommandsOnlyHandOverOnTheCallingThread) {
  bool answered = false;
  // Even an argument error must not be answered before the task runs.
  ASSERT_TRUE(dispatcher.dispatch("scan_agents", Payload(Json::parse(R"({"sources":5})")), "main",
                                  [&](Result<Json>) { answered = true; }));
  // dispatch returned true although sources is a number: that result says the name is known, not
  // that the command succeeded.
  EXPECT_FALSE(answered);
  ASSERT_EQ(queued.size(), 1u);
  queued.front()();
  EXPECT_TRUE(answered);
  // The task was run in place, so it is dropped here together with the reply's reference to the
  // local flag.
  queued.clear();
}

TEST_F(DispatcherTest, SyncCommandsReachTheAppAndExceptionsBecomeErrors) {
  auto ready = call("main_window_ready", "{}");
  ASSERT_TRUE(ready && *ready);
  EXPECT_EQ(**ready, Json(nullptr));
  EXPECT_EQ(app.restore_requests(), 1u);
  auto thrown = call("throws", "{}");
  ASSERT_TRUE(thrown && !*thrown);
  EXPECT_EQ(tarnix::testing::failure(thrown->error()), "internalError{reason=boom}");
}

// A command that waits on the network runs through the waiting spawner, so
// a stalled peer holds no worker; without one it runs as any async command.
// The spawner is told each call's line as the command reads it from the
// call's arguments.
TEST_F(DispatcherTest, WaitingCommandsRunThroughTheirOwnSpawner) {
  dispatcher.add_waiting(
      "send_cloud_api_request", [](const Invocation&) -> Result<Json> { return Json("answered"); },
      [](const Invocation& inv) {
        // Reading the URL can fail, find nothing or find a string. The first two give an empty
        // host, so a bad argument cannot stop the call from being handed over.
        const auto url = inv.opt<std::string>("url");
        return Dispatcher::WaitingLine{"api", url && *url ? **url : ""};
      });
  // No waiting spawner is set yet, so the task must land in the fixture's queue, where call() runs
  // it and gets the answer.
  auto unset = call("send_cloud_api_request", Json::object());
  ASSERT_TRUE(unset && unset->has_value());

  std::deque<std::function<void()>> waiting;
  std::vector<std::string> hosts;
  dispatcher.set_waiting_spawn([&](Dispatcher::WaitingLine line, std::function<void()> task) {
    hosts.push_back(line.lane + " " + line.host);
    waiting.push_back(std::move(task));
  });
  // call() would not do here: it drains the fixture's queue alone and would report this call as
  // never answered, since its task sits in the other one.
  std::optional<Result<Json>> answer;
  ASSERT_TRUE(dispatcher.dispatch("send_cloud_api_request", Json{{"url", "h:1"}}, "main",
                                  [&answer](Result<Json> r) { answer = std::move(r); }));
  EXPECT_TRUE(queued.empty());
  ASSERT_EQ(waiting.size(), 1u);
  // The line is known before the task has run, so it is worked out during dispatch.
  EXPECT_EQ(hosts, std::vector<std::string>{"api h:1"});
  EXPECT_FALSE(answer.has_value());
  waiting.front()();
  ASSERT_TRUE(answer && answer->has_value());
  EXPECT_EQ(answer->value(), Json("answered"));
  // Other async commands keep the worker spawner.
  ASSERT_TRUE(call("get_skill_scan_state", Json::object()).has_value());
  // The count is still 1 from the task run above, which was not popped. The other command's own
  // answer is a refusal, as no DbState is managed, but being answered is enough here.
  EXPECT_EQ(waiting.size(), 1u);
  // Waiting commands have no mode of their own in the table.
  EXPECT_EQ(dispatcher.table().at("send_cloud_api_request"), Mode::Async);
}

// The cloud API command's line: its lane as the page names it (a name it
// does not know is an API call) and the host of its URL.
TEST_F(DispatcherTest, ACloudRequestWaitsInItsLaneForItsHost) {
  commands::cloud::register_api_request_commands(dispatcher);
  std::vector<std::string> lines;
  // The task is dropped without being run, so no request goes out and just the line is recorded.
  dispatcher.set_waiting_spawn([&](Dispatcher::WaitingLine line, std::function<void()>) {
    lines.push_back(line.lane + " " + line.host);
  });
  // The host keeps its port but loses scheme, path and query, so the first URL gives
  // "cdn.example.com:8443". The lane falls back to "api" when it is unknown, absent or, as in the
  // last row, a number; that row has no URL, so its line is "api " with an empty host.
  for (const Json& args :
       {Json{{"url", "https://cdn.example.com:8443/v1/a?x=1"}, {"lane", "picture"}},
        Json{{"url", "http://127.0.0.1:9/v1/b"}, {"lane", "api"}},
        Json{{"url", "https://api.example.com/v1/c"}, {"lane", "other"}},
        Json{{"url", "https://api.example.com"}}, Json{{"lane", 7}}}) {
    ASSERT_TRUE(dispatcher.dispatch("send_cloud_api_request", args, "main", [](Result<Json>) {}));
  }
  EXPECT_EQ(lines,
            (std::vector<std::string>{"picture cdn.example.com:8443", "api 127.0.0.1:9",
                                      "api api.example.com", "api api.example.com", "api "}));
}

}  // namespace dispatcher_test
}  // namespace
}  // namespace tarnix::ipc
