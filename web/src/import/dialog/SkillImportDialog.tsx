// The import dialog: screenshots or local folders in, the found skills with
// their status in the target space, the import's progress and one result
// per skill. It shows the page's import flow and keeps its own inputs.

import { useEffect, useMemo, useRef, useState, type DragEvent, type ReactNode } from "react";

import { copyTextToClipboard } from "../../shared/clipboard";
import { detectPlatform } from "../../boot/platform";
import type { ImportSourceRef } from "../../bridge/map";
import { useTranslation } from "../../i18n";
import { shortcutDisplayParts } from "../../settings/accelerator";
import { Alert } from "../../ui/Alert";
import { Button } from "../../ui/Button";
import { cx } from "../../ui/classNames";
import { Dialog } from "../../ui/Dialog";
import { DropdownSelect } from "../../ui/DropdownSelect";
import { Icon } from "../../ui/Icon";
import type { ImportFlowState, ImportResult, ImportTab } from "../flow";
import type { RecognitionImageErrorCode } from "../recognition";
import { importMessageText, type ImportRow, type UnresolvedCandidate } from "../sources";
import type { ImportSpaceOption } from "../useSkillImportFlow";
import { folderDisplayName, MAX_SCREENSHOTS, useImportInputs, type ImportInputs } from "./useImportInputs";
import "./skillImport.css";
import { CredentialFilesChoice } from "../../skills/CredentialFilesChoice";

export const COPIED_MS = 1500;
const ACCEPTED = "image/png,image/jpeg,image/webp,image/gif";
const CAPTURE_SHORTCUT = "Alt+X";
const LINK_SHORTCUT = "Alt+L";

export type DialogFlowState = Pick<
  ImportFlowState,
  | "open"
  | "tab"
  | "phase"
  | "error"
  | "warnings"
  | "failures"
  | "unresolved"
  | "selectedKeys"
  | "keptCredentials"
  | "spaceKey"
  | "submitting"
  | "results"
  | "catalogueLoading"
  | "catalogueError"
>;

export interface SkillImportDialogProps {
  state: DialogFlowState;
  rows: ImportRow[];
  spaceOptions: ImportSpaceOption[];
  onTab(tab: ImportTab): void;
  onRecognizeImages(files: File[]): void;
  onImportFolders(paths: string[]): void;
  onToggleRow(key: string): void;
  onKeepCredential(key: string, path: string, keep: boolean): void;
  onSelectAll(on: boolean): void;
  onSpaceChange(key: string): void;
  onRetrySource(source: ImportSourceRef): void;
  onRetryCandidate(index: number, text: string): void;
  // The flow's reset, back and close; the dialog resets its inputs itself.
  onReset(): void;
  onBack(): void;
  onClose(): void;
  onViewSpace(): void;
  onConfirm(): void;
  // Seams: screenshot preparation, the folder picker and the clipboard.
  prepareImages?: (files: File[]) => Promise<File[]>;
  pickFolders?: (title: string) => Promise<string | string[] | null>;
  copyText?: (text: string) => Promise<void>;
}

const IMAGE_ERROR_KEYS = {
  "too-many": "deviceSkills.importImageErrorTooMany",
  "unsupported-type": "deviceSkills.importImageErrorType",
  "source-too-large": "deviceSkills.importImageErrorSize",
  "output-too-large": "deviceSkills.importImageErrorOutput",
  "decode-failed": "deviceSkills.importImageErrorDecode",
} as const;

const STATUS_KEYS = {
  new: "deviceSkills.importStatusNew",
  update: "deviceSkills.importStatusUpdate",
  identical: "deviceSkills.importStatusExisting",
  duplicate: "deviceSkills.importStatusDuplicate",
} as const;

const RESULT_KEYS = {
  imported: "skillImport.imported",
  pending: "skillImport.pending",
  failed: "skillImport.failed",
  rejected: "skillImport.rejected",
} as const;

const importable = (row: ImportRow) => row.status !== "identical" && row.status !== "duplicate";

