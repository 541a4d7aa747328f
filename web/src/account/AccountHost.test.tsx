// The notice of an expired sign-in: signing in again from it brings the
// user back to the page, and the team space, the expiry found them on.

import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, expect, it } from "vitest";

import { useNavigationStore } from "../chrome/navigation";
import { useAuthStore } from "../state/authStore";
import { useWorkspaceStore, type CloudWorkspace } from "../state/workspaces";
import { AccountDialogsHost, useAccountDialogs } from "./AccountHost";

afterEach(() => {
  cleanup();
  useAccountDialogs.setState({ signIn: null, sessionExpired: false, expiredAt: null });
  useAuthStore.setState({ session: null });
  useWorkspaceStore.getState().resetWorkspaces();
});

const team = (id: string): CloudWorkspace => ({ id, name: id, workspaceType: "team", role: "owner" }) as CloudWorkspace;

it.each([
  ["the settings", { page: "settings" as const }, null],
  ["a team's page", { page: "team-skills" as const }, "t2"],
])("signing in again after an expiry on %s returns there", async (_where, route, teamId) => {
  useAuthStore.setState({ session: { user: { id: "u1" } } as never });
  useWorkspaceStore.getState().activateWorkspaceScope("u1");
  useWorkspaceStore.getState().replaceWorkspaces("u1", [team("t1"), team("t2")]);
  if (teamId) useWorkspaceStore.getState().selectTeamWorkspace("u1", teamId);
  useNavigationStore.getState().navigate(route);
  render(<AccountDialogsHost />);

  // The expiry signs out; the signed-out app moves elsewhere meanwhile.
  act(() => useAccountDialogs.getState().setSessionExpired(true));
  act(() => {
    useAuthStore.setState({ session: null });
    useWorkspaceStore.getState().resetWorkspaces();
    useNavigationStore.getState().navigate({ page: "device-skills" });
  });
  fireEvent.click(screen.getByRole("button", { name: "重新登录" }));
  const signedIn = useAccountDialogs.getState().signIn?.onAuthenticated;
  expect(signedIn).toBeDefined();

  act(() => {
    useAuthStore.setState({ session: { user: { id: "u1" } } as never });
    signedIn!();
  });
  expect(useNavigationStore.getState().route).toEqual(route);
  // The team space is chosen again once the account's list holds it.
  act(() => {
    useWorkspaceStore.getState().activateWorkspaceScope("u1");
    useWorkspaceStore.getState().replaceWorkspaces("u1", [team("t1"), team("t2")]);
  });
  expect(useWorkspaceStore.getState().currentTeamWorkspaceId).toBe(teamId === null ? "t1" : teamId);
});
