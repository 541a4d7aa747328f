// make_world: writes a heavy user's home for the speed checks at scale.
//
//   make_world DIR [--skills=N] [--projects=P]
//
// DIR (made when missing, refused when not empty) receives:
//   DIR/home                    the home (HOME); the XDG directories are the
//                               usual ones below it (.local/share, .cache,
//                               .config, .local/state)
//   DIR/home/.agents/skills     the library: N skills (default 10,000), each
//                               a SKILL.md with front matter, a reference
//                               file and a script
//   DIR/home/<tool dir>/skills  the skills directories of the 24 agent tools;
//                               every skill is linked into two of them,
//                               spread evenly over the 24
//   DIR/home/projects/p-NN      P projects (default 20); every skill has a
//                               copy in one of them (.agents/skills)
//   DIR/env.sh                  the variables that point a process at it
//                               (". DIR/env.sh" before ipc-call or the app)
// and the application's database in the data directory, migrated by the
// application's own code, with one library record and three deployment
// records per skill written by the record layer, the links and copies made
// by the deploy engine and each manifest built by the manifest code. So the
// world is a valid library: every deployment is healthy.
//
// --skills=0 makes an empty home with a migrated database.
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "adapters/registry.h"
#include "content/manifest.h"
#include "db/db.h"
#include "db/local_management.h"
#include "library/deploy/deploy.h"
#include "library/library_root.h"
#include "platform/paths.h"
#include "records/model.h"
#include "records/portable_path.h"
#include "util/log.h"
#include "util/timefmt.h"
#include "util/uuid.h"

namespace {

namespace fs = std::filesystem;
namespace lm = tarnix::db::local_management;
using tarnix::records::DeploymentMode;
using tarnix::records::DeploymentRecord;
using tarnix::records::DeploymentScope;
using tarnix::records::DeploymentStatus;
using tarnix::records::LibrarySkillRecord;

int usage() {
  std::cerr << "usage: make_world DIR [--skills=N] [--projects=P]\n";
  return 2;
}

bool write_file(const fs::path& path, const std::string& text) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  std::ofstream out(path, std::ios::binary);
  out << text;
  return static_cast<bool>(out);
}

// A SKILL.md of about 1.5 KB, a guide of about 3 KB and a small script.
std::string skill_text(int i) {
  std::string text = "---\nname: World Skill " + std::to_string(i) +
                     "\ndescription: Handles task " + std::to_string(i) +
                     " of the benchmark world.\nversion: 1.0." + std::to_string(i % 10) +
                     "\n---\n\n# World Skill " + std::to_string(i) + "\n\n";
  for (int line = 0; line < 24; ++line) {
    text += "- Step " + std::to_string(line) + ": read the input, check it, write the answer.\n";
  }
  return text;
}

std::string guide_text(int i) {
  std::string text = "# Guide " + std::to_string(i) + "\n\n";
  for (int line = 0; line < 40; ++line) {
    text += "When the case is " + std::to_string(line) + ", prefer the plain way; see " +
            std::to_string(i) + ".\n";
  }
  return text;
}

std::string shell_quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

