// The main window's content while the library database is damaged: what
// happened, the backup a restore puts in place, and the restore itself.

import { sanitizeFailureMessage } from "../bridge/sanitize";
import { useTranslation } from "../i18n";
import { Button } from "../ui/Button";
import { EmptyState } from "../ui/EmptyState";
import { restoreFromBackup, useLibraryDatabaseStore } from "./libraryDatabase";

export function DatabaseRecovery() {
  const { t } = useTranslation();
  const state = useLibraryDatabaseStore((store) => store.state);
  const phase = useLibraryDatabaseStore((store) => store.phase);
  const failure = useLibraryDatabaseStore((store) => store.failure);
  if (!state?.damaged) return null;
  const busy = phase === "restoring" || phase === "scanning";
  return (
    <div className="database-recovery" data-testid="database-recovery">
      <EmptyState
        title={t("databaseRecovery.title")}
        description={
          <>
            <p>{t("databaseRecovery.body")}</p>
            {state.backup !== null ? (
              <p className="database-recovery__path" data-testid="database-recovery-backup">
                {t("databaseRecovery.backup", { path: state.backup })}
              </p>
            ) : (
              <p className="database-recovery__path" data-testid="database-recovery-no-backup">
                {t("databaseRecovery.noBackup", { path: state.backupsDir })}
              </p>
            )}
            {phase === "failed" && (
              <p role="alert" className="database-recovery__failure">
                {sanitizeFailureMessage(failure, t("databaseRecovery.failed"), t)}
              </p>
            )}
          </>
        }
        actions={
          state.backup !== null && (
            <Button variant="primary" busy={busy} onClick={() => void restoreFromBackup()}>
              {phase === "scanning"
                ? t("databaseRecovery.scanning")
                : phase === "restoring"
                  ? t("databaseRecovery.restoring")
                  : t("databaseRecovery.restore")}
            </Button>
          )
        }
      />
    </div>
  );
}
