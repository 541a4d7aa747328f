// The page of the quick-import window: it recognises the skills in a fresh
// screenshot or a pasted link and collects them into a space. The backend
// delivers each request as an event with a sequence number and shows the
// window once the page has acknowledged it, i.e. once the new content has
// rendered.

import {
  useCallback,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type KeyboardEvent as ReactKeyboardEvent,
  type MouseEvent as ReactMouseEvent,
} from "react";
import { flushSync } from "react-dom";

import { emitEvent, invoke, isDesktop, listenEvent } from "../bridge/core";
import { appWindow, windowShowsThrough } from "../bridge/framework";
import { useCloudSession } from "../account/AccountHost";
import { useAuthStore } from "../state/authStore";
import { getRefreshToken } from "../cloud/index";
import { beginFeatureUsage, finishFeatureUsage, markFeatureUsage } from "../cloud/telemetry";
import { useTranslation } from "../i18n";
import { useSettingsStore } from "../state/settingsStore";
import { useWorkspaceList } from "../state/workspaces";
import { applyThemeClass, useResolvedTheme } from "../chrome/theme";
import { derivedTone } from "../shared/iconTone";
import { SkillIcon } from "../skills/SkillIcon";
import { afterPaint } from "../ui/afterPaint";
import { Button } from "../ui/Button";
import { cx } from "../ui/classNames";
import { DropdownSelect } from "../ui/DropdownSelect";
import { Icon } from "../ui/Icon";
import { IconButton } from "../ui/IconButton";
import { useToast } from "../ui/Toast";
import { CaptureReadError, readCapturedScreenshot } from "./capture";
import { importMessageText, type ImportRow } from "./sources";
import { useSkillImportFlow } from "./useSkillImportFlow";
import "./quickImport.css";

export const CAPTURE_COMPLETED_EVENT = "quick-import://capture-completed";
export const LINK_OPEN_EVENT = "quick-import://link-open";
export const WINDOW_HIDDEN_EVENT = "quick-import://window-hidden";
export const CAPTURE_FAILED_EVENT = "quick-import://capture-failed";
const FOCUS_EVENT = "window://focus-changed";

const WIDTH = 360;
export const AUTO_CLOSE_MS = 1200;
const ignore = () => undefined;

// The timer of the automatic close; tests put their own clock in its place.
export const autoCloseClock = {
  start: (run: () => void, ms: number): unknown => setTimeout(run, ms),
  cancel: (timer: unknown): void => clearTimeout(timer as ReturnType<typeof setTimeout>),
};

// The window's height for its content: the body grows with its rows (and
// the lists below them, and each row's credential files: `credentials`
// holds a count per row that names some) from 280 up to 560; every other
// view is 280 high.
export function quickWindowHeight(body: {
  bodyView: boolean;
  rows: number;
  unresolved: number;
  catalogueError: boolean;
  submitting: boolean;
  credentials?: readonly number[];
}): number {
  if (!body.bodyView) return 280;
  let height = 176 + Math.max(0, 54 * body.rows - 12);
  // The notice (up to three lines) and up to four files a row; more scroll.
  for (const files of body.credentials ?? []) height += 62 + 24 * Math.min(files, 4);
  if (body.rows > 0 && body.unresolved > 0) height += 140;
  if (body.rows > 0 && body.catalogueError) height += 40;
  if (body.submitting) height += 40;
  return Math.min(560, Math.max(280, height));
}

const seqOf = (payload: unknown): number | null => {
  const seq = (payload as { seq?: unknown } | null)?.seq;
  return typeof seq === "number" && Number.isFinite(seq) ? seq : null;
};

const collectedResult = (status: string | undefined) =>
  status === "imported" || status === "pending" || status === "waiting";

// The feature-usage record of the current appearance. Beginning a record
// asks the backend for its trigger; later marks and the finish wait for
// that answer, in the order they were made.
let usageSteps: Promise<unknown> = Promise.resolve();
function usage(step: () => unknown): void {
  usageSteps = usageSteps.then(step).catch(ignore);
}

function close(onlyIfUnfocused = false) {
  if (!isDesktop()) return;
  invoke("quick_import_close", onlyIfUnfocused ? { onlyIfUnfocused: true } : undefined).catch(ignore);
}