export function SkillImportDialog(props: SkillImportDialogProps) {
  const { state, spaceOptions } = props;
  const { t, locale } = useTranslation();
  const running = state.submitting;
  const inputs = useImportInputs({
    open: state.open,
    tab: state.tab,
    active: state.phase === "input" && !running,
    labels: {
      imageError: (code: RecognitionImageErrorCode) => t(IMAGE_ERROR_KEYS[code], { max: MAX_SCREENSHOTS }),
      folderPickFailed: t("deviceSkills.importFolderPickFailed"),
      folderPickTitle: t("deviceSkills.importFolderPick"),
    },
    prepare: props.prepareImages,
    pickFolders: props.pickFolders,
  });

  const spaceLabel = spaceOptions.find((option) => option.key === state.spaceKey)?.label ?? "";
  const close = () => {
    if (running) return;
    inputs.reset();
    props.onClose();
  };
  const viewSpace = () => {
    inputs.reset();
    props.onViewSpace();
  };
  const continueImport = () => {
    inputs.reset();
    props.onReset();
  };

  const step = state.phase === "result" && !running ? 3 : state.phase === "ready" || running ? 2 : 1;
  const busyContent = state.phase === "resolving" || state.phase === "recognizing" || running;

  let content: ReactNode;
  if (running) content = <ImportingView state={state} spaceLabel={spaceLabel} />;
  else if (state.phase === "input") content = <InputView {...props} inputs={inputs} />;
  else if (state.phase === "resolving" || state.phase === "recognizing") {
    const heading =
      state.phase === "recognizing"
        ? t("deviceSkills.importRecognizing")
        : state.tab === "folder"
          ? t("skillImport.scanningFolders")
          : t("skillImport.fetchingSources");
    content = (
      <div className="skill-import__working">
        <span className="skill-import__spinner ui-button__progress" aria-hidden="true" />
        <div className="skill-import__heading">{heading}</div>
        <p className="skill-import__hint">
          {state.tab === "image" ? t("skillImport.recognitionHint") : t("skillImport.folderHint")}
        </p>
      </div>
    );
  } else if (state.phase === "ready") content = <ReadyView {...props} />;
  else content = <ResultView state={state} spaceLabel={spaceLabel} />;

  return (
    <Dialog
      open={state.open}
      className={cx("skill-import", state.phase === "input" && "skill-import--input")}
      title={t("deviceSkills.importDialogTitle")}
      description={t("skillImport.description")}
      closeDisabled={running}
      onClose={close}
      actions={
        <Footer
          {...props}
          inputs={inputs}
          spaceLabel={spaceLabel}
          onCancel={close}
          onContinue={continueImport}
          onViewSpace={viewSpace}
        />
      }
    >
      <ol className="skill-import__steps">
        {(["skillImport.stepSource", "skillImport.stepConfirm", "skillImport.stepResult"] as const).map((key, index) => {
          const number = index + 1;
          return (
            <li
              key={key}
              className={cx("skill-import__step", number < step && "is-complete", number === step && "is-current")}
              aria-current={number === step ? "step" : undefined}
            >
              <span className="skill-import__step-mark">{number < step ? <Icon name="check-bold" /> : number}</span>
              <span className="skill-import__step-label">{t(key)}</span>
            </li>
          );
        })}
      </ol>
      <div className="skill-import__content" aria-busy={busyContent || undefined}>
        {content}
      </div>
      {!running && state.error !== null && (
        <Alert variant="error" className="skill-import__error">
          {importMessageText(state.error, locale)}
        </Alert>
      )}
      {!running && state.phase !== "result" && state.warnings.length > 0 && (
        <ul className="skill-import__warnings">
          {state.warnings.map((warning, index) => (
            <li key={index}>{importMessageText(warning, locale)}</li>
          ))}
        </ul>
      )}
    </Dialog>
  );
}

