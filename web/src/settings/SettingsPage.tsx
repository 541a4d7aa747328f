import { useEffect, useRef, useState } from "react";

import { appVersion, autostart, saveDialog } from "../bridge/framework";
import {
  exportDiagnostics,
  openDiagnosticsConsole,
  setCaptureShortcut,
  setLinkShortcut,
} from "../bridge/commands";
import { isDesktop } from "../bridge/core";
import { BackendError } from "../bridge/errors";
import { sanitizeFailureMessage } from "../bridge/sanitize";
import { cloud } from "../cloud";
import { BUILT_IN_VERSION } from "../config/app";
import { copyTextToClipboard } from "../shared/clipboard";
import { ProfileCard } from "../account/ProfileCard";
import { LOCALES, useTranslation, type Locale, type TranslationKey } from "../i18n";
import { PageHeader } from "../chrome/PageHeader";
import { Alert } from "../ui/Alert";
import { Button } from "../ui/Button";
import { cx } from "../ui/classNames";
import { DropdownSelect } from "../ui/DropdownSelect";
import { Input } from "../ui/Field";
import { EmptyState } from "../ui/EmptyState";
import { Icon } from "../ui/Icon";
import { useToast } from "../ui/Toast";
import { Tooltip } from "../ui/Tooltip";
import { useFailureToast } from "../ui/useFailureToast";
import { DEFAULT_CAPTURE_SHORTCUT, DEFAULT_LINK_SHORTCUT } from "./accelerator";
import { SettingsCard, SettingsGroup, SettingsSwitchCard } from "./controls";
import { openFeedbackForm } from "../shared/external";
import { addProjectSource } from "./addProjectSource";
import { sourceDisplayName } from "../shared/paths";
import { ShortcutRecorder } from "./ShortcutRecorder";
import { useSettingsStore, type ThemeSetting } from "../state/settingsStore";
import { currentDeviceName, FALLBACK_DEVICE_NAME, loadMachineName, machineDeviceName, registerDevice } from "../state/cloudDevice";
import { signedInUserId } from "../cloud/signedInUser";
import { useUpdaterStore, type AppReleaseInfo } from "./updaterStore";

// The update check's failures of a source it could not reach or read.
const UNREACHED_SOURCE_CODES = new Set(["updateSourceFailed", "updateSourceUnreadable"]);

const CONSOLE_CLICK_WINDOW_MS = 3000;
const CONSOLE_HINT_AT = 5;
const CONSOLE_OPEN_AT = 10;

// Counts clicks on the version: within 3 s of the previous one they add up,
// otherwise the count starts again at 1.
export function nextClickCount(previous: { count: number; at: number }, now: number): { count: number; at: number } {
  const count = now - previous.at <= CONSOLE_CLICK_WINDOW_MS ? previous.count + 1 : 1;
  return { count, at: now };
}

function useMounted() {
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);
  return mounted;
}

const THEMES: { value: ThemeSetting; icon: string; key: TranslationKey }[] = [
  { value: "light", icon: "sun-bold", key: "settings.themeLight" },
  { value: "dark", icon: "moon-bold", key: "settings.themeDark" },
  { value: "system", icon: "xitong-bold", key: "settings.themeSystem" },
];

// The name this device goes by on the cloud service: typed here, else the
// machine's own name (shown as the placeholder). A changed name is sent to
// the service at once when an account is signed in; the next registration
// sends it otherwise.
function DeviceNameCard() {
  const { t } = useTranslation();
  const chosen = useSettingsStore((s) => s.deviceName);
  const setDeviceName = useSettingsStore((s) => s.setDeviceName);
  const [draft, setDraft] = useState(chosen ?? "");
  const [machine, setMachine] = useState(machineDeviceName());
  useEffect(() => setDraft(chosen ?? ""), [chosen]);
  useEffect(() => {
    let current = true;
    void loadMachineName().then((name) => current && setMachine(name));
    return () => {
      current = false;
    };
  }, []);
  const commit = () => {
    const next = draft.trim() || null;
    if (next === chosen) return;
    setDeviceName(next);
    if (signedInUserId()) registerDevice(currentDeviceName()).catch(() => undefined);
  };
  return (
    <SettingsCard
      title={t("settings.deviceNameLabel")}
      description={t("settings.deviceNameDescription")}
      control={
        <Input
          className="settings-device-name"
          label={t("settings.deviceNameLabel")}
          labelHidden
          value={draft}
          maxLength={100}
          placeholder={machine ?? FALLBACK_DEVICE_NAME}
          onChange={(event) => setDraft(event.target.value)}
          onBlur={commit}
          onKeyDown={(event) => {
            if (event.key === "Enter") commit();
          }}
        />
      }
    />
  );
}

