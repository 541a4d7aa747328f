// Resolving pasted text: resolve_import_sources through the dispatcher, as
// the import box, the clipboard and text recognition call it, on a 1 MB
// paste of each shape that once cost time with the square of its length (a
// phrase repeated on one line, so that every occurrence looked through the
// rest of the line again), plus plain prose. The time counts the parsing of
// the command's JSON arguments.
//
// Flags (bench_check.h): --target_ms=N judges the median of every shape
// over at least five repetitions; --limit_factor=F fails only above F times
// that.
#include <string>

#include "app/headless_app.h"
#include "bench_check.h"
#include "commands/skill_import/commands.h"
#include "ipc/dispatcher.h"
#include "util/json.h"
#include "util/json_strict.h"

namespace {

using namespace tarnix;

constexpr std::size_t kPasteBytes = 1 << 20;

std::string repeat(const std::string& phrase, const std::string& tail = "") {
  std::string out;
  while (out.size() < kPasteBytes) out += phrase;
  return out + tail;
}

// The command's arguments as the interface sends them: JSON text.
std::string arguments(const std::string& paste) {
  json::Json input = json::Json::object();
  input["text"] = paste;
  json::Json args = json::Json::object();
  args["input"] = std::move(input);
  return args.dump();
}

void resolve(benchmark::State& state, const std::string& paste) {
  ipc::StateRegistry states;
  app::HeadlessApp app;
  ipc::Dispatcher dispatcher(states, app, [](std::function<void()> task) { task(); });
  commands::skill_import::register_resolve_commands(dispatcher);
  const std::string text = arguments(paste);
  for (auto _ : state) {
    auto args = json_strict::parse_strict_compact(text);
    if (!args) return state.SkipWithError("arguments refused");
    bool answered = false;
    dispatcher.dispatch("resolve_import_sources", std::move(*args), "main",
                        [&](Result<json::Json> reply) { answered = reply.has_value(); });
    if (!answered) return state.SkipWithError("no answer");
  }
}

#define PASTE(name, text)                   \
  void BM_##name(benchmark::State& state) { \
    resolve(state, text);                   \
  }                                         \
  BENCHMARK(BM_##name)                      \
      ->Unit(benchmark::kMillisecond)       \
      ->MeasureProcessCPUTime()             \
      ->UseRealTime()                       \
      ->Iterations(1)

PASTE(InstallCommands, repeat("npx skills add "));
PASTE(InstallCommandsOneFilter, repeat("npx skills add acme/pack ", " --skill pdf"));
PASTE(Shorthands, repeat("github:"));
PASTE(ShorthandPaths, repeat("github:acme/pack/tree/main/"));
PASTE(WebHosts, repeat("github.com/"));
PASTE(WebAddresses, repeat("https://github.com/acme/pack/tree/main/"));
PASTE(SshHosts, repeat("git@github.com:"));
PASTE(CloneCommands, repeat("git clone ", "https://github.com/acme/pack"));
PASTE(SkillHubPages, repeat("skillhub.cn/skills/"));
PASTE(SkillHubInstalls, repeat("skillhub install "));
PASTE(Prose,
      repeat("请运行 npx skills add acme/pack 安装，或者看 https://github.com/acme/pack 。\n"));

}  // namespace

int main(int argc, char** argv) {
  return tarnix::bench::run_with_target_ms(argc, argv, "resolve", "1 MB paste");
}
