// The report dialog of an error toast: shows the recorded failure and sends
// it, with the newest failed requests and the user's note, to the service.

import { useEffect, useId, useState } from "react";

import { sanitizeFailureMessage } from "../bridge/sanitize";
import { cloud } from "../cloud";
import { hostReportDialog, submitErrorReport, useErrorReportStore } from "../cloud/errorReports";
import { redactOutgoing } from "../cloud/platform";
import { useTranslation } from "../i18n";
import { Alert } from "../ui/Alert";
import { Button } from "../ui/Button";
import { Dialog } from "../ui/Dialog";
import { Field } from "../ui/Field";
import { useToast } from "../ui/Toast";

export const REPORT_NOTE_MAX = 2000;

// Mounted once in the main window; shown while an event is chosen. Each
// event gets a fresh form (note, error, busy flag).
export function ErrorReportDialog() {
  const eventId = useErrorReportStore((state) => state.activeEventId);
  useEffect(() => hostReportDialog(), []);
  return eventId === null ? null : <ReportForm key={eventId} eventId={eventId} />;
}

function ReportForm({ eventId }: { eventId: string }) {
  const { t, formatDateTime } = useTranslation();
  const { showToast } = useToast();
  const [note, setNote] = useState("");
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const noteId = useId();

  const event = cloud().clientEventLog.get(eventId);
  // The message as it will be sent, once the backend has taken out what
  // must not leave; nothing is shown before.
  const [sentMessage, setSentMessage] = useState("");
  useEffect(() => {
    if (!event || event.message === "") return;
    let live = true;
    redactOutgoing(event.message).then(
      (text) => {
        if (live) setSentMessage(text);
      },
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [event]);
  const close = () => {
    if (!busy) useErrorReportStore.getState().close();
  };
  const done = () => {
    showToast(t("errors.reportSubmitted"), "success");
    useErrorReportStore.getState().close();
  };
  const send = async () => {
    if (busy) return;
    if (cloud().clientEventLog.reportIdOf(eventId) !== undefined) {
      done();
      return;
    }
    setBusy(true);
    setError(null);
    try {
      const outcome = await submitErrorReport(eventId, note);
      if (outcome === "missing") setError(t("errors.reportMissing"));
      else done();
    } catch (failure) {
      setError(sanitizeFailureMessage(failure, t("errors.reportFailed"), t));
    } finally {
      setBusy(false);
    }
  };

  return (
    <Dialog
      open
      className="ui-dialog--form error-report-dialog"
      title={t("errors.reportDialogTitle")}
      description={t("errors.reportDialogDescription")}
      onClose={close}
      closeDisabled={busy}
      actions={
        <>
          <Button variant="secondary" disabled={busy} onClick={close}>
            {t("errors.reportCancel")}
          </Button>
          <Button variant="primary" busy={busy} disabled={!event} onClick={() => void send()}>
            {t("errors.reportSubmit")}
          </Button>
        </>
      }
    >
      {event ? (
        <div className="error-report-dialog__body">
          <dl className="error-report-dialog__facts">
            <div>
              <dt>{t("errors.reportCode")}</dt>
              <dd>{event.code}</dd>
            </div>
            <div>
              <dt>{t("errors.reportTime")}</dt>
              <dd>{formatDateTime(event.occurredAt)}</dd>
            </div>
            <div>
              <dt>{t("errors.reportRequestId")}</dt>
              <dd>{event.requestId ?? "—"}</dd>
            </div>
          </dl>
          {sentMessage !== "" && <p className="error-report-dialog__message">{sentMessage}</p>}
          <Field label={t("errors.reportNoteLabel")} htmlFor={noteId}>
            <textarea
              id={noteId}
              className="ui-input error-report-dialog__note"
              rows={4}
              maxLength={REPORT_NOTE_MAX}
              placeholder={t("errors.reportNotePlaceholder")}
              value={note}
              disabled={busy}
              onChange={(change) => setNote(change.currentTarget.value)}
            />
          </Field>
          <p className="error-report-dialog__privacy">{t("errors.reportPrivacy")}</p>
          {error !== null && <Alert variant="error">{error}</Alert>}
        </div>
      ) : (
        <Alert variant="warning">{t("errors.reportMissing")}</Alert>
      )}
    </Dialog>
  );
}
