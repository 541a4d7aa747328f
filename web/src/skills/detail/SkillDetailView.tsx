// The skill detail view (`skill-detail-page`): one skill full-page over the
// page it was opened from, with its overview (the rendered SKILL.md), its
// files with a preview of any file, and its cloud versions. In the "device"
// context it is a Device Skills record read from disk (versions when it has
// a cloud pointer); in the "cloud" context a skill of a cloud space whose
// files come from the cloud service.

import {
  Fragment,
  useCallback,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type KeyboardEvent,
  type ReactNode,
} from "react";

import type { ManifestFile } from "../../bridge/map";
import { sanitizeFailureMessage } from "../../bridge/sanitize";
import { representativePath } from "../../shared/representativePath";
import type { DeviceSkillRecord } from "../../model/deviceSkills";
import { formatByteSize, formatRelativeTime, useTranslation } from "../../i18n";
import { openExternalUrl } from "../../shared/external";
import { Button } from "../../ui/Button";
import { cx } from "../../ui/classNames";
import { Dialog } from "../../ui/Dialog";
import { Icon } from "../../ui/Icon";
import { IconButton } from "../../ui/IconButton";
import { useSkillCover } from "../coverLoader";
import { EditorLaunchButton } from "../files/EditorLaunchButton";
import { normalizePath } from "../files/fileEntries";
import { FileBrowser } from "../files/FileBrowser";
import {
  findSkillMd,
  PREVIEW_BYTE_LIMIT,
  readDeviceSkillFile,
  readImageBytes,
  readPreviewText,
  type PreviewText,
  type SkillFileReader,
} from "../files/fileReader";
import { highlightCodeFile, isExternalHref, MarkdownView, splitFrontMatter } from "../files/markdown";
import { InstalledTargetsStrip, type InstallTargetChip } from "../InstalledTargetsStrip";
import { SkillIcon, SkillImage } from "../SkillIcon";
import { useResolvedSkillIcon, type SkillIconCandidate } from "../useSkillIcon";
import { tagLabel } from "../../shared/tagVocabulary";
import {
  currentVersion,
  fitScale,
  formatVersionDate,
  imageType,
  isImageFile,
  isMarkdownPath,
  sortVersions,
  sourceLinkLabel,
  zoomIn,
  zoomOut,
  type DetailVersion,
  type SkillDetail,
} from "./detailModel";

import { UpdateSnapshots } from "./UpdateSnapshots";

import "./detail.css";

export type DetailSection = "overview" | "files" | "versions" | "snapshots";

export interface SkillDetailViewProps {
  detail: SkillDetail | null;
  // "device" (the default) or "cloud"; decides the header's actions.
  context?: "device" | "cloud";
  // The device record the detail belongs to (its newest state).
  record: DeviceSkillRecord | null;
  signedIn?: boolean;
  // True when the user only views the record's team space.
  viewer?: boolean;
  reader?: SkillFileReader;
  onClose(): void;
  onEditorLaunchError?(message: string): void;
  onUnbind?(): void;
  onUpdate?(): void;
  onReupload?(): void;
  onUpload?(): void;
  onUninstall?(): void;
  onReset?(): void;
  onRollback?(version: DetailVersion): void;
  // Reads the cloud versions again after they could not be read.
  onRetryVersions?(): void;
  // The device context: the snapshots the library copy's updates kept, with
  // their restore; the account the copy is tied for, and what follows a
  // restore.
  snapshots?: { ownerUserId: string | null; onRestored(): void };
  // The cloud context: the space's type, where the skill is installed on
  // this device, and the header's actions.
  workspaceType?: string | null;
  installedTargets?: readonly InstallTargetChip[];
  removingTargetKey?: string | null;
  onRemoveTarget?(target: InstallTargetChip): void;
  onAddTarget?(): void;
  onShare?(): void;
  onEditInfo?(): void;
  // The trial button, as the trial feature builds it.
  trialButton?: ReactNode;
  // The workspace and cloud skill the pictures belong to; a device record's
  // attribution when not given.
  workspaceId?: string | null;
  skillId?: string | null;
  // Changes when the skills' icon files may have been rewritten on disk.
  iconReloadToken?: number;
  onPublishToTeam?(): void;
  onRemoveFromWorkspace?(): void;
}

