import { lazy, Suspense, useEffect, useMemo, useRef, type ReactNode } from "react";

import { AccountDialogsHost, requestSignIn, requestSignOut, useCloudSession, useSidebarAccount } from "../account/AccountHost";
import { getDeviceId } from "../state/deviceId";
import { countGlobalSkills, firstToolWithSkills } from "./sidebarCounts";
import { Sidebar } from "./Sidebar";
import { useSystemPhase } from "../account/systemPhase";
import { mainWindowReady, setCaptureShortcut, setLinkShortcut } from "../bridge/commands";
import { isDesktop, listenWhileMounted, onDatabaseDamaged } from "../bridge/core";
import { appWindow } from "../bridge/framework";
import { detectPlatform, type Platform } from "../boot/platform";
import { textFontShown } from "../boot/textFont";
import DeviceSkillsPage from "../device/DeviceSkillsPage";
import { deviceSkillsOf } from "../device/grouping";
import { useDetectedAgentsStore, useLibraryStore } from "../state/libraryStore";
import { runSilentScan, signedInUserId } from "../device/scan";
import { useScanSourceWatcher } from "../device/watcher";
import { useCaptureFailedReport } from "../import/captureFailed";
import { useTranslation } from "../i18n";
import { openFeedbackForm } from "../shared/external";
import { migrateLegacyScanSources } from "../state/scanSources";
import { useSettingsStore } from "../state/settingsStore";
import { useUpdateScheduler } from "../settings/updateScheduler";
import PersonalSkillsPage from "../spaces/PersonalSkillsPage";
import { SkillMediaProvider } from "../skills/coverLoader";
import { skillMediaSources } from "../skills/mediaSources";
import { CloudSyncProvider } from "../sync/CloudSyncProvider";
import { afterPaint } from "../ui/afterPaint";
import { cx } from "../ui/classNames";
import { Icon } from "../ui/Icon";
import { Tooltip } from "../ui/Tooltip";
import { useNavigationStore, type Route } from "../chrome/navigation";
import { applyThemeClass, handOverBootBackground, useNativeWindowTheme, useResolvedTheme } from "../chrome/theme";
import { TitleBar } from "../chrome/TitleBar";
import { DatabaseRecovery } from "./DatabaseRecovery";
import { ErrorReportDialog } from "./ErrorReportDialog";
import { checkLibraryDatabase, useLibraryDatabaseStore } from "./libraryDatabase";
import { afterFirstScreen } from "../state/firstScreen";
import { Announcements, LegacyBundleBanner } from "./notices/Notices";

const TeamSpacePage = lazy(() => import("../spaces/TeamSpacePage"));
// Never a start page: its code loads when it is first opened.
const SettingsPage = lazy(() => import("../settings/SettingsPage").then((m) => ({ default: m.SettingsPage })));

const MAXIMIZED_CLASS = "tarnix-window-maximized";
const ignore = () => undefined;

function PageView({ route }: { route: Route }) {
  switch (route.page) {
    case "device-skills":
      return <DeviceSkillsPage />;
    case "personal-skills":
      return <PersonalSkillsPage />;
    case "team-skills":
      return (
        <Suspense fallback={null}>
          <TeamSpacePage />
        </Suspense>
      );
    case "settings":
      return (
        <Suspense fallback={null}>
          <SettingsPage />
        </Suspense>
      );
    default:
      return null;
  }
}

function useOnce(effect: () => void) {
  const done = useRef(false);
  useEffect(() => {
    if (done.current) return;
    done.current = true;
    effect();
  }, [effect]);
}

// Scan sources move to their per-device storage once, then the store re-reads them.
function useScanSourceMigration() {
  useOnce(() => {
    migrateLegacyScanSources(getDeviceId());
    useSettingsStore.getState().syncScanSources();
  });
}

// The silent scan at start, once per window load (it joins a scan already
// running): the sidebar lists every detected tool with its count from the
// first screen on, not only once the Device Skills page ran its own scan.
// Its failure shows nowhere; the Device Skills page shows its own.
//
// Signed out the window opens on the library view. A newcomer whose skills
// sit only in agent tools would find it empty, so once the scan and the
// library listing are in, the first tool holding skills opens instead,
// unless the user went elsewhere meanwhile.
async function startupScan(): Promise<void> {
  const owner = signedInUserId();
  await runSilentScan();
  const untouched = () => {
    const nav = useNavigationStore.getState();
    return nav.route.page === "device-skills" && nav.deviceScope === "global" && nav.selectedAgent === null && nav.selectedProject === null;
  };
  if (owner !== null || !untouched() || countGlobalSkills(useLibraryStore.getState().libraryViews) > 0) return;
  // The scan may have adopted links into the library: listed again before
  // deciding that the library is empty.
  await useLibraryStore.getState().refreshLibraryViews(owner);
  const { libraryViews, scannedSkills } = useLibraryStore.getState();
  if (!untouched() || countGlobalSkills(libraryViews) > 0) return;
  const nav = useNavigationStore.getState();
  const tool = firstToolWithSkills(
    libraryViews,
    deviceSkillsOf(scannedSkills),
    useDetectedAgentsStore.getState().detectedAgents,
    nav.sidebarOrder.agents,
  );
  if (tool !== null) nav.selectAgent(tool);
}
const runStartupScan = () => void startupScan().catch(() => undefined);
function useStartupScan() {
  useOnce(runStartupScan);
}

