import { BackendError, backendErrorMessage } from "../bridge/errors";
import type { ScanIssue } from "../bridge/map/scan";
import { useTranslation, type TranslationKey } from "../i18n";
import { Button } from "../ui/Button";
import { Dialog } from "../ui/Dialog";
import { Tooltip } from "../ui/Tooltip";
import "./skills.css";

export interface ScanIssuesDialogProps {
  open: boolean;
  issues: readonly ScanIssue[];
  onClose: () => void;
}

// Title and suggestion of each known issue code.
export const SCAN_ISSUE_TEXTS: Readonly<Record<string, { title: TranslationKey; suggestion: TranslationKey }>> = {
  permission_denied: {
    title: "deviceSkills.scanIssuePermissionDenied",
    suggestion: "deviceSkills.scanIssuePermissionSuggestion",
  },
  link_outside_root: { title: "deviceSkills.scanIssueLinkOutsideRoot", suggestion: "deviceSkills.scanIssueLinkSuggestion" },
  unreadable_skill: { title: "deviceSkills.scanIssueUnreadableSkill", suggestion: "deviceSkills.scanIssueSkillSuggestion" },
  unreadable_directory: {
    title: "deviceSkills.scanIssueUnreadableDirectory",
    suggestion: "deviceSkills.scanIssueDirectorySuggestion",
  },
  foreign_link_adopt_failed: {
    title: "deviceSkills.scanIssueForeignAdoptFailed",
    suggestion: "deviceSkills.scanIssueForeignAdoptSuggestion",
  },
  library_link_adopt_failed: {
    title: "deviceSkills.scanIssueLibraryLinkAdoptFailed",
    suggestion: "deviceSkills.scanIssueLibraryLinkAdoptSuggestion",
  },
  shared_root_link_skipped: {
    title: "deviceSkills.scanIssueSharedLinkSkipped",
    suggestion: "deviceSkills.scanIssueSharedLinkSuggestion",
  },
  oversized_file: { title: "deviceSkills.scanIssueOversizedFile", suggestion: "deviceSkills.scanIssueOversizedFileSuggestion" },
  content_copy_adopt_failed: {
    title: "deviceSkills.scanIssueContentCopyAdoptFailed",
    suggestion: "deviceSkills.scanIssueContentCopyAdoptSuggestion",
  },
};

// What the last scan could not read, with a suggestion per kind of problem.
export function ScanIssuesDialog({ open, issues, onClose }: ScanIssuesDialogProps) {
  const { t, locale } = useTranslation();
  return (
    <Dialog
      open={open}
      title={t("deviceSkills.scanIssuesTitle")}
      description={t("deviceSkills.scanIssuesDescription", { count: issues.length })}
      onClose={onClose}
      className="scan-issues-dialog"
      actions={
        <Button variant="primary" onClick={onClose}>
          {t("deviceSkills.close")}
        </Button>
      }
    >
      <ul className="scan-issues-dialog__list">
        {issues.map((issue, index) => {
          const texts = Object.prototype.hasOwnProperty.call(SCAN_ISSUE_TEXTS, issue.code)
            ? SCAN_ISSUE_TEXTS[issue.code]
            : null;
          // The failure behind the problem, in the reader's language when
          // it has a code, else in the system's own words.
          const failure = issue.failure ? backendErrorMessage(new BackendError(issue.failure), locale) : "";
          return (
            <li key={`${index}:${issue.path}`} className="scan-issues-dialog__issue">
              <div className="scan-issues-dialog__header">
                {texts && <span className="scan-issues-dialog__title">{t(texts.title)}</span>}
                <span className="scan-issues-dialog__code">{issue.code}</span>
              </div>
              <Tooltip content={issue.path}>
                <code className="scan-issues-dialog__path" tabIndex={0}>
                  {issue.path}
                </code>
              </Tooltip>
              {texts && <p className="scan-issues-dialog__suggestion">{t(texts.suggestion)}</p>}
              {failure !== "" && (
                <details className="scan-issues-dialog__details">
                  <summary>{t("deviceSkills.scanIssueTechnicalDetails")}</summary>
                  <pre className="scan-issues-dialog__message">{failure}</pre>
                </details>
              )}
            </li>
          );
        })}
      </ul>
    </Dialog>
  );
}