function GeneralGroup() {
  const { t } = useTranslation();
  const theme = useSettingsStore((s) => s.theme);
  const setTheme = useSettingsStore((s) => s.setTheme);
  const locale = useSettingsStore((s) => s.locale);
  const setLocale = useSettingsStore((s) => s.setLocale);
  const autoStart = useSettingsStore((s) => s.autoStart);
  const setAutoStart = useSettingsStore((s) => s.setAutoStart);
  const failureToast = useFailureToast();
  const mounted = useMounted();
  const [autoStartBusy, setAutoStartBusy] = useState(false);
  const [autoStartError, setAutoStartError] = useState<string | null>(null);

  // The switch mirrors the system's launch-at-login state, read each time the
  // page opens; a failure is worded in the locale of that moment.
  const latestT = useRef(t);
  useEffect(() => {
    latestT.current = t;
  }, [t]);
  useEffect(() => {
    if (!isDesktop()) return;
    setAutoStartBusy(true);
    autostart
      .isEnabled()
      .then(
        (enabled) => {
          if (mounted.current && typeof enabled === "boolean") setAutoStart(enabled);
        },
        (error: unknown) => {
          const t = latestT.current;
          if (mounted.current) setAutoStartError(sanitizeFailureMessage(error, t("settings.autoStartChangeFailed"), t));
        },
      )
      .finally(() => {
        if (mounted.current) setAutoStartBusy(false);
      });
    // Read once per opening of the page: both are stable.
  }, [mounted, setAutoStart]);

  const toggleAutoStart = async (next: boolean) => {
    const previous = autoStart;
    setAutoStartBusy(true);
    setAutoStartError(null);
    setAutoStart(next);
    try {
      if (isDesktop()) await (next ? autostart.enable() : autostart.disable());
    } catch (error) {
      setAutoStart(previous);
      if (mounted.current) setAutoStartError(sanitizeFailureMessage(error, t("settings.autoStartChangeFailed"), t));
    } finally {
      if (mounted.current) setAutoStartBusy(false);
    }
  };

  return (
    <SettingsGroup title={t("settings.general")}>
      <SettingsCard
        title={t("settings.themeLabel")}
        control={
          <div className="settings-theme-options" role="group" aria-label={t("settings.themeLabel")}>
            {THEMES.map((option) => (
              <button
                key={option.value}
                type="button"
                className={cx("settings-theme-options__item", theme === option.value && "settings-theme-options__item--active")}
                aria-pressed={theme === option.value}
                data-theme-option={option.value}
                onClick={() => setTheme(option.value)}
              >
                <Icon name={option.icon} />
                <span>{t(option.key)}</span>
              </button>
            ))}
          </div>
        }
      />
      <SettingsCard
        title={t("settings.languageLabel")}
        control={
          <DropdownSelect<Locale>
            className="settings-language-control"
            label={t("settings.languageLabel")}
            labelHidden
            value={locale}
            options={LOCALES.map((l) => ({ value: l.value, label: l.label }))}
            onChange={setLocale}
            matchTriggerWidth
          />
        }
      />
      <DeviceNameCard />
      <SettingsSwitchCard
        title={t("settings.autoStartLabel")}
        description={t("settings.autoStartDescription")}
        checked={autoStart}
        busy={autoStartBusy}
        onChange={(next) => void toggleAutoStart(next)}
      />
      {autoStartError !== null && <Alert variant="error">{autoStartError}</Alert>}
      <SettingsCard
        compact
        title={t("settings.feedbackLabel")}
        control={
          <Button
            size="small"
            onClick={() => {
              openFeedbackForm().catch((error: unknown) => failureToast(error, "errors.network", "settings-feedback"));
            }}
          >
            {t("settings.feedbackAction")}
          </Button>
        }
      />
    </SettingsGroup>
  );
}

