// The account's place in a window: the cloud client's context and session
// callbacks, the runtime configuration kept fresh, account changes from the
// other window, and the sign-in and sign-out dialogs any page can open.

import { lazy, Suspense, useEffect, useRef, useState } from "react";
import { create } from "zustand";

import { configureCloudContext } from "../cloud";
import { useRuntimeConfig } from "../cloud/useRuntimeConfig";
import { useTranslation } from "../i18n";
import { useSettingsStore } from "../state/settingsStore";
import { useNavigationStore, type Route } from "../chrome/navigation";
import { PromptDialog } from "../ui/PromptDialog";
import { installCloudUpkeep } from "../cloud/upkeep";
import { accountDisplayName, hydrateSession, installSessionCallbacks, listenForAuthChanges, signOut, useAuthStore } from "../state/authStore";
import { useAccountAvatar } from "./accountAvatar";
import { getDeviceId } from "../state/deviceId";
import { useWorkspaceStore } from "../state/workspaces";

// The signed-in account as the sidebar shows it.
export interface SidebarAccount {
  id: string;
  // The account's shown name.
  displayName: string;
  // The resolved avatar picture, or null for the placeholder.
  avatarSrc: string | null;
}

// Loaded on first use: a window start does not pay for the sign-in form.
const AuthDialog = lazy(() => import("./AuthDialog").then((module) => ({ default: module.AuthDialog })));

// Where the user was: the page, and on a team page its space.
interface Place {
  route: Route;
  teamWorkspaceId: string | null;
}

interface AccountDialogs {
  signIn: { onAuthenticated?(): void } | null;
  signOutConfirm: boolean;
  // The sign-in ended because the service refused to renew it.
  sessionExpired: boolean;
  // Where the user was when it ended, to go back to once signed in again.
  expiredAt: Place | null;
  openSignIn(onAuthenticated?: () => void): void;
  closeSignIn(): void;
  setSignOutConfirm(open: boolean): void;
  setSessionExpired(expired: boolean): void;
}

export const useAccountDialogs = create<AccountDialogs>()((set) => ({
  signIn: null,
  signOutConfirm: false,
  sessionExpired: false,
  expiredAt: null,
  // A new sign-in supersedes the expiry notice.
  openSignIn: (onAuthenticated) => set({ signIn: { onAuthenticated }, sessionExpired: false }),
  closeSignIn: () => set({ signIn: null }),
  setSignOutConfirm: (signOutConfirm) => set({ signOutConfirm }),
  setSessionExpired: (sessionExpired) =>
    set(
      sessionExpired
        ? {
            sessionExpired,
            expiredAt: {
              route: useNavigationStore.getState().route,
              teamWorkspaceId: useWorkspaceStore.getState().currentTeamWorkspaceId,
            },
          }
        : { sessionExpired },
    ),
}));

// Goes back to `place`: its page at once, and its team space once the
// account's list of spaces holds it again.
function goBackTo(place: Place): void {
  useNavigationStore.getState().navigate(place.route);
  const teamId = place.teamWorkspaceId;
  if (place.route.page !== "team-skills" || teamId === null) return;
  const select = (): boolean => {
    const accountId = useAuthStore.getState().session?.user.id ?? null;
    const spaces = useWorkspaceStore.getState();
    if (accountId === null || !spaces.workspaces.some((space) => space.id === teamId)) return false;
    spaces.selectTeamWorkspace(accountId, teamId);
    return true;
  };
  if (select()) return;
  // Waits for the list while the user stays on the team page.
  const stop = useWorkspaceStore.subscribe((state, previous) => {
    if (useNavigationStore.getState().route.page !== "team-skills") stop();
    else if (state.workspaces !== previous.workspaces && select()) stop();
  });
}

// The sign-in offered after an expiry: signed in again, the user is back
// where the expiry found them.
export function requestSignInAgain(): void {
  const place = useAccountDialogs.getState().expiredAt;
  if (!place) {
    requestSignIn();
    return;
  }
  useAccountDialogs.getState().openSignIn(() => {
    useAccountDialogs.setState({ expiredAt: null });
    goBackTo(place);
  });
}

// Opens the sign-in dialog; signed in from it, the Personal Skills page opens.
export function requestSignIn(): void {
  useAccountDialogs.getState().openSignIn(() => useNavigationStore.getState().navigate({ page: "personal-skills" }));
}

export function requestSignOut(): void {
  useAccountDialogs.getState().setSignOutConfirm(true);
}

// The cloud client of every window: its context, the session's callbacks,
// the runtime configuration and the other window's account changes.
export function useCloudSession({ hydrate }: { hydrate: boolean }): void {
  // Before the runtime configuration's first fetch, which names the
  // interface language as every request does.
  useState(() =>
    configureCloudContext({
      locale: () => useSettingsStore.getState().locale,
      errorReportingEnabled: () => useSettingsStore.getState().errorReportingEnabled,
      deviceId: getDeviceId,
    }),
  );
  useRuntimeConfig();
  const started = useRef(false);
  useEffect(() => {
    const uninstall = installSessionCallbacks(() => useAccountDialogs.getState().setSessionExpired(true));
    const unlisten = listenForAuthChanges();
    if (hydrate && !started.current) {
      started.current = true;
      void hydrateSession();
    }
    // The main window sends what waited for the service: revokes of earlier
    // sign-outs, clean-ups of cut uploads.
    const stopUpkeep = hydrate ? installCloudUpkeep() : () => undefined;
    return () => {
      uninstall();
      unlisten();
      stopUpkeep();
    };
  }, [hydrate]);
}

// The signed-in account as the sidebar shows it.
export function useSidebarAccount(): SidebarAccount | null {
  const user = useAuthStore((state) => state.session?.user ?? null);
  const avatar = useAccountAvatar(user?.avatarUrl ?? null, user?.id ?? null);
  if (!user) return null;
  return { id: user.id, displayName: accountDisplayName(user), avatarSrc: avatar.src };
}

export function AccountDialogsHost() {
  const { t } = useTranslation();
  const signIn = useAccountDialogs((state) => state.signIn);
  const confirm = useAccountDialogs((state) => state.signOutConfirm);
  const expired = useAccountDialogs((state) => state.sessionExpired);
  const { closeSignIn, setSignOutConfirm, setSessionExpired } = useAccountDialogs.getState();
  return (
    <>
      {signIn && (
        <Suspense fallback={null}>
          <AuthDialog open onClose={closeSignIn} onAuthenticated={signIn.onAuthenticated} />
        </Suspense>
      )}
      <PromptDialog
        open={confirm}
        title={t("settings.logoutConfirmTitle")}
        description={t("settings.logoutConfirmDescription")}
        cancelLabel={t("settings.keepSignedIn")}
        confirmLabel={t("settings.logout")}
        confirmVariant="danger"
        onClose={() => setSignOutConfirm(false)}
        onConfirm={() => {
          setSignOutConfirm(false);
          signOut();
          useNavigationStore.getState().navigate({ page: "personal-skills" });
        }}
      />
      <PromptDialog
        open={expired && signIn === null}
        title={t("authDialog.sessionExpiredTitle")}
        description={t("authDialog.sessionExpiredDescription")}
        cancelLabel={t("authDialog.sessionExpiredLater")}
        confirmLabel={t("authDialog.signInAgain")}
        onClose={() => setSessionExpired(false)}
        onConfirm={requestSignInAgain}
      />
    </>
  );
}