function InputView(props: SkillImportDialogProps & { inputs: ImportInputs }) {
  const { state, inputs } = props;
  const { t } = useTranslation();
  const fileInput = useRef<HTMLInputElement | null>(null);
  const [dragging, setDragging] = useState(false);
  const imageTab = state.tab === "image";
  const shortcuts = useMemo(() => {
    const platform = detectPlatform();
    return {
      captureKey: shortcutDisplayParts(CAPTURE_SHORTCUT, platform).join(" + "),
      linkKey: shortcutDisplayParts(LINK_SHORTCUT, platform).join(" + "),
    };
  }, []);
  const pick = () => {
    if (imageTab) fileInput.current?.click();
    else inputs.chooseFolders();
  };
  const onDragOver = (event: DragEvent) => {
    if (!imageTab) return;
    event.preventDefault();
    event.dataTransfer.dropEffect = "copy";
    setDragging(true);
  };
  const onDrop = (event: DragEvent) => {
    if (!imageTab) return;
    event.preventDefault();
    setDragging(false);
    inputs.addImages(Array.from(event.dataTransfer.files));
  };
  const error = imageTab ? inputs.imageError : inputs.folderError;
  const tabs: { tab: ImportTab; label: string }[] = [
    { tab: "image", label: t("deviceSkills.importTabImage") },
    { tab: "folder", label: t("deviceSkills.importTabFolder") },
  ];

  return (
    <div className="skill-import__input">
      <div className="skill-import__tabs" role="tablist">
        {tabs.map((entry) => (
          <button
            key={entry.tab}
            type="button"
            role="tab"
            aria-selected={state.tab === entry.tab}
            className={cx("skill-import__tab", state.tab === entry.tab && "is-active")}
            onClick={() => props.onTab(entry.tab)}
          >
            {entry.label}
          </button>
        ))}
      </div>
      <div className="skill-import__area" role="tabpanel">
        <div className="skill-import__area-head">
          <span className="skill-import__heading">
            {imageTab ? t("skillImport.addScreenshots") : t("skillImport.localFolders")}
          </span>
          <span className="skill-import__count">
            {imageTab
              ? t("skillImport.imageCount", { count: inputs.images.length, max: MAX_SCREENSHOTS })
              : t("deviceSkills.importFolderSelected", { count: inputs.folders.length })}
          </span>
        </div>
        <button
          type="button"
          className={cx("skill-import__drop", dragging && "is-dragging")}
          aria-label={imageTab ? t("deviceSkills.importImagePick") : t("deviceSkills.importFolderPick")}
          aria-busy={inputs.preparingImages || inputs.pickingFolders || undefined}
          disabled={!imageTab && inputs.pickingFolders}
          onClick={pick}
          onDragOver={onDragOver}
          onDragLeave={() => setDragging(false)}
          onDrop={onDrop}
        >
          <Icon name={imageTab ? "shangchuan" : "wenjianjia"} className="skill-import__drop-icon" />
          <span className="skill-import__drop-title">
            {imageTab ? t("skillImport.dropImages") : t("skillImport.chooseFolders")}
          </span>
          <span className="skill-import__hint">
            {imageTab ? t("deviceSkills.importImageHint") : t("skillImport.folderHint")}
          </span>
        </button>
        {imageTab && (
          <input
            ref={fileInput}
            type="file"
            hidden
            multiple
            accept={ACCEPTED}
            data-testid="skill-import-file"
            onChange={(event) => {
              const files = Array.from(event.target.files ?? []);
              event.target.value = "";
              inputs.addImages(files);
            }}
          />
        )}
        <ul className="skill-import__sources">
          {imageTab
            ? inputs.images.map((image) => (
                <SourceItem
                  key={image.id}
                  name={image.name}
                  title={image.name}
                  onRemove={() => inputs.removeImage(image.id)}
                />
              ))
            : inputs.folders.map((path) => (
                <SourceItem
                  key={path}
                  name={folderDisplayName(path)}
                  title={path}
                  onRemove={() => inputs.removeFolder(path)}
                />
              ))}
        </ul>
        {(imageTab ? inputs.preparingImages : inputs.pickingFolders) && (
          <div className="skill-import__hint" role="status">
            {imageTab ? t("skillImport.preparingImages") : t("skillImport.pickingFolders")}
          </div>
        )}
        {error !== null && <Alert variant="error">{error}</Alert>}
      </div>
      {imageTab && (
        <Alert variant="info" title={t("skillImport.articleTitle")} className="skill-import__article">
          {t("skillImport.articleHint", {
            captureKey: shortcuts.captureKey,
            linkKey: shortcuts.linkKey,
          })}
        </Alert>
      )}
    </div>
  );
}

function SourceItem({ name, title, onRemove }: { name: string; title: string; onRemove(): void }) {
  const { t } = useTranslation();
  return (
    <li className="skill-import__source">
      <Icon name="wenjian" className="skill-import__file-icon" />
      <span className="skill-import__source-name" title={title}>
        {name}
      </span>
      <button
        type="button"
        className="skill-import__remove"
        aria-label={t("skillImport.removeSource", { name })}
        onClick={onRemove}
      >
        <Icon name="x-bold" />
      </button>
    </li>
  );
}

