// Which page the main window shows and the sidebar's own state. Part of it
// persists under "tarnix-navigation" as { state, version: 0 }; the route never
// does, so every start opens the start page (startRoute).

import { create } from "zustand";
import { createJSONStorage, persist } from "zustand/middleware";

import { signedInUserId } from "../cloud/signedInUser";

export type Page = "device-skills" | "personal-skills" | "team-skills" | "settings";

export interface Route {
  page: Page;
}

export type DeviceScope = "global" | "project";

export interface SidebarOrder {
  spaces: string[];
  agents: string[];
  projects: string[];
}

export type SidebarList = keyof SidebarOrder;

export interface NavigationState {
  route: Route;
  deviceScope: DeviceScope;
  scopeCollapsed: boolean;
  sidebarCollapsed: boolean;
  sidebarOrder: SidebarOrder;
  selectedAgent: string | null;
  selectedProject: string | null;
  navigate(route: Route): void;
  setDeviceScope(scope: DeviceScope): void;
  setScopeCollapsed(collapsed: boolean): void;
  toggleSidebarCollapsed(): void;
  setSidebarOrder(list: SidebarList, ids: string[]): void;
  selectAgent(id: string | null): void;
  selectProject(root: string | null): void;
}

// The page a start opens: the Personal Skills page for a signed-in account;
// signed out, the Device Skills page's library view, so that the first
// screen shows the skills already on this device rather than a cloud page
// that needs an account.
export function startRoute(signedIn: boolean): Route {
  return { page: signedIn ? "personal-skills" : "device-skills" };
}

export const NAVIGATION_KEY = "tarnix-navigation";
const PERSISTED = ["scopeCollapsed", "sidebarCollapsed", "sidebarOrder", "selectedProject"] as const;

const textList = (value: unknown): string[] =>
  Array.isArray(value) ? value.filter((item): item is string => typeof item === "string") : [];

// Each list kept only if it is a list, and only its text entries.
export function normalizeSidebarOrder(value: unknown): SidebarOrder {
  const record = typeof value === "object" && value !== null ? (value as Record<string, unknown>) : {};
  return { spaces: textList(record.spaces), agents: textList(record.agents), projects: textList(record.projects) };
}

export function mergeStoredNavigation(stored: unknown, current: NavigationState): NavigationState {
  if (typeof stored !== "object" || stored === null) return current;
  const record = stored as Record<string, unknown>;
  const next = { ...current } as Record<string, unknown>;
  for (const key of PERSISTED) {
    if (Object.prototype.hasOwnProperty.call(record, key)) next[key] = record[key];
  }
  next.sidebarOrder = normalizeSidebarOrder(record.sidebarOrder);
  // The start page shows the Device Skills page: a restored project is
  // shown there, so the sidebar starts on the project list that marks it.
  if (typeof next.selectedProject === "string" && next.selectedProject !== "") next.deviceScope = "project";
  return next as unknown as NavigationState;
}

export const useNavigationStore = create<NavigationState>()(
  persist(
    (set) => ({
      route: startRoute(signedInUserId() !== null),
      deviceScope: "global",
      scopeCollapsed: false,
      sidebarCollapsed: false,
      sidebarOrder: { spaces: [], agents: [], projects: [] },
      selectedAgent: null,
      selectedProject: null,
      navigate: (route) => set({ route }),
      setDeviceScope: (deviceScope) => set({ deviceScope }),
      setScopeCollapsed: (scopeCollapsed) => set({ scopeCollapsed }),
      toggleSidebarCollapsed: () => set((state) => ({ sidebarCollapsed: !state.sidebarCollapsed })),
      setSidebarOrder: (list, ids) => set((state) => ({ sidebarOrder: { ...state.sidebarOrder, [list]: [...ids] } })),
      selectAgent: (selectedAgent) => set({ selectedAgent, selectedProject: null }),
      selectProject: (selectedProject) => set({ selectedProject, selectedAgent: null }),
    }),
    {
      name: NAVIGATION_KEY,
      version: 0,
      storage: createJSONStorage(() => localStorage),
      partialize: (state) => ({
        scopeCollapsed: state.scopeCollapsed,
        sidebarCollapsed: state.sidebarCollapsed,
        sidebarOrder: state.sidebarOrder,
        selectedProject: state.selectedProject,
      }),
      merge: mergeStoredNavigation,
    },
  ),
);
