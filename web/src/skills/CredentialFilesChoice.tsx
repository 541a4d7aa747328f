import { useTranslation } from "../i18n";
import type { CredentialFile } from "../bridge/map";
import { cx } from "../ui/classNames";
import "./skills.css";

// The credential files of a skill about to be uploaded: named with why, each
// left out of the upload unless its box is ticked.
export function CredentialFilesChoice({
  files,
  isKept,
  onKeep,
  busy,
  className,
}: {
  files: readonly CredentialFile[];
  isKept(path: string): boolean;
  onKeep(path: string, keep: boolean): void;
  busy: boolean;
  className?: string;
}) {
  const { t } = useTranslation();
  return (
    <div className={cx("credential-files", className)} role="group" aria-label={t("deviceSkills.credentialFilesTitle")}>
      <p className="credential-files__notice">{t("deviceSkills.credentialFilesNotice")}</p>
      <ul className="credential-files__list">
        {files.map(({ path, kind }) => (
          <li key={path} className="credential-files__item" data-path={path} data-kind={kind}>
            <label>
              <input type="checkbox" disabled={busy} checked={isKept(path)} onChange={(event) => onKeep(path, event.currentTarget.checked)} />
              <code className="credential-files__path">{path}</code>
              <span className="credential-files__reason">{t(`deviceSkills.credentialReason.${kind}`)}</span>
              <span className="credential-files__keep">{t("deviceSkills.credentialFileKeep")}</span>
            </label>
          </li>
        ))}
      </ul>
    </div>
  );
}