type Document =
  | { state: "idle" }
  | { state: "loading" }
  | { state: "failed"; message: string }
  | { state: "ready"; text: string; truncated: boolean };

type Preview =
  | { kind: "deleted" }
  | { kind: "image"; url: string }
  | { kind: "text"; text: string; markdown: boolean; truncated: boolean };

interface Size {
  width: number;
  height: number;
}

// Records with local changes against their cloud version.
function hasLocalChanges(record: DeviceSkillRecord): boolean {
  return (
    !record.cloudMissing &&
    record.source !== "local" &&
    (record.actionState === "can_upload" || record.actionState === "conflict")
  );
}

function Breadcrumb({ path, onFolder }: { path: string; onFolder(folder: string): void }) {
  const segments = normalizePath(path).split("/");
  return (
    <span className="skill-detail-page__breadcrumb">
      {segments.map((segment, index) => (
        <Fragment key={index}>
          {index > 0 && <span className="skill-detail-page__separator">/</span>}
          {index === segments.length - 1 ? (
            <span className="skill-detail-page__crumb skill-detail-page__crumb--current" aria-current="page">
              {segment}
            </span>
          ) : (
            <button
              type="button"
              className="skill-detail-page__crumb"
              onClick={() => onFolder(segments.slice(0, index + 1).join("/"))}
            >
              {segment}
            </button>
          )}
        </Fragment>
      ))}
    </span>
  );
}

function FrontMatterLines({ lines }: { lines: readonly string[] }) {
  if (lines.length === 0) return null;
  return (
    <div className="skill-detail-page__front-matter">
      {lines.map((line, index) => (
        <p key={index}>{line}</p>
      ))}
    </div>
  );
}

