// ViewStore: which view the content area shows. Readable from anywhere, also outside components.
import { create } from "zustand";

export const VIEW_KEYS = ["chat", "files", "scheduler", "onedrive", "calendar", "teams", "outlook", "onenote"] as const;
export type ViewKey = (typeof VIEW_KEYS)[number];

interface ViewState {
  activeView: ViewKey;
  setActiveView(view: ViewKey): void;
}

export const useViewStore = create<ViewState>()((set) => ({
  activeView: "chat",
  setActiveView: (activeView) => set({ activeView }),
}));