// The stored shortcuts go to the backend at start and whenever they change;
// null makes it register its default.
function useShortcutRegistration() {
  const capture = useSettingsStore((state) => state.captureShortcut);
  const link = useSettingsStore((state) => state.linkShortcut);
  useEffect(() => {
    if (isDesktop()) setCaptureShortcut(capture).catch(ignore);
  }, [capture]);
  useEffect(() => {
    if (isDesktop()) setLinkShortcut(link).catch(ignore);
  }, [link]);
}

function useTrayActions() {
  useEffect(
    () =>
      listenWhileMounted("tray://action", (payload) => {
        if (payload === "preferences") useNavigationStore.getState().navigate({ page: "settings" });
        else if (payload === "feedback") openFeedbackForm().catch(ignore);
      }),
    [],
  );
}

function useMaximizedMarker() {
  useEffect(() => {
    if (!isDesktop()) return;
    let active = true;
    const root = document.documentElement;
    const check = () => {
      appWindow.isMaximized().then((maximized) => {
        if (active) root.classList.toggle(MAXIMIZED_CLASS, maximized === true);
      }, ignore);
    };
    check();
    window.addEventListener("resize", check);
    return () => {
      active = false;
      window.removeEventListener("resize", check);
    };
  }, []);
}

// What every page and dialog of the main window reads: the cloud sync
// state and where skill pictures come from.
function WindowProviders({ children }: { children: ReactNode }) {
  return (
    <SkillMediaProvider sources={skillMediaSources}>
      <CloudSyncProvider>{children}</CloudSyncProvider>
    </SkillMediaProvider>
  );
}

// The frame of the main window.
export function MainShell() {
  const platform: Platform = useMemo(() => detectPlatform(), []);
  useScanSourceMigration();
  useStartupScan();
  useShortcutRegistration();
  useTrayActions();
  useScanSourceWatcher();
  useCaptureFailedReport();
  useCloudSession({ hydrate: true });
  useUpdateScheduler();
  const themeSetting = useSettingsStore((state) => state.theme);
  useNativeWindowTheme(themeSetting);

  const route = useNavigationStore((state) => state.route);
  const sidebarCollapsed = useNavigationStore((state) => state.sidebarCollapsed);
  const toggleSidebarCollapsed = useNavigationStore((state) => state.toggleSidebarCollapsed);
  const { locale, t } = useTranslation();
  const theme = useResolvedTheme(themeSetting);
  const contentRef = useRef<HTMLDivElement | null>(null);
  const account = useSidebarAccount();
  const systemPhase = useSystemPhase();
  const databaseDamaged = useLibraryDatabaseStore((state) => state.state?.damaged === true);
  // Asked once at start and again whenever a command answers that the
  // library database is damaged.
  useEffect(() => {
    if (!isDesktop()) return;
    // A damaged database fails the first screen's listing, which lets
    // this check go at once.
    void afterFirstScreen(checkLibraryDatabase);
    return onDatabaseDamaged(() => void checkLibraryDatabase());
  }, []);

  useEffect(() => {
    applyThemeClass(document.documentElement, theme);
  }, [theme]);
  useEffect(() => handOverBootBackground(document.documentElement), []);
  useMaximizedMarker();
  useEffect(() => {
    contentRef.current?.scrollTo?.({ top: 0 });
    if (contentRef.current) contentRef.current.scrollTop = 0;
  }, [route]);
  useEffect(() => {
    document.documentElement.lang = locale;
    document.title = t("app.title");
  }, [locale, t]);
  useEffect(() => {
    document.getElementById("boot-overlay")?.remove();
    if (!isDesktop()) return;
    const signal = () => {
      mainWindowReady().catch(ignore);
    };
    if (platform === "macos") {
      signal();
      return;
    }
    // The window shows once the first screen's text can paint in the text
    // font: no frame in a fallback font, no swap after it.
    let active = true;
    const cancel = afterPaint(() => {
      textFontShown().then(() => active && signal(), ignore);
    });
    return () => {
      active = false;
      cancel();
    };
  }, [platform]);

  const toggleLabel = sidebarCollapsed ? t("nav.expandSidebar") : t("nav.collapseSidebar");
  return (
    <WindowProviders>
      <div
        className={cx(
          "layout",
          `layout--${platform}`,
          `tarnix-${theme}`,
          sidebarCollapsed && "layout--sidebar-collapsed",
        )}
      >
        <Sidebar account={account} systemPhase={systemPhase?.phase ?? null} onRequestSignIn={requestSignIn} onRequestSignOut={requestSignOut} />
        <Tooltip content={toggleLabel} placement="right">
          <button type="button" className="sidebar-toggle" aria-label={toggleLabel} onClick={toggleSidebarCollapsed}>
            <Icon name={sidebarCollapsed ? "chevron-right-bold" : "chevron-left-bold"} />
          </button>
        </Tooltip>
        <div className="main">
          <TitleBar platform={platform} />
          <div className="main__notices">
            <LegacyBundleBanner />
          </div>
          <div className="main__surface">
            <div ref={contentRef} className="main__content" data-page={route.page}>
              {databaseDamaged ? <DatabaseRecovery /> : <PageView route={route} />}
            </div>
          </div>
        </div>
        <AccountDialogsHost />
        <ErrorReportDialog />
        <Announcements />
      </div>
    </WindowProviders>
  );
}