export function SkillDetailView(props: SkillDetailViewProps) {
  const { detail, record, signedIn = false, viewer = false, onClose } = props;
  const { t, locale } = useTranslation();
  const [section, setSection] = useState<DetailSection>("overview");
  const [folder, setFolder] = useState("");
  const [selected, setSelected] = useState<string | null>(null);
  const [overview, setOverview] = useState<Document>({ state: "idle" });
  const [preview, setPreview] = useState<Preview | null>(null);
  const [reading, setReading] = useState(false);
  const [readError, setReadError] = useState<string | null>(null);
  const [expanded, setExpanded] = useState<ReadonlySet<string>>(() => new Set());
  const readToken = useRef(0);
  const readerRef = useRef(props.reader);
  readerRef.current = props.reader;

  const manifest = detail?.manifest;
  const skillMd = useMemo(() => (manifest ? findSkillMd(manifest.files) : undefined), [manifest]);

  // Reads one manifest file: an image whole, text only as far as a preview
  // shows it. A path outside the manifest fails.
  const readFile = useCallback(
    async (path: string): Promise<{ file: ManifestFile; bytes?: Uint8Array; text?: PreviewText }> => {
      const file = manifest?.files.find((candidate) => normalizePath(candidate.path) === normalizePath(path));
      if (!manifest || !file) throw new Error(t("deviceSkills.detailReadFailed"));
      const reader = readerRef.current ?? readDeviceSkillFile;
      if (isImageFile(file)) return { file, bytes: await readImageBytes(reader, manifest, file) };
      return { file, text: await readPreviewText(reader, manifest, file) };
    },
    [manifest, t],
  );
  const failureText = useCallback(
    (failure: unknown) => sanitizeFailureMessage(failure, t("deviceSkills.detailReadFailed"), t),
    [t],
  );
  // The sentence shown when the versions could not be read: what failed,
  // and why when that is known.
  const versionsFailure = detail?.versionsFailure;
  const versionsFailureText = useMemo(() => {
    if (versionsFailure === undefined) return null;
    const what = t("skillDetail.versionsReadFailed");
    const why = sanitizeFailureMessage(versionsFailure, what, t);
    return why === what ? what : `${what}: ${why}`;
  }, [versionsFailure, t]);

  const loadOverview = useCallback(() => {
    const token = ++readToken.current;
    if (!skillMd) {
      setOverview({ state: "idle" });
      return;
    }
    setOverview({ state: "loading" });
    readFile(skillMd.path).then(
      ({ text }) =>
        token === readToken.current &&
        setOverview({ state: "ready", text: text?.text ?? "", truncated: text?.truncated ?? false }),
      (failure: unknown) => token === readToken.current && setOverview({ state: "failed", message: failureText(failure) }),
    );
  }, [skillMd, readFile, failureText]);

  const clearFileState = () => {
    readToken.current += 1;
    setSelected(null);
    setPreview(null);
    setReadError(null);
    setReading(false);
    setFolder("");
  };

  // A newly shown skill (or a new SKILL.md) starts at its overview. The
  // reset runs while the page is committed, before the reader can click: a
  // section picked the moment the page shows must not be taken back by it.
  const openedKey = detail ? `${detail.skill.id}\u0000${skillMd?.path ?? ""}` : null;
  const lastOpened = useRef<string | null>(null);
  useLayoutEffect(() => {
    if (openedKey === null || openedKey === lastOpened.current) return;
    lastOpened.current = openedKey;
    clearFileState();
    setSection("overview");
    setExpanded(new Set());
    loadOverview();
  }, [openedKey, loadOverview]);

  const changeSection = (next: DetailSection) => {
    clearFileState();
    setSection(next);
    if (next === "overview") loadOverview();
  };

  // The object URL of an image preview lives as long as the preview.
  const imageUrl = preview?.kind === "image" ? preview.url : null;
  useEffect(() => {
    if (!imageUrl) return;
    return () => URL.revokeObjectURL(imageUrl);
  }, [imageUrl]);

  const selectFile = (path: string) => {
    const token = ++readToken.current;
    setSelected(path);
    setReadError(null);
    setPreview(null);
    const deleted = detail?.fileChanges?.deleted.some((file) => normalizePath(file.path) === normalizePath(path));
    if (deleted) {
      setReading(false);
      setPreview({ kind: "deleted" });
      return;
    }
    setReading(true);
    readFile(path).then(
      ({ file, bytes, text }) => {
        if (token !== readToken.current) return;
        setReading(false);
        if (bytes) {
          const blob = new Blob([bytes as BlobPart], { type: imageType(file) });
          setPreview({ kind: "image", url: URL.createObjectURL(blob) });
        } else {
          setPreview({
            kind: "text",
            text: text?.text ?? "",
            markdown: isMarkdownPath(file.path),
            truncated: text?.truncated ?? false,
          });
        }
      },
      (failure: unknown) => {
        if (token !== readToken.current) return;
        setReading(false);
        setReadError(failureText(failure));
      },
    );
  };

  const backToList = () => {
    readToken.current += 1;
    setSelected(null);
    setPreview(null);
    setReadError(null);
    setReading(false);
  };

  if (!detail || !manifest) return null;
  const { skill } = detail;
  const cloudContext = props.context === "cloud";
  const showVersions = cloudContext || !record || (skill.hasCloudPointer && !skill.cloudMissing);
  const changed = detail.fileChanges
    ? Object.keys(detail.fileChanges.byPath).length + detail.fileChanges.deleted.length > 0
    : false;

  const sections: { id: DetailSection; label: string; icon: string; dot?: boolean }[] = [
    { id: "overview", label: t("skillDetail.overview"), icon: "jinengxiangqing" },
    { id: "files", label: t("skillDetail.files"), icon: "wenjianjia", dot: changed },
  ];
  if (showVersions) sections.push({ id: "versions", label: t("skillDetail.versions"), icon: "lishi" });
  const librarySkillId = !cloudContext ? (record?.library?.librarySkillId ?? null) : null;
  if (librarySkillId && props.snapshots) sections.push({ id: "snapshots", label: t("skillDetail.snapshots"), icon: "refresh-bold" });

  // The editor opens the library copy, else the path that stands for the skill.
  const directory = record
    ? record.library?.libraryPath || representativePath(record.skill) || manifest.rootPath
    : manifest.rootPath;
  const modified = skill.modifiedAt === null ? "" : formatRelativeTime(skill.modifiedAt, locale, t("common.justNow"));

  let badge: { label: string; danger?: boolean } | null = null;
  if (skill.cloudMissing) badge = { label: t("skillDetail.cloudMissing"), danger: true };
  else if (skill.sourceBadge) {
    badge = { label: skill.sourceBadge === "personal" ? t("nav.personalSkills") : t("nav.teamSkills") };
  }

  const actionState = record?.actionState;
  const cloudSkillId = record?.library?.cloudSkillId ?? null;
  const actions = cloudContext ? (
    <>
      {props.onEditInfo && <Button onClick={props.onEditInfo}>{t("deviceSkills.editCloudInfoAction")}</Button>}
      {props.trialButton}
      {props.onPublishToTeam && <Button onClick={props.onPublishToTeam}>{t("skillDetail.publishToTeam")}</Button>}
      {props.onRemoveFromWorkspace && (
        <Button variant="danger" onClick={props.onRemoveFromWorkspace}>
          {t("skillDetail.removeWorkspace")}
        </Button>
      )}
    </>
  ) : (
    <>
      {props.onEditorLaunchError && (
        <EditorLaunchButton path={directory} onLaunchError={props.onEditorLaunchError} />
      )}
      {props.onUnbind && skill.hasCloudPointer && <Button onClick={props.onUnbind}>{t("skillDetail.unbind")}</Button>}
      {props.onUpdate && actionState === "can_update" && !skill.cloudMissing && (
        <Button variant="primary" onClick={props.onUpdate}>
          {t("deviceSkills.update")}
        </Button>
      )}
      {props.onReupload &&
        actionState === "can_upload" &&
        !skill.cloudMissing &&
        record?.source !== "local" &&
        !viewer &&
        signedIn &&
        cloudSkillId && (
          <Button variant="primary" onClick={props.onReupload}>
            {t("deviceSkills.reupload")}
          </Button>
        )}
      {props.onUpload && actionState === "can_upload" && !skill.cloudMissing && record?.source === "local" && (
        <Button variant="primary" onClick={props.onUpload}>
          {t("deviceSkills.upload")}
        </Button>
      )}
      {props.onUninstall && (
        <Button variant="danger" onClick={props.onUninstall}>
          {t("deviceSkills.uninstall")}
        </Button>
      )}
    </>
  );

  const split = overview.state === "ready" ? splitFrontMatter(overview.text) : null;
  // Said above a preview that shows only the head of a large file, with the
  // way to the whole of it.
  const truncatedNotice = (
    <div className="skill-detail-page__notice" role="status">
      <span>{t("skillDetail.previewTruncated", { size: formatByteSize(PREVIEW_BYTE_LIMIT) })}</span>
      {props.onEditorLaunchError && <EditorLaunchButton path={directory} onLaunchError={props.onEditorLaunchError} />}
    </div>
  );
  const sortedVersions = sortVersions(detail.cloudVersions);

  const baseVersion = cloudContext ? null : (record?.library?.baseVersion ?? null);
  const current = currentVersion(sortedVersions, baseVersion);
  const shownVersion =
    (baseVersion ? detail.cloudVersions.find((v) => v.id === baseVersion || v.versionNo === baseVersion)?.versionNo : null) ??
    skill.version;
  const timeBadge = cloudContext ? t("deviceSkills.badgeUpdated", { time: modified }) : t("deviceSkills.lastModified", { time: modified });
  const badges = [...skill.tags.map((slug) => tagLabel(slug, locale)), ...(modified ? [timeBadge] : [])];
  if (shownVersion) badges.push(`v ${shownVersion}`);
  const sourceUrl = skill.source?.url ?? "";

  const overviewBody = (
    <div className="skill-detail-page__overview">
      {skill.displayDescription && <p className="skill-detail-page__description">{skill.displayDescription}</p>}
      {sourceUrl && (
        <p className="skill-detail-page__source">
          {t("skillDetail.source")}：
          <a
            href={isExternalHref(sourceUrl) ? sourceUrl : undefined}
            target="_blank"
            rel="noopener noreferrer"
            onClick={(event) => {
              event.preventDefault();
              if (isExternalHref(sourceUrl)) void openExternalUrl(sourceUrl);
            }}
          >
            {sourceLinkLabel(sourceUrl)}
          </a>
        </p>
      )}
      {badges.length > 0 && (
        <div className="skill-detail-page__badges">
          {badges.map((text, index) => (
            <span key={`${index}:${text}`} className="skill-detail-page__badge">
              {text}
            </span>
          ))}
        </div>
      )}
      {(skill.displayDescription || badges.length > 0) && <hr className="skill-detail-page__divider" />}
      {overview.state === "loading" && <p className="skill-detail-page__hint">{t("deviceSkills.loadingDetails")}</p>}
      {overview.state === "failed" && (
        <p className="skill-detail-page__error" role="alert">
          {t("deviceSkills.detailReadFailed")}: {overview.message}
        </p>
      )}
      {overview.state === "ready" && overview.truncated && truncatedNotice}
      {split && split.body.trim() !== "" && <MarkdownView text={split.body} className="skill-detail-page__document" />}
    </div>
  );

  const showReset =
    props.onReset && record?.library && hasLocalChanges(record) ? (
      <Button size="small" onClick={props.onReset}>
        {t("deviceSkills.resetSkill")}
      </Button>
    ) : undefined;

  const filesBody =
    selected === null ? (
      <FileBrowser
        files={manifest.files}
        folderPath={folder}
        onFolderChange={setFolder}
        changes={detail.fileChanges}
        headerExtra={showReset}
        onSelectFile={selectFile}
      />
    ) : (
      <FilePreview
        path={selected}
        preview={preview}
        truncatedNotice={truncatedNotice}
        reading={reading}
        error={readError}
        onBack={backToList}
        onFolder={(path) => {
          backToList();
          setFolder(path);
        }}
      />
    );

  const versionsBody = (
    <VersionList
      versions={sortedVersions}
      failure={versionsFailureText}
      pending={Boolean(detail.versionsPending)}
      onRetry={props.onRetryVersions}
      current={current}
      expanded={expanded}
      showAuthor={(cloudContext ? props.workspaceType : record?.library?.workspaceType) === "team" || (cloudContext ? props.workspaceType : record?.library?.workspaceType) === "creator"}
      onToggle={(id) =>
        setExpanded((previous) => {
          const next = new Set(previous);
          if (next.has(id)) next.delete(id);
          else next.add(id);
          return next;
        })
      }
      onRollback={!cloudContext && props.onRollback && cloudSkillId && !skill.cloudMissing ? props.onRollback : undefined}
    />
  );

  return (
    <Dialog open bare className="skill-detail-page" title={skill.name} onClose={onClose}>
      <nav className="skill-detail-page__nav">
        <Button variant="ghost" className="skill-detail-page__back" icon={<Icon name="chevron-left-bold" />} onClick={onClose}>
          {t("skillDetail.back")}
        </Button>
        <ul className="skill-detail-page__sections">
          {sections.map((entry) => (
            <li key={entry.id}>
              <button
                type="button"
                className={cx("skill-detail-page__section", section === entry.id && "skill-detail-page__section--active")}
                aria-current={section === entry.id ? "page" : undefined}
                onClick={() => changeSection(entry.id)}
              >
                <Icon name={entry.icon} className="skill-detail-page__section-icon" />
                <span>{entry.label}</span>
                {entry.dot && <span className="skill-detail-page__dot" aria-hidden="true" />}
              </button>
            </li>
          ))}
        </ul>
      </nav>
      <div className="skill-detail-page__main">
        <header className="skill-detail-page__header">
          <DetailPicture
            detail={detail}
            workspaceId={props.workspaceId ?? props.record?.library?.workspaceId ?? null}
            skillId={props.skillId ?? props.record?.library?.cloudSkillId ?? (cloudContext ? detail.skill.id : null)}
            iconReloadToken={props.iconReloadToken ?? 0}
          />
          <div className="skill-detail-page__heading">
            <div className="skill-detail-page__title-row">
              <h2 className="skill-detail-page__title" title={skill.name}>
                {skill.name}
              </h2>
              {cloudContext && props.onShare && (
                <Button size="small" variant="ghost" onClick={props.onShare}>
                  {t("deviceSkills.share")}
                </Button>
              )}
            </div>
            {cloudContext && (
              <InstalledTargetsStrip
                targets={props.installedTargets ?? []}
                showInstalledLabel={false}
                removingKey={props.removingTargetKey}
                onRemove={props.onRemoveTarget}
                onAdd={props.onAddTarget}
                className="skill-detail-page__targets"
              />
            )}
            {!cloudContext && (modified || badge) && (
              <div className="skill-detail-page__subtitle">
                {modified && <span>{t("deviceSkills.lastModified", { time: modified })}</span>}
                {badge && (
                  <span className={cx("skill-detail-page__origin", badge.danger && "skill-detail-page__origin--danger")}>
                    {badge.label}
                  </span>
                )}
              </div>
            )}
          </div>
          <div className="skill-detail-page__actions">{actions}</div>
        </header>
        <div className="skill-detail-page__content">
          {section === "overview" && overviewBody}
          {section === "files" && filesBody}
          {section === "versions" && versionsBody}
          {section === "snapshots" && librarySkillId && props.snapshots && (
            <UpdateSnapshots
              librarySkillId={librarySkillId}
              ownerUserId={props.snapshots.ownerUserId}
              skillName={skill.name}
              versions={detail.cloudVersions}
              reloadKey={`${record?.library?.updatedAt ?? ""}\u0000${record?.library?.baseVersion ?? ""}`}
              onRestored={props.snapshots.onRestored}
            />
          )}
        </div>
      </div>
    </Dialog>
  );
}