struct Agent {
  std::string instance_id;
  std::string tool_type;
  fs::path skills_dir;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  int skills = 10000;
  int projects = 20;
  std::string dir_arg;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--skills=", 0) == 0) {
      skills = std::atoi(arg.c_str() + 9);
    } else if (arg.rfind("--projects=", 0) == 0) {
      projects = std::atoi(arg.c_str() + 11);
    } else if (dir_arg.empty() && arg.rfind("--", 0) != 0) {
      dir_arg = arg;
    } else {
      return usage();
    }
  }
  if (dir_arg.empty() || skills < 0 || projects < 1) return usage();

  tarnix::log::set_console(tarnix::log::Console::None);
  const auto started = std::chrono::steady_clock::now();
  std::error_code ec;
  fs::create_directories(dir_arg, ec);
  const fs::path dir = fs::canonical(dir_arg, ec);
  if (ec || !fs::is_empty(dir, ec) || ec) {
    std::cerr << "make_world: " << dir_arg << " must be an empty or new directory\n";
    return 1;
  }
  const fs::path home = dir / "home";
  fs::create_directories(home);
  const std::vector<std::pair<std::string, fs::path>> environment = {
      {"HOME", home},
      {"XDG_DATA_HOME", home / ".local" / "share"},
      {"XDG_CACHE_HOME", home / ".cache"},
      {"XDG_CONFIG_HOME", home / ".config"},
      {"XDG_STATE_HOME", home / ".local" / "state"},
  };
  std::string env_sh;
  for (const auto& [name, value] : environment) {
    fs::create_directories(value);
    ::setenv(name.c_str(), value.c_str(), 1);
    env_sh += "export " + name + "=" + shell_quote(value.string()) + "\n";
  }
  if (!write_file(dir / "env.sh", env_sh)) {
    std::cerr << "make_world: cannot write env.sh\n";
    return 1;
  }

  auto data_dir = tarnix::platform::paths::app_data_dir();
  if (!data_dir) {
    std::cerr << "make_world: " << data_dir.error() << "\n";
    return 1;
  }
  fs::create_directories(*data_dir);
  fs::permissions(*data_dir, fs::perms::owner_all, ec);
  const fs::path library =
      tarnix::library::default_library_root(tarnix::platform::paths::home_dir(), *data_dir);
  fs::create_directories(library);
  auto conn = tarnix::db::init_database(*data_dir / tarnix::db::kDatabaseFileName);
  if (!conn) {
    std::cerr << "make_world: " << conn.error().display() << "\n";
    return 1;
  }

  std::vector<Agent> agents;
  for (const auto& row : tarnix::adapters::registry::agent_table()) {
    if (row.config_dirs.empty()) continue;
    const fs::path config = home / row.config_dirs.front();
    Agent agent{row.id + ":" + tarnix::records::portable_path_string(config), row.id,
                config / "skills"};
    fs::create_directories(agent.skills_dir);
    agents.push_back(std::move(agent));
  }
  std::vector<fs::path> project_roots;
  for (int p = 0; p < projects; ++p) {
    char name[32];
    std::snprintf(name, sizeof name, "p-%02d", p);
    project_roots.push_back(home / "projects" / name);
    fs::create_directories(project_roots.back() / ".agents" / "skills");
  }

  auto fail = [](const std::string& text) {
    std::cerr << "make_world: " << text << "\n";
    return 1;
  };
  auto transaction = tarnix::db::Transaction::begin(*conn, "IMMEDIATE");
  if (!transaction) return fail(transaction.error().message);
  const std::string now = tarnix::timefmt::rfc3339_now();
  for (int i = 0; i < skills; ++i) {
    char slug_text[32];
    std::snprintf(slug_text, sizeof slug_text, "world-skill-%05d", i);
    const std::string slug = slug_text;
    const fs::path entity = library / slug;
    if (!write_file(entity / "SKILL.md", skill_text(i)) ||
        !write_file(entity / "references" / "guide.md", guide_text(i)) ||
        !write_file(entity / "scripts" / "run.sh", "#!/bin/sh\necho " + slug + "\n")) {
      return fail("cannot write " + entity.string());
    }
    fs::permissions(entity / "scripts" / "run.sh", fs::perms::owner_exec, fs::perm_options::add);
    auto manifest = tarnix::content::build_manifest(entity);
    if (!manifest) return fail(manifest.error().text());
    LibrarySkillRecord record;
    record.id = tarnix::uuid::uuid_v4();
    record.slug = slug;
    record.rel_path = slug;
    record.title = "World Skill " + std::to_string(i);
    record.description = "Handles task " + std::to_string(i) + " of the benchmark world.";
    record.version = "1.0." + std::to_string(i % 10);
    record.icon_tone = 1 + i % 12;
    record.content_hash = manifest->content_hash;
    auto manifest_json = manifest->to_json_text();
    if (!manifest_json) return fail(manifest_json.error().text());
    record.manifest_json = std::move(*manifest_json);
    record.created_at = now;
    record.updated_at = now;
    if (auto inserted = lm::insert_library_skill(*conn, record); !inserted) {
      return fail(inserted.error().display());
    }

    auto add_row = [&](const fs::path& target, DeploymentMode mode, const Agent* agent,
                       const fs::path* project) -> bool {
      DeploymentRecord d;
      d.id = tarnix::uuid::uuid_v4();
      d.library_skill_id = record.id;
      d.target_path = tarnix::records::portable_path_string(target);
      if (agent != nullptr) {
        d.scope = DeploymentScope::AgentGlobal;
        d.agent_instance_id = agent->instance_id;
        d.tool_type = agent->tool_type;
      } else {
        d.scope = DeploymentScope::Project;
        d.project_root = tarnix::records::portable_path_string(*project);
      }
      d.mode = mode;
      d.deployed_hash = manifest->content_hash;
      d.health_status = DeploymentStatus::Ok;
      d.last_checked_at = d.created_at = d.updated_at = now;
      return static_cast<bool>(lm::insert_deployment(*conn, d));
    };
    // Two links, into agents 1 + 24/2 apart, so that each agent holds an
    // even share; one copy in a project.
    for (const std::size_t a : {i % agents.size(), (i + agents.size() / 2 + 1) % agents.size()}) {
      auto linked = tarnix::library::deploy::deploy_link(entity, agents[a].skills_dir, slug, false);
      if (!linked) return fail(linked.error().text());
      if (!add_row(linked->target, DeploymentMode::Symlink, &agents[a], nullptr)) {
        return fail("cannot record the link of " + slug);
      }
    }
    const fs::path& project = project_roots[static_cast<std::size_t>(i) % project_roots.size()];
    auto copied = tarnix::library::deploy::deploy_copy_from_library(
        entity, project / ".agents" / "skills", slug);
    if (!copied) return fail(copied.error().text());
    if (!add_row(*copied, DeploymentMode::Copy, nullptr, &project)) {
      return fail("cannot record the copy of " + slug);
    }
  }
  if (auto committed = transaction->commit(); !committed) return fail(committed.error().message);

  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::cout << "world: " << skills << " skills, " << skills * 3 << " deployments (" << agents.size()
            << " agents, " << projects << " projects) in " << dir.string() << " (" << seconds
            << " s)\n";
  return 0;
}