function ShortcutGroup() {
  const { t } = useTranslation();
  const capture = useSettingsStore((s) => s.captureShortcut);
  const link = useSettingsStore((s) => s.linkShortcut);
  const setCapture = useSettingsStore((s) => s.setCaptureShortcut);
  const setLink = useSettingsStore((s) => s.setLinkShortcut);
  return (
    <SettingsGroup title={t("quickImport.shortcutGroupTitle")}>
      <SettingsCard
        className="settings-shortcut-card settings-shortcut-card--capture"
        title={t("quickImport.shortcutLabel")}
        description={t("quickImport.shortcutDescription")}
        control={
          <ShortcutRecorder
            value={capture}
            fallback={DEFAULT_CAPTURE_SHORTCUT}
            label={t("quickImport.shortcutLabel")}
            register={setCaptureShortcut}
            onSaved={setCapture}
          />
        }
      />
      <SettingsCard
        className="settings-shortcut-card settings-shortcut-card--link"
        title={t("quickImport.linkShortcutLabel")}
        description={t("quickImport.linkShortcutDescription")}
        control={
          <ShortcutRecorder
            value={link}
            fallback={DEFAULT_LINK_SHORTCUT}
            label={t("quickImport.linkShortcutLabel")}
            register={setLinkShortcut}
            onSaved={setLink}
          />
        }
      />
    </SettingsGroup>
  );
}

function ScanSourcesGroup() {
  const { t } = useTranslation();
  const { showToast } = useToast();
  const sources = useSettingsStore((s) => s.scanSources);
  const setScanSources = useSettingsStore((s) => s.setScanSources);
  const mounted = useMounted();
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const add = async () => {
    setError(null);
    setBusy(true);
    try {
      const outcome = await addProjectSource(t("settings.addDirectory"));
      if (outcome.kind === "added") showToast(t("settings.scanDirectoryAdded"), "success");
      else if (outcome.kind === "failed" && mounted.current) setError(t("settings.directoryPickerFailed"));
      else if (outcome.kind === "duplicate" && mounted.current) setError(t("settings.pathDuplicateError"));
    } finally {
      if (mounted.current) setBusy(false);
    }
  };

  const remove = (path: string) => {
    setError(null);
    setScanSources(useSettingsStore.getState().scanSources.filter((source) => source.path !== path));
    showToast(t("settings.scanDirectoryRemoved"), "success");
  };

  return (
    <SettingsGroup
      title={t("settings.scanTitle")}
      className="settings-group--sources"
      actions={
        <Button size="small" icon={<Icon name="add-blod" />} busy={busy} onClick={() => void add()}>
          {t("settings.addDirectory")}
        </Button>
      }
    >
      {sources.length === 0 ? (
        <EmptyState
          className="settings-source-empty"
          icon={<Icon name="wenjianjia" className="settings-source-empty__picture" />}
          title={t("settings.noExtraDirectories")}
          description={t("settings.noExtraDirectoriesDescription")}
        />
      ) : (
        <ul className="settings-source-list">
          {sources.map((source) => (
            <li key={source.path} className="settings-source-item">
              <Icon name="wenjianjia" className="settings-source-item__icon" />
              <Tooltip content={source.path}>
                <div className="settings-source-item__text" tabIndex={0}>
                  <div className="settings-source-item__name">{sourceDisplayName(source.path)}</div>
                  <div className="settings-source-item__path">{source.path}</div>
                </div>
              </Tooltip>
              <Button size="small" variant="ghost" className="settings-source-item__remove" onClick={() => remove(source.path)}>
                {t("settings.remove")}
              </Button>
            </li>
          ))}
        </ul>
      )}
      {error !== null && <Alert variant="error">{error}</Alert>}
    </SettingsGroup>
  );
}

// An export's whole percent done: 0 to 100, 100 only when all is done.
export function exportPercentOf(done: number, total: number): number {
  if (total <= 0 || done >= total) return 100;
  return Math.min(99, Math.floor((done / total) * 100));
}