const NO_ICON_CANDIDATES: readonly SkillIconCandidate[] = [];

interface DetailPictureProps {
  detail: SkillDetail;
  workspaceId: string | null;
  skillId: string | null;
  iconReloadToken: number;
}

function DetailPicture({ detail, workspaceId, skillId, iconReloadToken }: DetailPictureProps) {
  const { skill } = detail;
  const cover = useSkillCover(skill.cover, workspaceId, skillId);
  const showCover = (skill.displayStyle === "cover" || skill.displayStyle == null) && Boolean(cover.url);
  // A device skill's icon is read as its card reads it; the cover layout
  // reads none.
  const resolved = useResolvedSkillIcon(showCover ? NO_ICON_CANDIDATES : (detail.iconCandidates ?? NO_ICON_CANDIDATES), iconReloadToken);
  if (showCover && cover.url) {
    return (
      <span className="skill-detail-page__cover">
        <SkillImage url={cover.url} />
      </span>
    );
  }
  return <SkillIcon className="skill-detail-page__icon" name={skill.name} tone={skill.iconTone} imageUrl={resolved ?? skill.icon} />;
}

interface FilePreviewProps {
  path: string;
  preview: Preview | null;
  truncatedNotice: ReactNode;
  reading: boolean;
  error: string | null;
  onBack(): void;
  onFolder(path: string): void;
}