function ReadyView(props: SkillImportDialogProps) {
  const { state, rows, spaceOptions } = props;
  const { t, locale } = useTranslation();
  const joined = (label: string, value: string) => t("skillImport.labelValue", { label, value });
  const importableRows = rows.filter(importable);
  const chosen = importableRows.filter((row) => state.selectedKeys.has(row.key));
  const allChosen = importableRows.length > 0 && chosen.length === importableRows.length;
  const someChosen = chosen.length > 0 && !allChosen;
  const selectAll = useRef<HTMLInputElement | null>(null);
  useEffect(() => {
    if (selectAll.current) selectAll.current.indeterminate = someChosen;
  }, [someChosen]);

  const groups = useMemo(() => {
    const byLabel = new Map<string, ImportRow[]>();
    for (const row of rows) {
      const group = byLabel.get(row.sourceLabel);
      if (group) group.push(row);
      else byLabel.set(row.sourceLabel, [row]);
    }
    return [...byLabel];
  }, [rows]);

  return (
    <div className="skill-import__ready">
      <DropdownSelect
        className="skill-import__space"
        label={t("deviceSkills.importTargetSpace")}
        value={state.spaceKey}
        options={spaceOptions.map((option) => ({ value: option.key, label: option.label }))}
        onChange={props.onSpaceChange}
      />
      <div className="skill-import__select-all">
        <label className="skill-import__check">
          <input
            ref={selectAll}
            type="checkbox"
            checked={allChosen}
            disabled={importableRows.length === 0 || state.catalogueLoading}
            onChange={() => props.onSelectAll(!allChosen)}
          />
          <span>{t("skillImport.selectAll")}</span>
        </label>
        <span className="skill-import__count">
          {t("skillImport.detected", { total: rows.length, count: chosen.length })}
        </span>
      </div>
      {rows.length === 0 ? (
        state.failures.length === 0 && <p className="skill-import__hint">{t("deviceSkills.importNoSkills")}</p>
      ) : (
        groups.map(([label, group]) => (
          <section key={label} className="skill-import__group">
            <h3 className="skill-import__group-label">{label}</h3>
            <ul className="skill-import__rows">
              {group.map((row) => {
                const description = row.description ?? "";
                const tip = row.evidence
                  ? `${description}\n${joined(t("deviceSkills.importEvidence"), row.evidence)}`
                  : description;
                const credentials = importable(row) ? row.credentialFiles : [];
                return (
                  <li key={row.key} className={cx("skill-import__row", credentials.length > 0 && "has-credentials")} data-key={row.key}>
                    <input
                      type="checkbox"
                      aria-label={row.name}
                      checked={state.selectedKeys.has(row.key) && importable(row)}
                      disabled={!importable(row) || state.catalogueLoading}
                      onChange={() => props.onToggleRow(row.key)}
                    />
                    <Icon name="wenjian" className="skill-import__file-icon" />
                    <div className="skill-import__row-text">
                      <span className="skill-import__row-name">{row.name}</span>
                      <span className="skill-import__row-description" title={tip}>
                        {description}
                      </span>
                    </div>
                    <span className={cx("skill-import__badge", `is-${row.status}`)}>{t(STATUS_KEYS[row.status])}</span>
                    {credentials.length > 0 && (
                      <CredentialFilesChoice
                        className="skill-import__credentials"
                        files={credentials}
                        isKept={(path) => state.keptCredentials.get(row.key)?.has(path) ?? false}
                        busy={state.submitting}
                        onKeep={(path, keep) => props.onKeepCredential(row.key, path, keep)}
                      />
                    )}
                  </li>
                );
              })}
            </ul>
          </section>
        ))
      )}
      {state.catalogueLoading && (
        <p className="skill-import__hint" role="status">
          {t("deviceSkills.importCatalogChecking")}
        </p>
      )}
      {state.catalogueError !== null && (
        <Alert variant="error">
          {joined(t("deviceSkills.importCatalogFailed"), importMessageText(state.catalogueError, locale))}
        </Alert>
      )}
      {state.failures.map((failure) => (
        <div key={failure.label} className="skill-import__failure">
          <span>
            {joined(
              `${t("deviceSkills.importSourceFailed")} · ${failure.label}`,
              importMessageText(failure.message, locale),
            )}
          </span>
          <Button size="small" onClick={() => props.onRetrySource(failure.source)}>
            {t("deviceSkills.importRetrySource")}
          </Button>
        </div>
      ))}
      {state.unresolved.length > 0 && (
        <section className="skill-import__unresolved">
          <h3 className="skill-import__group-label">{t("deviceSkills.importUnresolvedTitle")}</h3>
          <p className="skill-import__hint">{t("deviceSkills.importUnresolvedHint")}</p>
          {state.unresolved.map((candidate, index) => (
            <Candidate
              key={`${index}:${candidate.name}`}
              candidate={candidate}
              onRetry={(text) => props.onRetryCandidate(index, text)}
              copyText={props.copyText ?? copyTextToClipboard}
            />
          ))}
        </section>
      )}
    </div>
  );
}