// "brevandor-diagnostics-YYYY-MM-DD.zip" with today's UTC date.
export function diagnosticsFileName(now: Date = new Date()): string {
  return `brevandor-diagnostics-${now.toISOString().slice(0, 10)}.zip`;
}

function SystemGroup() {
  const { t } = useTranslation();
  const { showToast } = useToast();
  const failureToast = useFailureToast();
  const mounted = useMounted();
  const autoCheck = useSettingsStore((s) => s.autoCheckUpdate);
  const autoInstall = useSettingsStore((s) => s.autoInstallUpdate);
  const errorReporting = useSettingsStore((s) => s.errorReportingEnabled);
  const setAutoCheck = useSettingsStore((s) => s.setAutoCheckUpdate);
  const setAutoInstall = useSettingsStore((s) => s.setAutoInstallUpdate);
  const setErrorReporting = useSettingsStore((s) => s.setErrorReportingEnabled);
  const [version, setVersion] = useState(BUILT_IN_VERSION);
  const clicks = useRef({ count: 0, at: Number.NEGATIVE_INFINITY });
  const updateStatus = useUpdaterStore((s) => s.status);
  const readyUpdate = useUpdaterStore((s) => s.readyUpdate);
  const downloadingVersion = useUpdaterStore((s) => s.downloadingVersion);
  const [updateFailure, setUpdateFailure] = useState<string | null>(null);
  const [lastCheck, setLastCheck] = useState<AppReleaseInfo | null>(null);
  const [checking, setChecking] = useState(false);
  // The running export's percent; null while none runs.
  const [exportPercent, setExportPercent] = useState<number | null>(null);

  useEffect(() => {
    if (!isDesktop()) return;
    appVersion().then(
      (value) => {
        if (mounted.current && typeof value === "string" && value !== "") setVersion(value);
      },
      () => undefined,
    );
  }, [mounted]);

  const onVersionClick = () => {
    clicks.current = nextClickCount(clicks.current, Date.now());
    const { count } = clicks.current;
    if (count === CONSOLE_HINT_AT) {
      showToast(t("settings.diagnosticsHint", { count: CONSOLE_OPEN_AT - CONSOLE_HINT_AT }), "info");
    } else if (count >= CONSOLE_OPEN_AT) {
      clicks.current = { count: 0, at: clicks.current.at };
      openDiagnosticsConsole().then(
        () => showToast(t("settings.diagnosticsOpened"), "success"),
        (error: unknown) => failureToast(error, "settings.diagnosticsUnavailable", "diagnostics-console"),
      );
    }
  };

  const copySummary = async () => {
    try {
      await copyTextToClipboard(await cloud().clientEventLog.diagnosticsSummary());
      showToast(t("settings.diagnosticsCopySuccess"), "success");
    } catch {
      // The clipboard's refusal carries no text for the user.
      failureToast(t("settings.diagnosticsCopyFailed"), "settings.diagnosticsCopyFailed", "diagnostics-copy");
    }
  };

  const exportBundle = async () => {
    try {
      const path = await saveDialog({
        title: t("settings.diagnosticsExport"),
        defaultPath: diagnosticsFileName(),
        filters: [{ name: "Zip", extensions: ["zip"] }],
      });
      if (!path) return;
      setExportPercent(0);
      await exportDiagnostics(path, ({ done, total }) => {
        if (mounted.current) setExportPercent(exportPercentOf(done, total));
      });
      showToast(t("settings.diagnosticsExportSuccess"), "success");
    } catch (error) {
      failureToast(error, "settings.diagnosticsExportFailed", "diagnostics-export");
    } finally {
      if (mounted.current) setExportPercent(null);
    }
  };

  const installUpdate = async () => {
    setUpdateFailure(null);
    try {
      await useUpdaterStore.getState().installReadyUpdate();
    } catch (error) {
      if (mounted.current) setUpdateFailure(sanitizeFailureMessage(error, t("settings.updateInstallFailed"), t));
    }
  };

  const checkUpdate = async () => {
    setUpdateFailure(null);
    setChecking(true);
    try {
      const info = await useUpdaterStore.getState().checkForUpdate({ manual: true });
      if (!info || !mounted.current) return;
      setLastCheck(info);
      if (!info.hasUpdate) showToast(t("settings.upToDate"), "success");
      else if (!useUpdaterStore.getState().readyUpdate && !info.updaterManifestUrl) setUpdateFailure(t("settings.updateManualOnly"));
    } catch (error) {
      // A source that could not be reached or read carries the HTTP client's
      // own words: the page says it in its own.
      const unreachable = error instanceof BackendError && UNREACHED_SOURCE_CODES.has(error.code ?? "");
      const text = unreachable ? t("settings.updateCheckFailed") : sanitizeFailureMessage(error, t("settings.updateCheckFailed"), t);
      if (mounted.current) setUpdateFailure(text);
    } finally {
      if (mounted.current) setChecking(false);
    }
  };

  // A failure shows in its banner alone.
  const updateLine =
    (updateStatus === "downloading" && downloadingVersion !== null
      ? t("settings.downloadingUpdate", { version: downloadingVersion })
      : readyUpdate
        ? t("settings.updateReady", { version: readyUpdate.version })
        : lastCheck
          ? lastCheck.hasUpdate
            ? t("settings.updateFound", { version: lastCheck.latestVersion })
            : t("settings.upToDate")
          : t("settings.updateIdleHint"));

  return (
    <SettingsGroup title={t("settings.update")}>
      <div className="settings-update-card">
        <div className="settings-update-card__version">
          <span className="settings-update-card__label">{t("settings.currentVersion")}</span>
          <button type="button" className="settings-update-card__number" onClick={onVersionClick}>
            v{version}
          </button>
          <span className="settings-update-card__status">{updateLine}</span>
        </div>
        {readyUpdate ? (
          <Button size="small" variant="primary" busy={updateStatus === "installing"} onClick={() => void installUpdate()}>
            {t("updates.upgradeNow")}
          </Button>
        ) : (
          <Button size="small" busy={checking} onClick={() => void checkUpdate()}>
            {checking ? t("settings.checkingUpdate") : t("settings.checkUpdate")}
          </Button>
        )}
      </div>
      {updateFailure !== null && (
        <Alert variant="error" className="settings-update-failure" title={t("settings.updateFailedTitle")}>
          {updateFailure}
        </Alert>
      )}
      <SettingsSwitchCard
        title={t("settings.autoCheckUpdateLabel")}
        description={t("settings.autoCheckUpdateDescription")}
        checked={autoCheck}
        onChange={setAutoCheck}
      />
      <SettingsSwitchCard
        title={t("settings.autoInstallUpdateLabel")}
        description={t("settings.autoInstallUpdateDescription")}
        checked={autoInstall}
        disabled={!autoCheck}
        onChange={setAutoInstall}
      />
      <SettingsSwitchCard
        title={t("settings.errorReportingLabel")}
        description={t("settings.errorReportingDescription")}
        checked={errorReporting}
        onChange={setErrorReporting}
      />
      <SettingsCard
        className="settings-diagnostics-card"
        title={t("settings.diagnosticsTools")}
        description={t("settings.diagnosticsToolsDescription")}
        control={
          <>
            <Button size="small" onClick={() => void copySummary()}>
              {t("settings.diagnosticsCopy")}
            </Button>
            <Button
              size="small"
              className="settings-diagnostics-export"
              disabled={!isDesktop() || exportPercent !== null}
              onClick={() => void exportBundle()}
            >
              {exportPercent === null
                ? t("settings.diagnosticsExport")
                : t("settings.diagnosticsExporting", { percent: exportPercent })}
            </Button>
          </>
        }
      />
    </SettingsGroup>
  );
}

// The settings page (route "settings").
export function SettingsPage() {
  const { t } = useTranslation();
  return (
    <div className="settings-page">
      <PageHeader eyebrow={t("settings.eyebrow")} title={t("settings.title")} />
      <ProfileCard />
      <GeneralGroup />
      <ShortcutGroup />
      <ScanSourcesGroup />
      <SystemGroup />
    </div>
  );
}
