// The SQL access layer of the local library, one header per table family
// under db/local_management/; this header includes them all.
//
// Library entities (library_skills) with their tags and display values, per-account
// attributions (library_skill_attributions), deployments
// (skill_deployments) and the wishes to restore them (deployment_intents),
// the operation journal (library_operations), staged icon images
// (skill_icon_staging), the interface's scan bookkeeping
// (local_skill_scan_state), the local version history of skill directories
// (local_skill_versions) and download snapshots (local_download_snapshots).
//
// Every function takes the open connection; the caller holds the DbState
// lock for the whole call. Statements bind numbered parameters; each record
// type is read with one fixed column list and mapped by position. An UPDATE
// or DELETE that matches no row succeeds; a lookup that finds no row answers
// nullopt. Functions run inside the caller's transaction when one is open
// and in autocommit mode otherwise; only delete_library_skill (when the
// caller has none) and save_scan_state open a transaction of their own.
// Failures of the SQLite layer are DbError::Sqlite ("sqlite error: ..."),
// JSON writing failures DbError::Json. Nothing here logs, retries or touches
// the file system.
#pragma once

#include "db/local_management/attributions.h"
#include "db/local_management/deployment_intents.h"
#include "db/local_management/deployments.h"
#include "db/local_management/display.h"
#include "db/local_management/download_snapshots.h"
#include "db/local_management/icon_staging.h"
#include "db/local_management/operations.h"
#include "db/local_management/scan_state.h"
#include "db/local_management/skills.h"
#include "db/local_management/tags.h"
#include "db/local_management/versions.h"