export function QuickImportWindow() {
  const { locale, t } = useTranslation();
  useCloudSession({ hydrate: false });
  // The account follows the main window's sign-in and sign-out as they
  // are announced; its stored refresh token is loaded at start so that the
  // first request of a delivery is already signed in.
  const accountId = useAuthStore((state) => state.session?.user.id ?? null);
  useEffect(() => {
    if (useAuthStore.getState().session !== null) getRefreshToken().catch(ignore);
  }, []);
  const { showToast } = useToast();
  // The window's title (its X title too) in the window's language.
  useLayoutEffect(() => {
    document.title = t("quickImport.title");
  }, [t]);
  const themeSetting = useSettingsStore((state) => state.theme);
  const theme = useResolvedTheme(themeSetting);
  useEffect(() => applyThemeClass(document.documentElement, theme), [theme]);

  const toastRef = useRef(showToast);
  toastRef.current = showToast;
  const tRef = useRef(t);
  tRef.current = t;

  // The flow's account settings (cloud state, target spaces, upload)
  // follow the account; signed out, collecting fails every row with the
  // sign-in message.
  const { flow, state, rows, spaceOptions, resolveTarget } = useSkillImportFlow({
    defaultSpaceKey: "personal",
    loginMessage: t("quickImport.notLoggedIn"),
    refresh: ignore,
  });
  const { workspaces, personalWorkspace, refresh: reloadSpaces } = useWorkspaceList(accountId, true);
  const reloadSpacesRef = useRef(reloadSpaces);
  reloadSpacesRef.current = reloadSpaces;

  // The remembered space when the account can still collect into it, else
  // the personal space; a remembered space that is gone is reported once.
  // The personal space is remembered by its id and offered as "personal".
  const remembered = useSettingsStore((settings) => settings.lastImportWorkspaceId);
  const rememberedKey = remembered !== null && remembered === personalWorkspace?.id ? "personal" : remembered;
  const rememberedKnown = rememberedKey !== null && spaceOptions.some((option) => option.key === rememberedKey);
  const spaceChoice = rememberedKnown ? rememberedKey : "personal";
  useEffect(() => flow.setSpaceKey(spaceChoice), [flow, spaceChoice]);
  const warnedSpace = useRef<string | null>(null);
  useEffect(() => {
    if (remembered === null || rememberedKnown || workspaces.length === 0 || warnedSpace.current === remembered) return;
    warnedSpace.current = remembered;
    toastRef.current(tRef.current("quickImport.spaceFallback"), "info");
  }, [remembered, rememberedKnown, workspaces]);

  const [linkMode, setLinkMode] = useState(false);
  const [linkText, setLinkText] = useState("");
  const [pinned, setPinned] = useState(false);
  const [spaceGeneration, setSpaceGeneration] = useState(0);
  // Each delivery renders once more, so that its acknowledgement follows a
  // render even when the handler changes nothing.
  const [deliveries, setDeliveries] = useState(0);
  const pendingAcks = useRef<number[]>([]);
  // Work that waits until the delivery that started it was acknowledged.
  const afterAck = useRef<(() => void)[]>([]);
  const latestSeq = useRef<number | null>(null);
  const autoClose = useRef<unknown>(null);
  const collection = useRef<{ workspaceId: string | null } | null>(null);
  const linkInput = useRef<HTMLInputElement | null>(null);
  const captureRun = useRef(0);

  const cancelAutoClose = () => {
    if (autoClose.current !== null) autoCloseClock.cancel(autoClose.current);
    autoClose.current = null;
  };

  const resultOf = useMemo(() => new Map(state.results.map((r) => [r.key, r])), [state.results]);
  const visibleRows = rows.filter((row) => row.name.trim() !== "");
  const visibleUnresolved = state.unresolved.filter((c) => c.name.trim() !== "");
  const isCollected = (row: ImportRow) =>
    collectedResult(resultOf.get(row.key)?.status) || row.status === "identical" || row.status === "duplicate";
  // Collecting waits for the target space's check; while the check fails,
  // the window says why and offers to check again.
  const spaceBlocked = state.catalogueLoading || state.catalogueError !== null;
  const collectable = visibleRows.filter(
    (row) => (row.status === "new" || row.status === "update") && !collectedResult(resultOf.get(row.key)?.status),
  );

  const linkFailure = linkMode && state.phase === "input" && state.error !== null;
  const pillView = linkMode && state.phase === "input" && state.error === null;
  const workingView = state.phase === "recognizing" || (linkMode && state.phase === "resolving");
  const bodyView = state.phase === "ready" || linkFailure;
  const height = quickWindowHeight({
    bodyView,
    rows: visibleRows.length,
    unresolved: visibleUnresolved.length,
    catalogueError: state.catalogueError !== null,
    submitting: state.submitting,
    credentials: visibleRows.filter((row) => !isCollected(row) && row.credentialFiles.length > 0).map((row) => row.credentialFiles.length),
  });

  const viewRef = useRef({ pinned, pillView });
  viewRef.current = { pinned, pillView };

  const failCapture = useCallback(
    (message: string) => {
      usage(() => markFeatureUsage("failed"));
      flow.discardTask();
      if (!isDesktop()) return;
      emitEvent(CAPTURE_FAILED_EVENT, message)
        .catch(ignore)
        .finally(() => close());
    },
    [flow],
  );

  const onCapture = useCallback(async () => {
    cancelAutoClose();
    usage(() => beginFeatureUsage("capture"));
    // Spaces made or lost since the last showing are offered or dropped.
    void reloadSpacesRef.current();
    setLinkMode(false);
    setSpaceGeneration((n) => n + 1);
    flow.beginCaptureTask();
    const run = ++captureRun.current;
    // The clipboard is read once the backend has the acknowledgement, so
    // that the window is shown before the (slower) picture transfer.
    await new Promise<void>((resolve) => afterAck.current.push(resolve));
    if (run !== captureRun.current) return;
    let captured;
    try {
      captured = await readCapturedScreenshot();
    } catch (error) {
      if (run !== captureRun.current) return;
      const reason = error instanceof CaptureReadError ? error.reason : "no-image";
      failCapture(tRef.current(reason === "no-image" ? "quickImport.clipboardNoImage" : "quickImport.compressFailed"));
      return;
    }
    if (run !== captureRun.current) return;
    try {
      await flow.recognizeCapture(captured.prepared, captured.png);
    } catch {
      // The cloud recogniser needed the shrunk picture and it could not be made.
      if (run === captureRun.current) failCapture(tRef.current("quickImport.compressFailed"));
    }
  }, [flow, failCapture]);

  // The pill's text is resolved from its first line that is not blank.
  const resolveLink = useCallback(
    (text: string) => {
      const line = text.split(/\r?\n/).find((part) => part.trim() !== "");
      if (line) void flow.resolveText(line);
    },
    [flow],
  );

  const onLinkOpen = useCallback(() => {
    cancelAutoClose();
    usage(() => beginFeatureUsage("link"));
    void reloadSpacesRef.current();
    captureRun.current += 1;
    // The pill's field is in place and focused before this event returns:
    // the keys and the paste that follow it reach the field, however soon
    // they come after the window appears.
    flushSync(() => {
      setLinkText("");
      setLinkMode(true);
      flow.discardTask();
    });
    linkInput.current?.focus();
    // The pill may have been shown before this page was there: the keys
    // typed and pasted into it meanwhile were held for the page. They come
    // before whatever has reached the field since, and a held Enter submits.
    if (!isDesktop()) return;
    const run = captureRun.current;
    appWindow
      .takeHeldKeys()
      .then((held) => {
        if (run !== captureRun.current || (held.text === "" && !held.submit)) return;
        const text = held.text + (linkInput.current?.value ?? "");
        setLinkText(text);
        if (held.submit) resolveLink(text);
      })
      .catch(ignore);
  }, [flow, resolveLink]);

  const onHidden = useCallback(() => {
    cancelAutoClose();
    const failed = flow.store.getState().error !== null;
    usage(() => finishFeatureUsage(failed ? "failed" : undefined));
    captureRun.current += 1;
    setLinkMode(false);
    setLinkText("");
    setPinned(false);
    setSpaceGeneration((n) => n + 1);
    collection.current = null;
    flow.discardTask();
  }, [flow]);

  // Listeners, then the ready report; then focus changes and Escape.
  useEffect(() => {
    let active = true;
    const removers: (() => void)[] = [];
    let cancelPaint: () => void = ignore;
    const delivered = (handler: () => void) => (payload: unknown) => {
      if (!active) return;
      const seq = seqOf(payload);
      if (seq !== null) {
        latestSeq.current = seq;
        pendingAcks.current.push(seq);
      }
      setDeliveries((n) => n + 1);
      handler();
    };
    const onFocus = (payload: unknown) => {
      if (!active || payload !== false) return;
      const view = viewRef.current;
      if (view.pinned && !view.pillView) return;
      close(true);
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== "Escape" || event.defaultPrevented) return;
      event.preventDefault();
      close();
    };
    Promise.all([
      listenEvent(CAPTURE_COMPLETED_EVENT, delivered(() => void onCapture())),
      listenEvent(WINDOW_HIDDEN_EVENT, () => {
        if (active) onHidden();
      }),
      listenEvent(LINK_OPEN_EVENT, delivered(onLinkOpen)),
    ]).then(
      (unlisten) => {
        removers.push(...unlisten);
        if (!active) return;
        cancelPaint = afterPaint(() => {
          if (active && isDesktop()) invoke("quick_import_ready").catch(ignore);
        });
        listenEvent(FOCUS_EVENT, onFocus).then((remove) => (active ? removers.push(remove) : remove()), ignore);
      },
      ignore,
    );
    window.addEventListener("keydown", onKey);
    return () => {
      active = false;
      cancelPaint();
      window.removeEventListener("keydown", onKey);
      for (const remove of removers) remove();
    };
  }, [onCapture, onHidden, onLinkOpen]);

  // Acknowledge the deliveries once their state has rendered, before paint.
  useLayoutEffect(() => {
    const seqs = pendingAcks.current;
    const waiting = afterAck.current;
    if (seqs.length === 0 && waiting.length === 0) return;
    pendingAcks.current = [];
    afterAck.current = [];
    const acks = seqs.map((seq) => invoke("quick_import_delivery_ack", { seq }).catch(ignore));
    void Promise.all(acks).then(() => {
      for (const resume of waiting) resume();
    });
  }, [deliveries, state, linkMode]);

  // The pill's field takes the focus when link mode turns on.
  useLayoutEffect(() => {
    if (pillView) linkInput.current?.focus();
  }, [pillView]);

  // Resizing: one at a time, only the newest; in link mode the pill is
  // expanded once before the first resize after it.
  const expandRequest = useRef<Promise<unknown> | null>(null);
  const resizeQueue = useRef<Promise<void>>(Promise.resolve());
  const resizeRun = useRef(0);
  // The window starts at the page's first size; only a change resizes it
  // (a resize asked at start could reach the backend after the first
  // delivery's pill was shown).
  const sizedFor = useRef(`${linkMode}|${pillView}|${height}`);
  useEffect(() => {
    if (!linkMode || pillView) expandRequest.current = null;
    const key = `${linkMode}|${pillView}|${height}`;
    if (key === sizedFor.current) return;
    sizedFor.current = key;
    // A new layout drops the resizes still queued for an older one: the
    // backend sizes the pill itself, and a full window's size landing
    // after it would stretch the pill.
    const run = ++resizeRun.current;
    if (!isDesktop() || pillView) return;
    // A resize belongs to the delivery shown when it was asked for: once a
    // newer delivery came, neither its size nor its relayout may reach the
    // window (the backend sizes a new delivery, the pill above all, itself).
    const seq = latestSeq.current;
    const current = () => run === resizeRun.current && seq === latestSeq.current;
    const failed = () => {
      // The window's own failure: no request went to the network.
      toastRef.current(tRef.current("quickImport.resizeFailed"), "error", { telemetry: { flow: "quick-import-relayout" } });
    };
    const resize = async () => {
      if (linkMode) {
        expandRequest.current ??= invoke("quick_link_expand", { pinned });
        await expandRequest.current;
      }
      if (!current()) return;
      resizeQueue.current = resizeQueue.current
        .then(async () => {
          if (!current()) return;
          await invoke("plugin:window|set_size", { width: WIDTH, height });
          await invoke("quick_import_relayout", { height, seq });
        })
        .catch(failed);
    };
    resize().catch(failed);
    // The pinned state is read when the expansion is asked for, not watched.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [linkMode, pillView, height]);

  // Completion of a collection.
  useEffect(() => {
    const target = collection.current;
    if (!target || state.phase !== "ready" || state.submitting || state.results.length === 0) return;
    if (state.results.some((r) => r.status === "waiting")) return;
    collection.current = null;
    if (target.workspaceId) useSettingsStore.getState().setLastImportWorkspaceId(target.workspaceId);
    const pending = state.results.filter((r) => r.status === "pending").length;
    if (pending > 0) showToast(t("quickImport.importPending", { count: pending }), "info");
    if (state.results.some((r) => r.status === "failed" || r.status === "rejected")) return;
    const collected = state.results.filter((r) => r.status === "imported" || r.status === "pending").map((r) => r.key);
    const done = new Set(collected);
    if (visibleRows.every((row) => row.status === "identical" || row.status === "duplicate" || done.has(row.key))) {
      usage(() => markFeatureUsage("succeeded"));
      showToast(t("quickImport.importSuccess", { count: collected.length }), "success");
      cancelAutoClose();
      autoClose.current = autoCloseClock.start(() => {
        autoClose.current = null;
        close();
      }, AUTO_CLOSE_MS);
    }
  }, [state, visibleRows, showToast, t]);

  const collect = (keys: string[]) => {
    // Without an account there is no space to resolve: the collection
    // then ends in the sign-in outcome rather than in a missing space.
    if (accountId === null) {
      collection.current = { workspaceId: null };
      void flow.collect(null, keys);
      return;
    }
    const target = resolveTarget(flow.store.getState().spaceKey);
    if (!target) {
      showToast(t("skills.workspaceUnavailable"), "error", { telemetry: { flow: "quick-import-target" } });
      return;
    }
    collection.current = { workspaceId: target.workspaceId };
    void flow.collect(target, keys);
  };

  // Checks the target space again, over a freshly loaded space list.
  const retrySpace = () => {
    void reloadSpaces().then(() => flow.recheckSpace());
  };

  const submitLink = (event: ReactKeyboardEvent<HTMLInputElement>) => {
    if (event.key !== "Enter" || event.nativeEvent.isComposing) return;
    event.preventDefault();
    resolveLink(linkText);
  };

  const drag = (event: ReactMouseEvent<HTMLDivElement>) => {
    if (event.button !== 0 || !isDesktop()) return;
    if ((event.target as Element).closest("button, input, textarea, select, a, [role='listbox'], [role='option']")) return;
    appWindow.startDragging().catch(ignore);
  };

  // Signed out there is no space to choose; without a compositor the
  // window's corners cannot show the desktop, so they are square.
  const signedIn = accountId !== null;
  const square = !windowShowsThrough();
  if (pillView) {
    return (
      <div className={cx("quick-import", "quick-import--link", square && "quick-import--square", `tarnix-${theme}`)} onMouseDown={drag}>
        <Icon name="globe" className="quick-import__link-icon" />
        <input
          ref={linkInput}
          className="quick-import__link-input"
          value={linkText}
          placeholder={t("quickImport.linkInputPlaceholder")}
          aria-label={t("quickImport.linkInputPlaceholder")}
          onChange={(event) => setLinkText(event.target.value)}
          onKeyDown={submitLink}
        />
      </div>
    );
  }

  const spaceSelectOptions = spaceOptions.map((option) => ({ value: option.key, label: option.label }));
  return (
    <div className={cx("quick-import", square && "quick-import--square", `tarnix-${theme}`)} onMouseDown={drag}>
      <div className="quick-import__header">
        <span className="quick-import__title">{t("quickImport.title")}</span>
        <IconButton
          label={pinned ? t("quickImport.unpin") : t("quickImport.pin")}
          icon={<Icon name="pin-bold" />}
          aria-pressed={pinned}
          className={cx("quick-import__pin", pinned && "is-active")}
          onClick={() => setPinned((value) => !value)}
        />
        <IconButton label={t("quickImport.close")} icon={<Icon name="x-bold" />} onClick={() => close()} />
      </div>
      {signedIn && (workingView || bodyView) && (
        <DropdownSelect
          key={spaceGeneration}
          className="quick-import__space"
          label={t("quickImport.spaceLabel")}
          labelHidden
          value={state.spaceKey}
          options={spaceSelectOptions}
          onChange={(key) => flow.setSpaceKey(key)}
          disabled={state.submitting}
        />
      )}
      {workingView && (
        <div className="quick-import__working" role="status">
          <div className="quick-import__grid" aria-hidden="true">
            {Array.from({ length: 9 }, (_, i) => (
              <span key={i} className="quick-import__cell" style={{ animationDelay: `${(i % 3) * 120 + Math.floor(i / 3) * 120}ms` }} />
            ))}
          </div>
          <span>{t("quickImport.taskRecognizing")}</span>
        </div>
      )}
      {bodyView && visibleRows.length === 0 && state.failures.length === 0 && (
        <div className="quick-import__empty">
          <Icon name={theme === "dark" ? "kongzhuangtai-dark" : "kongzhuangtai-light"} className="quick-import__empty-icon" />
          <span>{t("quickImport.emptyNoSkill")}</span>
          {/* A link that gave nothing says why. */}
          {linkFailure && state.error && <span className="quick-import__empty-reason">{importMessageText(state.error, locale)}</span>}
        </div>
      )}
      {bodyView && (visibleRows.length > 0 || state.failures.length > 0) && (
        <div className="quick-import__body">
          <ul className="quick-import__rows">
            {visibleRows.map((row) => {
              const result = resultOf.get(row.key);
              const collected = isCollected(row);
              const failed = result?.status === "failed" || result?.status === "rejected";
              return (
                <li key={row.key} className={cx("quick-import__row", collected && "is-collected", !collected && row.credentialFiles.length > 0 && "has-credentials")}>
                  <SkillIcon name={row.name} tone={derivedTone(row.contentHash, row.source?.key, row.key)} className="quick-import__glyph" />
                  <div className="quick-import__row-text">
                    <span className="quick-import__row-name">{row.name}</span>
                    <span className="quick-import__row-description" title={result?.message && importMessageText(result.message, locale)}>
                      {row.description || row.sourceLabel}
                    </span>
                  </div>
                  {failed && <span className="quick-import__tag">{t("quickImport.statusFailed")}</span>}
                  <Button
                    size="small"
                    variant={collected ? "ghost" : "secondary"}
                    disabled={collected || state.submitting || spaceBlocked}
                    onClick={() => collect([row.key])}
                  >
                    {collected ? t("quickImport.collected") : t("quickImport.collect")}
                  </Button>
                  {!collected && row.credentialFiles.length > 0 && (
                    <div className="quick-import__credentials" role="group" aria-label={t("deviceSkills.credentialFilesTitle")}>
                      <p className="quick-import__credentials-notice">{t("deviceSkills.credentialFilesNotice")}</p>
                      <ul className="quick-import__credential-list">
                        {row.credentialFiles.map(({ path, kind }) => (
                          <li key={path}>
                            <label className="quick-import__credential" data-path={path} data-kind={kind} title={t("deviceSkills.credentialFileKeep")}>
                              <input
                                type="checkbox"
                                aria-label={`${path} ${t("deviceSkills.credentialFileKeep")}`}
                                disabled={state.submitting}
                                checked={state.keptCredentials.get(row.key)?.has(path) ?? false}
                                onChange={(event) => flow.keepCredential(row.key, path, event.currentTarget.checked)}
                              />
                              <code>{path}</code>
                              <span className="quick-import__credential-reason">{t(`deviceSkills.credentialReason.${kind}`)}</span>
                            </label>
                          </li>
                        ))}
                      </ul>
                    </div>
                  )}
                </li>
              );
            })}
          </ul>
          {visibleUnresolved.length > 0 && (
            <div className="quick-import__unresolved">
              <div className="quick-import__unresolved-title">{t("quickImport.unresolvedTitle")}</div>
              {visibleUnresolved.map((candidate) => (
                <div key={candidate.name} className="quick-import__unresolved-item">
                  <span>{candidate.name}</span>
                  <span className="quick-import__row-description">{importMessageText(candidate.reason, locale)}</span>
                </div>
              ))}
            </div>
          )}
          {/* A link that was recognised but could not be fetched is named, with the reason. */}
          {state.failures.length > 0 && (
            <ul className="quick-import__failures">
              {state.failures.map((failure) => (
                <li key={failure.label} className="quick-import__failure">
                  <span className="quick-import__row-name">{failure.label}</span>
                  <span className="quick-import__error">
                    {t("skillImport.labelValue", { label: t("deviceSkills.importSourceFailed"), value: importMessageText(failure.message, locale) })}
                  </span>
                </li>
              ))}
            </ul>
          )}
          {state.catalogueError && (
            <div className="quick-import__error quick-import__space-error" role="alert">
              <span>{importMessageText(state.catalogueError, locale)}</span>
              <Button size="small" variant="ghost" onClick={retrySpace}>
                {t("quickImport.retrySpace")}
              </Button>
            </div>
          )}
          {state.submitting && (
            <div className="quick-import__keep-open">
              <span className="ui-button__progress" aria-hidden="true" />
              {t("skillImport.keepOpen")}
            </div>
          )}
          {visibleRows.length > 0 && (
            <div className="quick-import__actions">
              <Button
                variant="primary"
                disabled={state.submitting || spaceBlocked || collectable.length === 0}
                onClick={() => collect(collectable.map((row) => row.key))}
              >
                {t("quickImport.collectAll")}
              </Button>
            </div>
          )}
        </div>
      )}
    </div>
  );
}
