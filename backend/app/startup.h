// The application core shared by the desktop shell and ipc-call.
//
// make_core() builds the state registry and the dispatcher with every
// command registered, bound to the given application handle and to the
// worker pool. windowless_setup() then performs, in order, the start-up
// steps that need no window: the application data directory, the log
// files, the database, the library root (created when missing) and the
// registration of DbState and LibraryRoot (further steps join as their
// subsystems land). The desktop shell runs the same steps, the database
// ones on a thread of their own while it builds its windows.
#pragma once

#include <filesystem>
#include <memory>

#include "ipc/dispatcher.h"
#include "util/result.h"

namespace tarnix::app {

struct Core {
  ipc::StateRegistry states;
  std::unique_ptr<ipc::Dispatcher> dispatcher;
  std::filesystem::path data_dir;
  std::filesystem::path library_root;
};

std::unique_ptr<Core> make_core(ipc::AppHandle& app);
// The same with async commands handed to `spawn` instead of the worker pool.
std::unique_ptr<Core> make_core(ipc::AppHandle& app, ipc::Dispatcher::Spawn spawn);

// The windowless start-up steps, in order: resolve the data directory
// (failure stops start-up, core.data_dir stays empty), create it (0700,
// missing ancestors too; an existing one is set to 0700), start logging,
// keep manifests in <cache_dir>/manifests.db (content/manifest_store.h);
// settle update installations killed midway in the install prefix
// (library::update::settle_interrupted_installs); try the library lock
// <data_dir>/tarnix.lock (util/process_lock.h) once. Held: open and migrate
// <data_dir>/tarnix.db (a failure is logged as
// "failed to initialize database: {}" and returned as the DbError's display
// text, with core.data_dir set), then the start-up library steps under the
// lock: create the library root, finish or undo the library operations a
// dead process left pending (library::recovery), recover orphaned library
// backups, retire vanished space entities, empty orphaned library staging.
// Held by another process: when the database already has every migration
// (db::open_current_database), it is opened without waiting and the
// start-up library steps are left for this process's first change
// (db::DbState::defer_until_first_change), so that a command that only
// reads answers at once; otherwise start-up waits for the lock (up to 30 s;
// a failure is logged and returned like a database failure) and goes on as
// above. Then register DbState and LibraryRoot, derive and register the
// device key (a random key for this run when it cannot be derived), the
// import staging registry and the blob uploads' state with the cloud base
// URLs (config::cloud_base_urls). Every step after the database only
// logs its failure.
Result<void> windowless_setup(Core& core);

// The two halves of windowless_setup, for the desktop shell: prepare_data_dir
// resolves and creates the data directory, starts logging and settles
// interrupted update installations; open_shared_state does the rest and may
// run on another thread (the shell builds its windows meanwhile and holds
// the interface's calls until it has returned).
Result<void> prepare_data_dir(Core& core);
Result<void> open_shared_state(Core& core);

}  // namespace tarnix::app