function Candidate({
  candidate,
  onRetry,
  copyText,
}: {
  candidate: UnresolvedCandidate;
  onRetry(text: string): void;
  copyText(text: string): Promise<void>;
}) {
  const { t, locale } = useTranslation();
  const [text, setText] = useState(candidate.sourceUrl || candidate.installCommand || "");
  const [copied, setCopied] = useState(false);
  const [copyFailed, setCopyFailed] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const attempt = useRef(0);
  const stopCopied = () => {
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = null;
    setCopied(false);
  };
  useEffect(() => () => stopCopied(), []);
  const empty = text.trim() === "";
  const copy = async () => {
    const mine = ++attempt.current;
    stopCopied();
    setCopyFailed(false);
    try {
      await copyText(text);
      if (attempt.current !== mine) return;
      setCopied(true);
      timer.current = setTimeout(() => {
        timer.current = null;
        setCopied(false);
      }, COPIED_MS);
    } catch {
      if (attempt.current === mine) setCopyFailed(true);
    }
  };
  return (
    <div className="skill-import__candidate">
      <div className="skill-import__row-name">{candidate.name}</div>
      <div className="skill-import__row-description">{importMessageText(candidate.reason, locale)}</div>
      {candidate.evidence && (
        <div className="skill-import__row-description">
          {t("skillImport.labelValue", { label: t("deviceSkills.importEvidence"), value: candidate.evidence })}
        </div>
      )}
      <div className="skill-import__correction">
        <input
          className="skill-import__correction-input"
          value={text}
          aria-label={t("skillImport.correctSource", { name: candidate.name })}
          placeholder={t("deviceSkills.importLinkPlaceholder")}
          onChange={(event) => {
            attempt.current += 1;
            stopCopied();
            setText(event.target.value);
          }}
        />
        <Button size="small" disabled={empty} onClick={() => onRetry(text.trim())}>
          {t("deviceSkills.importRetry")}
        </Button>
        <Button size="small" disabled={empty} onClick={() => void copy()}>
          {copied ? t("deviceSkills.importCopied") : t("deviceSkills.importCopy")}
        </Button>
      </div>
      {copyFailed && <Alert variant="error">{t("skillImport.copyFailed")}</Alert>}
    </div>
  );
}

function ImportingView({ state, spaceLabel }: { state: DialogFlowState; spaceLabel: string }) {
  const { t } = useTranslation();
  const total = Math.max(1, state.results.length);
  const done = state.results.filter((result) => result.status !== "waiting").length;
  return (
    <div className="skill-import__working">
      <Icon name="shangchuan" className="skill-import__drop-icon" />
      <div className="skill-import__heading">{t("skillImport.importing", { space: spaceLabel })}</div>
      <p className="skill-import__hint">{t("skillImport.keepOpen")}</p>
      <progress className="skill-import__progress" max={total} value={done} />
      <p className="skill-import__count">{t("skillImport.processed", { count: done, total: state.results.length })}</p>
      <p className="skill-import__hint">{t("skillImport.closeBlocked")}</p>
    </div>
  );
}

