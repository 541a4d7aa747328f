import { StrictMode } from "react";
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
import "./account/authStore";
import { isDesktop } from "./bridge/core";
import { currentWindowLabel } from "./bridge/framework";
import { QuickImportWindow } from "./import/QuickImportWindow";
import { SettingsLocale } from "./settings/SettingsLocale";
import { MainShell } from "./app/MainShell";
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
if (quickImport) {
  document.documentElement.style.background = "transparent";
  document.body.style.background = "transparent";
  document.getElementById("boot-overlay")?.remove();
}

const root = document.getElementById("root");
if (root) {
  createRoot(root).render(
    <StrictMode>
      <SettingsLocale>
        <ToastProvider>{quickImport ? <QuickImportWindow /> : <MainShell />}</ToastProvider>
      </SettingsLocale>
    </StrictMode>,
  );
}
