import { StrictMode, type ComponentType } from "react";
import { createRoot } from "react-dom/client";

import "./boot/tokens.css";
import "@fonts/iconfont.css";
// The text font's faces, in the page's own stylesheet: its rules are in
// before the interface renders, and each face is fetched when first needed.
import "@fonts/misans.css";
import "./boot/base.css";
import "./ui/ui.css";
import "./app/app.css";
import "./chrome/chrome.css";
import "./settings/settings.css";

// The account store first: the navigation's start page and the scans ask
// who is signed in while their own modules load.
import "./state/authStore";
import { isDesktop } from "./bridge/core";
import { currentWindowLabel } from "./bridge/framework";
import { DEFAULT_LOCALE, loadLocale } from "./i18n/translate";
import { SettingsLocale } from "./settings/SettingsLocale";
import { useSettingsStore } from "./state/settingsStore";
import { sendStoredLibraryListing } from "./state/libraryStore";
import { signedInUserId } from "./cloud/signedInUser";
import { loadMachineName } from "./state/cloudDevice";
import { installOverlayScrollbar } from "./ui/overlayScrollbar";
import { setErrorPromptReporter, ToastProvider } from "./ui/Toast";
import { errorPromptOptionsOf, reportErrorPrompt } from "./cloud/telemetry";

installOverlayScrollbar();
// Every error toast of either window is counted as an error prompt.
setErrorPromptReporter((_message, telemetry) => reportErrorPrompt(errorPromptOptionsOf(telemetry)));
document.addEventListener("contextmenu", (event) => event.preventDefault());

function isQuickImportWindow(): boolean {
  try {
    return isDesktop() && currentWindowLabel() === "quick-import";
  } catch {
    return false;
  }
}

const quickImport = isQuickImportWindow();
// The main window's first screen is the library as stored: asked for before
// the window's own modules load, so that the backend reads it meanwhile.
if (!quickImport && isDesktop()) sendStoredLibraryListing(signedInUserId());
// The name this device registers under, read before anything registers.
void loadMachineName();
if (quickImport) {
  document.documentElement.style.background = "transparent";
  document.documentElement.classList.add("quick-import-window");
  document.body.style.background = "transparent";
  document.getElementById("boot-overlay")?.remove();
}

// Each window's own interface is a chunk of its own: neither window's first
// script carries the other's.
function loadWindow(): Promise<ComponentType> {
  return quickImport
    ? import("./import/QuickImportWindow").then((m) => m.QuickImportWindow)
    : import("./app/MainShell").then((m) => m.MainShell);
}

function render(Window: ComponentType) {
  const root = document.getElementById("root");
  if (!root) return;
  createRoot(root).render(
    <StrictMode>
      <SettingsLocale>
        <ToastProvider>
          <Window />
        </ToastProvider>
      </SettingsLocale>
    </StrictMode>,
  );
}

// The first frame is drawn in the settings' language, so its table comes
// first; the default locale's table (the backend's texts are written in it,
// and it stands in for any missing text) follows once the page is up.
const locale = useSettingsStore.getState().locale;
const table = loadLocale(locale)
  .catch(() => loadLocale(DEFAULT_LOCALE))
  .catch(() => undefined);
void Promise.all([loadWindow(), table]).then(([Window]) => {
  render(Window);
  setTimeout(() => void loadLocale(DEFAULT_LOCALE).catch(() => undefined), 0);
});
