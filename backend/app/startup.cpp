#include "app/startup.h"

#include <string_view>
#include <system_error>
#include <utility>

#include "app/app_config.h"
#include "app/commands.h"
#include "commands/sync_blobs.h"
#include "content/manifest_store.h"
#include "db/damage.h"
#include "db/db.h"
#include "library/backup_recovery.h"
#include "library/capture/state.h"
#include "library/deploy/mechanics.h"
#include "library/device.h"
#include "library/import/staging.h"
#include "library/library_root.h"
#include "library/recovery/journal.h"
#include "library/space_migrate.h"
#include "library/update/package.h"
#include "platform/paths.h"
#include "util/fs_seam.h"
#include "util/lanes.h"
#include "util/log.h"
#include "util/os_error.h"
#include "util/private_file.h"
#include "util/process_lock.h"
#include "util/thread_pool.h"
#include "util/uuid.h"
#include "watcher/watcher.h"

namespace tarnix::app {

namespace {
constexpr std::string_view kTarget = "tarnix_lib::startup";
// The start-up library steps, on a connection whose process holds the
// library lock: the library root made, interrupted operations settled, and
// orphaned backups, vanished space entities and orphaned staging cleaned up.
// Each failure is a warning.
void run_startup_library_steps(db::Connection& conn, const std::filesystem::path& library_root) {
  // Without group or other write whatever the umask: agents run what the
  // library holds. An existing folder keeps its mode.
  if (auto made = fs_seam::real_fs().create_dirs(library_root); !made) {
    log::warn(kTarget, "failed to create library root {}: {}", log::path(library_root),
              made.error().reason());
  }

  // Journaled library operations a dead process left "pending" are finished
  // or undone before anything else can touch the library, and before the
  // clean-ups below judge entities by their directories: a relocation cut
  // short leaves its record's directory elsewhere until it is settled.
  if (auto recovered = library::recovery::recover_interrupted_operations(conn); !recovered) {
    log::warn(kTarget, "failed to recover interrupted library operations: {}", recovered.error());
  } else if (*recovered > 0) {
    log::info(kTarget, "settled {} interrupted library operations", *recovered);
  }

  // The skills directories' sweep stamps are a hint kept in the cache
  // directory: remembering them costs no database commit, so a start that
  // changes nothing writes nothing.
  std::filesystem::path sweep_memory;
  if (auto cache = platform::paths::app_cache_dir())
    sweep_memory = *cache / "swept-skills-dirs.json";
  if (auto cleaned = library::cleanup_orphaned_library_backups(conn, library_root,
                                                               fs_seam::real_fs(), sweep_memory);
      !cleaned) {
    log::warn(kTarget, "failed to clean orphaned library backups: {}", cleaned.error());
  }

  std::error_code is_dir_error;
  if (std::filesystem::is_directory(library_root, is_dir_error)) {
    auto reconciled = library::space_migrate::reconcile_space_copies(conn, library_root);
    if (!reconciled) {
      log::warn(kTarget, "failed to reconcile space copies: {}", reconciled.error());
    } else if (reconciled->entities_removed > 0) {
      log::info(kTarget, "reconciled space copies: removed {} missing entities, {} broken links",
                reconciled->entities_removed, reconciled->links_removed);
    }
  }

  if (auto cleaned = library::deploy::cleanup_orphaned_staging(library_root); !cleaned) {
    log::warn(kTarget, "failed to clean orphaned library staging: {}", cleaned.error());
  }
}

// Registers the database, the library root, the device key, the staging
// registry and the blob uploads' state.
void manage_shared_state(Core& core, std::shared_ptr<db::DbState> db_state) {
  core.states.manage(std::move(db_state));
  core.states.manage(
      std::make_shared<library::LibraryRoot>(library::LibraryRoot{core.library_root}));

  auto key = library::device::resolve_device_key(core.data_dir);
  if (!key) {
    log::warn(kTarget, "failed to persist device key: {}", key.error());
    key = uuid::uuid_v4();  // this run only; the next start derives it again
  }
  core.states.manage(
      std::make_shared<library::device::DeviceKey>(library::device::DeviceKey{*key}));
  // The registry of staged imports lives in memory only: empty at every start.
  core.states.manage(std::make_shared<library::import::ImportStagingState>());
  // Blob uploads go to this process's cloud base URLs only.
  core.states.manage(std::make_shared<commands::sync::CloudBlobUploads>(config::cloud_base_urls()));
}

// The lanes of the network pool's work: API calls, and pictures (with the
// other downloads the page shows), each bounded in all and per host.
lanes::Lanes& network_lanes() {
  static auto* lanes = new lanes::Lanes(  // outlives the pool's last task
      {{"api", {.in_flight = 24, .per_host = 16}}, {"picture", {.in_flight = 8, .per_host = 4}}},
      "api", [](std::function<void()> task) { thread_pool::network_pool().post(std::move(task)); });
  return *lanes;
}

}  // namespace

std::unique_ptr<Core> make_core(ipc::AppHandle& app) {
  auto core = make_core(
      app, [](std::function<void()> task) { thread_pool::worker_pool().post(std::move(task)); });
  // Requests to the cloud service wait on the network: a pool of their own
  // grows for them rather than holding the worker pool's threads, and they
  // wait their turn in lanes, so that pictures never hold API calls and one
  // slow host holds no more than its share.
  core->dispatcher->set_waiting_spawn(
      [](ipc::Dispatcher::WaitingLine line, std::function<void()> task) {
        network_lanes().post(line.lane, line.host, std::move(task));
      });
  return core;
}

std::unique_ptr<Core> make_core(ipc::AppHandle& app, ipc::Dispatcher::Spawn spawn) {
  auto core = std::make_unique<Core>();
  core->dispatcher = std::make_unique<ipc::Dispatcher>(core->states, app, std::move(spawn));
  register_commands(*core->dispatcher);
  // The watcher's state exists before anything else, empty until the
  // interface configures it.
  core->states.manage(std::make_shared<watcher::ScanWatcherState>());
  // The quick-capture state exists before any window, tray item or shortcut.
  core->states.manage(std::make_shared<library::capture::CaptureState>());
  // A restored database is opened again the way start-up opens it.
  core->states.manage(std::make_shared<db::damage::Reopen>(
      db::damage::Reopen{[c = core.get()] { return open_shared_state(*c); }}));
  return core;
}

Result<void> prepare_data_dir(Core& core) {
  TARNIX_TRY(core.data_dir, platform::paths::app_data_dir());
  // Private to the user (0700), missing ancestors too, and made so again
  // where an older version left it open. A link there was refused above
  // (app_data_dir). A failure is not reported here: opening the database
  // reports it.
  (void)private_file::ensure_dir(core.data_dir);
  if (auto logs = platform::paths::app_log_dir()) log::init(*logs);
  // What manifest builds learn is kept for the next process, in the cache
  // directory: a cold command need not read every file of the library again.
  if (auto cache = platform::paths::app_cache_dir())
    content::manifest_store::use_file(*cache / "manifests.db");
  // An update installation killed midway is rolled back or finished before
  // anything else: the application files are wholly the old or the new ones.
  if (const auto settled = library::update::settle_interrupted_installs(); settled > 0)
    log::info(kTarget, "settled {} interrupted update installations", settled);
  return Ok();
}

Result<void> open_shared_state(Core& core) {
  const std::filesystem::path lock_file = core.data_dir / db::kLockFileName;
  const std::filesystem::path db_file = core.data_dir / db::kDatabaseFileName;
  core.library_root = library::default_library_root(platform::paths::home_dir(), core.data_dir);
  // A link or a special file in the database's place is refused in words of
  // its own before SQLite follows it or fails on it.
  if (auto files = db::check_database_files(db_file); !files) {
    log::error(kTarget, "failed to initialize database: {}", files.error().text());
    return Err(std::move(files).error());
  }

  // The library lock covers the migration and every start-up library step
  // (run_startup_library_steps): another process (the desktop app or
  // ipc-call) neither migrates nor changes the library meanwhile. When
  // another process holds it and the database needs no migration, this
  // process starts without waiting: what it reads needs no lock (WAL gives
  // it a consistent view), and the start-up library steps run under the
  // lock before its first change (db::DbState::defer_until_first_change).
  process_lock::Waiting no_wait;
  no_wait.timeout = process_lock::Waiting::Clock::duration::zero();
  auto library_lock = process_lock::acquire(lock_file, no_wait);
  if (!library_lock && library_lock.error().kind() == ErrorKind::Conflict) {
    if (auto current = db::open_current_database(db_file)) {
      log::info(kTarget,
                "library lock held by another process; start-up library steps wait "
                "for this process's first change");
      auto db_state = std::make_shared<db::DbState>(std::move(*current), lock_file);
      db_state->defer_until_first_change([root = core.library_root](db::Connection& conn) {
        run_startup_library_steps(conn, root);
      });
      manage_shared_state(core, std::move(db_state));
      core.states.clear_unavailable();
      return Ok();
    }
    library_lock = process_lock::acquire(lock_file);
  }
  if (!library_lock) {
    log::error(kTarget, "failed to initialize database: {}", library_lock.error());
    return Err(std::move(library_lock).error());
  }

  auto conn = db::init_database(db_file);
  if (!conn) {
    std::string text = conn.error().display();
    log::error(kTarget, "failed to initialize database: {}", text);
    if (conn.error().kind() == db::DbError::Kind::Sqlite &&
        db::damage::is_damage(conn.error().sqlite())) {
      // The process goes on without the library: every command that needs
      // it answers that the database is damaged, and the interface offers
      // restoring a backup.
      Error damaged = conn.error().to_error();
      core.states.set_unavailable(damaged);
      return Err(std::move(damaged));
    }
    return Err(std::move(text));
  }
  run_startup_library_steps(*conn, core.library_root);
  manage_shared_state(core, std::make_shared<db::DbState>(std::move(*conn), lock_file));
  core.states.clear_unavailable();
  return Ok();
}

Result<void> windowless_setup(Core& core) {
  TARNIX_CHECK(prepare_data_dir(core));
  return open_shared_state(core);
}

}  // namespace tarnix::app