function ResultView({ state, spaceLabel }: { state: DialogFlowState; spaceLabel: string }) {
  const { t, locale } = useTranslation();
  const count = (status: ImportResult["status"]) => state.results.filter((result) => result.status === status).length;
  const failed = count("failed") + count("rejected");
  const pending = count("pending");
  const counts = [t("skillImport.completedCount", { count: count("imported") })];
  if (pending > 0) counts.push(t("skillImport.pendingCount", { count: pending }));
  if (failed > 0) counts.push(t("skillImport.failedCount", { count: failed }));
  return (
    <div className="skill-import__result">
      <div className="skill-import__heading">{failed > 0 ? t("skillImport.partialTitle") : t("skillImport.resultTitle")}</div>
      <p className="skill-import__count">{counts.join(" · ")}</p>
      <ul className="skill-import__rows">
        {state.results.map((result) => (
          <li key={result.key} className="skill-import__row" data-key={result.key}>
            <Icon name="wenjian" className="skill-import__file-icon" />
            <div className="skill-import__row-text">
              <span className="skill-import__row-name">{result.name}</span>
              <span className="skill-import__row-description">
                {result.message
                  ? importMessageText(result.message, locale)
                  : result.status === "pending"
                    ? t("skillImport.reviewHint")
                    : t("skillImport.savedTo", { space: spaceLabel })}
              </span>
            </div>
            <span className={cx("skill-import__badge", `is-${result.status}`)}>
              {result.status === "waiting" ? null : t(RESULT_KEYS[result.status])}
            </span>
          </li>
        ))}
      </ul>
      <p className="skill-import__hint">{failed > 0 ? t("skillImport.retryHint") : t("skillImport.resultHint")}</p>
    </div>
  );
}

function Footer(
  props: SkillImportDialogProps & {
    inputs: ImportInputs;
    spaceLabel: string;
    onCancel(): void;
    onContinue(): void;
  },
) {
  const { state, rows, inputs, spaceLabel } = props;
  const { t } = useTranslation();
  let note: ReactNode = null;
  let buttons: ReactNode;
  if (state.submitting) {
    note = t("skillImport.autoResult");
    buttons = (
      <Button variant="primary" disabled>
        {t("skillImport.busy")}
      </Button>
    );
  } else if (state.phase === "result") {
    note = t("skillImport.currentSpace", { space: spaceLabel });
    const anyFailed = state.results.some((result) => result.status === "failed");
    buttons = anyFailed ? (
      <>
        <Button onClick={props.onViewSpace}>{t("skillImport.viewSpace")}</Button>
        <Button variant="primary" onClick={props.onConfirm}>
          {t("skillImport.retryFailed")}
        </Button>
      </>
    ) : (
      <>
        <Button onClick={props.onContinue}>{t("skillImport.continue")}</Button>
        <Button variant="primary" onClick={props.onViewSpace}>
          {t("skillImport.viewSpace")}
        </Button>
      </>
    );
  } else if (state.phase === "ready") {
    const chosen = rows.filter((row) => importable(row) && state.selectedKeys.has(row.key));
    const updates = chosen.filter((row) => row.status === "update").length;
    note = t("skillImport.selected", { count: chosen.length, updates });
    const blocked = chosen.length === 0 || state.catalogueLoading || state.catalogueError !== null || spaceLabel === "";
    buttons = (
      <>
        <Button onClick={props.onBack}>{t("skillImport.back")}</Button>
        <Button variant="primary" disabled={blocked} onClick={props.onConfirm}>
          {t("skillImport.confirm", { count: chosen.length })}
        </Button>
      </>
    );
  } else {
    const imageTab = state.tab === "image";
    const working = state.phase === "resolving" || state.phase === "recognizing";
    const nothing = imageTab ? inputs.images.length === 0 : inputs.folders.length === 0;
    const start = () => {
      if (imageTab) props.onRecognizeImages(inputs.images.map((image) => image.file));
      else props.onImportFolders(inputs.folders);
    };
    buttons = (
      <>
        <Button onClick={props.onCancel}>{t("deviceSkills.cancel")}</Button>
        <Button
          variant="primary"
          busy={working}
          disabled={nothing || inputs.preparingImages || inputs.pickingFolders}
          onClick={start}
        >
          {imageTab ? t("skillImport.importImages") : t("skillImport.scanFolders")}
        </Button>
      </>
    );
  }
  return (
    <div className="skill-import__footer">
      <span className="skill-import__note">{note}</span>
      <div className="skill-import__buttons">{buttons}</div>
    </div>
  );
}
