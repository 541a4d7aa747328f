// The file browser of a skill (`skill-file-browser`): one folder at a time,
// directories first, with the changes of a local copy against its cloud
// version as badges and dots.

import { Fragment, useState, type ReactNode } from "react";

import type { ManifestFile } from "../../bridge/map";
import { useTranslation } from "../../i18n";
import { cx } from "../../ui/classNames";
import { Icon } from "../../ui/Icon";
import { IconButton } from "../../ui/IconButton";
import { Tooltip } from "../../ui/Tooltip";
import {
  browserEntries,
  changeBeneath,
  changeCount,
  formatFileSize,
  normalizeChangeSet,
  normalizePath,
  type BrowserEntry,
  type ChangeKind,
  type FileChangeSet,
} from "./fileEntries";

import "./files.css";

export interface FileBrowserLabels {
  fileCount(count: number): string;
  back: string;
  files: string;
  changeSummary(count: number): string;
  fileAdded: string;
  fileModified: string;
  fileDeleted: string;
}

export interface FileBrowserProps {
  files: readonly ManifestFile[];
  labels?: Partial<FileBrowserLabels>;
  selectedPath?: string | null;
  // The folder shown ("" for the top). When given, the caller holds it and
  // receives every change through onFolderChange; otherwise the browser
  // keeps it.
  folderPath?: string;
  onFolderChange?(path: string): void;
  changes?: FileChangeSet;
  headerExtra?: ReactNode;
  onSelectFile(path: string): void;
  className?: string;
}

function ChangeBadge({ change, label }: { change: ChangeKind; label: string }) {
  return <span className={cx("skill-file-change-badge", `skill-file-change-badge--${change}`)}>{label}</span>;
}

export function FileBrowser({
  files,
  labels: given,
  selectedPath,
  folderPath,
  onFolderChange,
  changes: givenChanges,
  headerExtra,
  onSelectFile,
  className,
}: FileBrowserProps) {
  const { t } = useTranslation();
  const labels: FileBrowserLabels = {
    fileCount: (count) => t("skillDetail.fileCount", { count }),
    back: t("skillDetail.back"),
    files: t("skillDetail.files"),
    changeSummary: (count) => t("skillDetail.changeSummary", { count }),
    fileAdded: t("skillDetail.fileAdded"),
    fileModified: t("skillDetail.fileModified"),
    fileDeleted: t("skillDetail.fileDeleted"),
    ...given,
  };
  const changeLabel: Record<ChangeKind, string> = {
    added: labels.fileAdded,
    modified: labels.fileModified,
    deleted: labels.fileDeleted,
  };

  const [ownFolder, setOwnFolder] = useState("");
  const folder = folderPath ?? ownFolder;
  const openFolder = (path: string) => {
    if (folderPath === undefined) setOwnFolder(path);
    onFolderChange?.(path);
  };

  const changes = normalizeChangeSet(givenChanges);
  const segments = folder === "" ? [] : folder.split("/");
  const entries = browserEntries(files, folder, changes);
  const changed = changeCount(changes);
  const selected = selectedPath == null ? null : normalizePath(selectedPath);

  const row = (entry: BrowserEntry) => {
    if (entry.kind === "directory") {
      const beneath = entry.change ? undefined : changeBeneath(entry.path, changes);
      return (
        <button
          type="button"
          className={cx(
            "skill-file-browser__row",
            "skill-file-browser__row--directory",
            entry.change === "deleted" && "skill-file-browser__row--deleted",
          )}
          onClick={() => openFolder(entry.path)}
        >
          <Icon name="chevron-right-bold" className="skill-file-browser__chevron" />
          <Icon name="wenjianjia" className="skill-file-browser__icon" />
          <span className="skill-file-browser__name">{entry.name}</span>
          {entry.change && <ChangeBadge change={entry.change} label={changeLabel[entry.change]} />}
          {beneath && (
            <span
              className={cx("skill-file-browser__dot", `skill-file-browser__dot--${beneath}`)}
              role="img"
              aria-label={changeLabel[beneath]}
            />
          )}
        </button>
      );
    }
    const change: ChangeKind | undefined = entry.deleted ? "deleted" : changes?.byPath[entry.path];
    return (
      <Tooltip content={entry.path}>
        <button
          type="button"
          className={cx(
            "skill-file-browser__row",
            "skill-file-browser__row--file",
            entry.deleted && "skill-file-browser__row--deleted",
            selected === entry.path && "skill-file-browser__row--selected",
          )}
          aria-current={selected === entry.path ? "true" : undefined}
          onClick={() => onSelectFile(entry.path)}
        >
          <Icon name="wenjian" className="skill-file-browser__icon" />
          <span className="skill-file-browser__name">{entry.name}</span>
          {change && <ChangeBadge change={change} label={changeLabel[change]} />}
          <span className="skill-file-browser__size">{formatFileSize(entry.file.size)}</span>
        </button>
      </Tooltip>
    );
  };

  return (
    <div className={cx("skill-file-browser", className)}>
      <div className="skill-file-browser__header">
        {segments.length === 0 ? (
          <span className="skill-file-browser__count">{labels.fileCount(files.length)}</span>
        ) : (
          <>
            <IconButton
              label={labels.back}
              icon={<Icon name="chevron-left-bold" />}
              className="skill-file-browser__back"
              onClick={() => openFolder(segments.slice(0, -1).join("/"))}
            />
            <span className="skill-file-browser__breadcrumb">
              {segments.map((segment, index) => (
                <Fragment key={index}>
                  {index > 0 && <span className="skill-file-browser__separator">/</span>}
                  {index === segments.length - 1 ? (
                    <span className="skill-file-browser__crumb skill-file-browser__crumb--current" aria-current="location">
                      {segment}
                    </span>
                  ) : (
                    <button
                      type="button"
                      className="skill-file-browser__crumb"
                      onClick={() => openFolder(segments.slice(0, index + 1).join("/"))}
                    >
                      {segment}
                    </button>
                  )}
                </Fragment>
              ))}
            </span>
          </>
        )}
        {changed > 0 && <span className="skill-file-browser__summary">{labels.changeSummary(changed)}</span>}
        {headerExtra}
      </div>
      <ul className="skill-file-browser__list" aria-label={labels.files}>
        {entries.map((entry) => (
          <li key={`${entry.kind}:${entry.path}`} className="skill-file-browser__item">
            {row(entry)}
          </li>
        ))}
      </ul>
    </div>
  );
}