function FilePreview({ path, preview, truncatedNotice, reading, error, onBack, onFolder }: FilePreviewProps) {
  const { t } = useTranslation();
  const image = preview?.kind === "image" ? preview.url : null;
  const zoom = useImageZoom(image);
  return (
    <div className="skill-detail-page__preview">
      <div className="skill-detail-page__preview-header">
        <IconButton label={t("skillDetail.back")} icon={<Icon name="chevron-left-bold" />} onClick={onBack} />
        <Breadcrumb path={path} onFolder={onFolder} />
        {image && (
          <div className="skill-detail-page__zoom" role="group" aria-label={t("skillDetail.imageZoom")}>
            <button type="button" aria-label={t("skillDetail.zoomOut")} onClick={zoom.zoomOut}>
              −
            </button>
            <button type="button" className="skill-detail-page__zoom-value" aria-label={t("skillDetail.fitImage")} onClick={zoom.fit}>
              {Math.round(zoom.scale * 100)}%
            </button>
            <button type="button" aria-label={t("skillDetail.zoomIn")} onClick={zoom.zoomIn}>
              +
            </button>
          </div>
        )}
      </div>
      <div
        ref={zoom.boxRef}
        className={cx("skill-detail-page__preview-body", image && "skill-detail-page__preview-body--image")}
      >
        {preview?.kind === "deleted" && <p className="skill-detail-page__hint">{t("skillDetail.deletedPreviewHint")}</p>}
        {reading && <p className="skill-detail-page__hint">{t("deviceSkills.loadingDetails")}</p>}
        {error !== null && (
          <p className="skill-detail-page__error" role="alert">
            {error}
          </p>
        )}
        {image && (
          <img
            className="skill-detail-page__image"
            src={image}
            alt={path}
            draggable={false}
            data-sized={zoom.natural ? "" : undefined}
            style={zoom.natural ? { width: zoom.natural.width * zoom.scale, height: zoom.natural.height * zoom.scale } : undefined}
            ref={(element) => {
              if (element?.complete && element.naturalWidth > 0 && !zoom.natural) {
                zoom.setNatural({ width: element.naturalWidth, height: element.naturalHeight });
              }
            }}
            onLoad={(event) =>
              zoom.setNatural({ width: event.currentTarget.naturalWidth, height: event.currentTarget.naturalHeight })
            }
          />
        )}
        {preview?.kind === "text" && preview.truncated && truncatedNotice}
        {preview?.kind === "text" &&
          (preview.markdown ? (
            <MarkdownPreview text={preview.text} />
          ) : (
            <CodePreview path={path} text={preview.text} />
          ))}
      </div>
    </div>
  );
}

// A text file in a preformatted block, coloured when it is code of a known language.
function CodePreview({ path, text }: { path: string; text: string }) {
  const html = useMemo(() => highlightCodeFile(path, text), [path, text]);
  if (html === null) return <pre className="skill-detail-page__text">{text}</pre>;
  return (
    <div className="markdown-body skill-detail-page__code">
      <pre className="hljs">
        <code dangerouslySetInnerHTML={{ __html: html }} />
      </pre>
    </div>
  );
}

function MarkdownPreview({ text }: { text: string }) {
  const split = useMemo(() => splitFrontMatter(text), [text]);
  return (
    <>
      <FrontMatterLines lines={split.frontMatter} />
      <MarkdownView text={split.body} className="skill-detail-page__document" />
    </>
  );
}

// The zoom of an image preview: it starts at the scale that fits the box,
// steps by 1.25 between 0.1 and 5, and follows Control (or Command) with the
// mouse wheel.
function useImageZoom(image: string | null) {
  const [box, setBox] = useState<HTMLDivElement | null>(null);
  const [boxSize, setBoxSize] = useState<Size | null>(null);
  // Both belong to the image they were taken for: a new image starts
  // unmeasured, at the fit scale.
  const [measured, setMeasured] = useState<{ image: string; size: Size } | null>(null);
  const [zoomed, setZoomed] = useState<{ image: string; zoom: number } | null>(null);
  const natural = image !== null && measured?.image === image ? measured.size : null;
  const chosen = image !== null && zoomed?.image === image ? zoomed.zoom : null;
  const setNatural = (size: Size) => image !== null && setMeasured({ image, size });
  const setChosen = (zoom: number | null) => image !== null && setZoomed(zoom === null ? null : { image, zoom });

  useLayoutEffect(() => {
    if (!box) return;
    const measure = () => {
      const style = getComputedStyle(box);
      const horizontal = parseFloat(style.paddingLeft) + parseFloat(style.paddingRight) || 0;
      const vertical = parseFloat(style.paddingTop) + parseFloat(style.paddingBottom) || 0;
      setBoxSize({ width: box.clientWidth - horizontal, height: box.clientHeight - vertical });
    };
    measure();
    if (typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(measure);
    observer.observe(box);
    return () => observer.disconnect();
  }, [box]);

  const fit = fitScale(boxSize, natural);
  const scale = chosen ?? fit;
  const latestScale = useRef(scale);
  latestScale.current = scale;

  useEffect(() => {
    if (!box || !image) return;
    const onWheel = (event: WheelEvent) => {
      if (!event.ctrlKey && !event.metaKey) return;
      event.preventDefault();
      setZoomed({ image, zoom: event.deltaY < 0 ? zoomIn(latestScale.current) : zoomOut(latestScale.current) });
    };
    box.addEventListener("wheel", onWheel, { passive: false });
    return () => box.removeEventListener("wheel", onWheel);
  }, [box, image]);

  return {
    boxRef: setBox,
    natural,
    setNatural,
    scale,
    zoomIn: () => setChosen(zoomIn(scale)),
    zoomOut: () => setChosen(zoomOut(scale)),
    fit: () => setChosen(null),
  };
}

interface VersionListProps {
  versions: readonly DetailVersion[];
  // The sentence saying that the versions could not be read, and why.
  failure: string | null;
  pending: boolean;
  onRetry?(): void;
  current: DetailVersion | undefined;
  expanded: ReadonlySet<string>;
  showAuthor: boolean;
  onToggle(id: string): void;
  onRollback?(version: DetailVersion): void;
}

function VersionList({ versions, failure, pending, onRetry, current, expanded, showAuthor, onToggle, onRollback }: VersionListProps) {
  const { t } = useTranslation();
  if (pending) return <p className="skill-detail-page__hint">{t("deviceSkills.loadingDetails")}</p>;
  if (failure !== null) {
    return (
      <div className="skill-detail-page__versions-failed">
        <p className="skill-detail-page__error" role="alert">
          {failure}
        </p>
        {onRetry && <Button onClick={onRetry}>{t("deviceSkills.retry")}</Button>}
      </div>
    );
  }
  if (versions.length === 0) return <p className="skill-detail-page__hint">{t("skills.noAvailableVersion")}</p>;
  return (
    <ol className="skill-detail-page__versions">
      {versions.map((version) => {
        const isCurrent = version.id === current?.id;
        const open = isCurrent || expanded.has(version.id);
        const notes = version.releaseNotes?.trim() || t("skillDetail.versionNotesEmpty");
        const toggle = () => !isCurrent && onToggle(version.id);
        const onKeyDown = (event: KeyboardEvent) => {
          if (event.target !== event.currentTarget) return;
          if (event.key === "Enter" || event.key === " ") {
            event.preventDefault();
            toggle();
          }
        };
        return (
          <li key={version.id} className={cx("skill-detail-page__version", isCurrent && "skill-detail-page__version--current")}>
            <div
              className="skill-detail-page__version-row"
              role={isCurrent ? undefined : "button"}
              tabIndex={isCurrent ? undefined : 0}
              aria-expanded={isCurrent ? undefined : open}
              onClick={toggle}
              onKeyDown={onKeyDown}
            >
              {isCurrent ? (
                <span className="skill-detail-page__version-dot" aria-hidden="true" />
              ) : (
                <Icon name={open ? "chevron-down-bold" : "chevron-right-bold"} className="skill-detail-page__version-chevron" />
              )}
              <span className="skill-detail-page__version-number">v {version.versionNo}</span>
              {isCurrent && <span className="skill-detail-page__version-current">{t("skillDetail.versionCurrent")}</span>}
              {!isCurrent && onRollback && (
                <Button
                  size="small"
                  onClick={(event) => {
                    event.stopPropagation();
                    onRollback(version);
                  }}
                >
                  {t("skillDetail.switchVersion")}
                </Button>
              )}
              {showAuthor && version.createdByDisplayName && (
                <span className="skill-detail-page__version-author">
                  {t("skillDetail.versionAuthor", { name: version.createdByDisplayName })}
                </span>
              )}
              <span className="skill-detail-page__version-date">{formatVersionDate(version.createdAt)}</span>
            </div>
            {open && <p className="skill-detail-page__version-notes">{notes}</p>}
          </li>
        );
      })}
    </ol>
  );
}
