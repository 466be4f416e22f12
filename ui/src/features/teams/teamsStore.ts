// TeamsStore: the teams (with their channels) and chats the back end synchronised into the local database, the
// selection (a chat, a channel of a team, or a team alone), the messages of that selection, and the sidebar's
// filters and order. It lives as long as the page, so the view finds its selection again when the user comes back.
import { create } from "zustand";
import { errorText, invoke } from "@/lib/bridge";
import { shownError } from "@/lib/backendText";
import { logger } from "@/lib/logger";
import type { ChatTypeKey, EmbeddingsKey, SortOrder, TeamWithChannels, TeamsChat, TeamsMessage, TeamsSort } from "./teamsModel";

const MODULE = "teams-store";
export const MESSAGE_PAGE_SIZE = 100;

interface TeamsState {
  teams: TeamWithChannels[];
  chats: TeamsChat[];
  selectedTeamId: string | null;
  selectedChannelId: string | null;
  selectedChatId: string | null;
  selectedChatType: Set<ChatTypeKey>;
  selectedEmbeddingsStatus: Set<EmbeddingsKey>;
  sortBy: TeamsSort;
  sortOrder: SortOrder;
  /** The selection's messages, oldest first. */
  messages: TeamsMessage[];
  messagesLoading: boolean;
  loading: boolean;
  error: string | null;
  loadTeams(): Promise<void>;
  loadChats(): Promise<void>;
  refreshTeams(): Promise<void>;
  refreshChats(): Promise<void>;
  selectTeam(teamId: string): void;
  selectChannel(channelId: string, teamId: string): void;
  selectChat(chatId: string): void;
  loadMessagesForSelection(): Promise<void>;
  toggleChatType(key: ChatTypeKey): void;
  toggleEmbeddingsStatus(key: EmbeddingsKey): void;
  clearAllFilters(): void;
  hasActiveFilters(): boolean;
  setSortBy(key: TeamsSort): void;
  toggleSortOrder(): void;
}

// Choosing the active key clears the choice; another key replaces it.
const single = <K,>(set: Set<K>, key: K): Set<K> => (set.has(key) ? new Set() : new Set([key]));

// Each message load is numbered; an answer for a selection the user has already left is dropped.
let messageRun = 0;

export const useTeamsStore = create<TeamsState>()((set, get) => ({
  teams: [],
  chats: [],
  selectedTeamId: null,
  selectedChannelId: null,
  selectedChatId: null,
  selectedChatType: new Set(),
  selectedEmbeddingsStatus: new Set(),
  sortBy: "recent",
  sortOrder: "desc",
  messages: [],
  messagesLoading: false,
  loading: false,
  error: null,

  async loadTeams() {
    set({ loading: true, error: null });
    try {
      set({ teams: (await invoke<TeamWithChannels[]>("teams_get_teams")) ?? [], loading: false });
    } catch (error) {
      set({ error: shownError(error), loading: false });
    }
  },
  async loadChats() {
    set({ loading: true, error: null });
    try {
      set({ chats: (await invoke<TeamsChat[]>("teams_get_chats")) ?? [], loading: false });
    } catch (error) {
      set({ error: shownError(error), loading: false });
    }
  },
  async refreshTeams() {
    try {
      set({ teams: (await invoke<TeamWithChannels[]>("teams_get_teams")) ?? [] });
    } catch (error) {
      logger.error(MODULE, "Failed to refresh teams:", errorText(error));
    }
  },
  async refreshChats() {
    try {
      set({ chats: (await invoke<TeamsChat[]>("teams_get_chats")) ?? [] });
    } catch (error) {
      logger.error(MODULE, "Failed to refresh chats:", errorText(error));
    }
  },

  selectTeam: (teamId) => set({ selectedTeamId: teamId, selectedChannelId: null, selectedChatId: null }),
  selectChannel: (channelId, teamId) => set({ selectedTeamId: teamId, selectedChannelId: channelId, selectedChatId: null }),
  selectChat: (chatId) => set({ selectedTeamId: null, selectedChannelId: null, selectedChatId: chatId }),

  async loadMessagesForSelection() {
    const run = ++messageRun;
    const { selectedTeamId, selectedChannelId, selectedChatId } = get();
    if (!selectedTeamId && !selectedChannelId && !selectedChatId) {
      set({ messages: [], messagesLoading: false });
      return;
    }
    set({ messagesLoading: true });
    try {
      const newestFirst = await invoke<TeamsMessage[]>("teams_get_messages", {
        teamIds: selectedTeamId && !selectedChannelId ? [selectedTeamId] : null,
        channelIds: selectedChannelId ? [selectedChannelId] : null,
        chatIds: selectedChatId ? [selectedChatId] : null,
        page: 0,
        pageSize: MESSAGE_PAGE_SIZE,
      });
      if (run !== messageRun) return;
      set({ messages: [...(newestFirst ?? [])].reverse(), messagesLoading: false });
    } catch (error) {
      if (run !== messageRun) return;
      logger.error(MODULE, "Failed to load messages:", errorText(error));
      set({ messages: [], messagesLoading: false });
    }
  },

  toggleChatType: (key) => set((s) => ({ selectedChatType: single(s.selectedChatType, key) })),
  toggleEmbeddingsStatus: (key) => set((s) => ({ selectedEmbeddingsStatus: single(s.selectedEmbeddingsStatus, key) })),
  clearAllFilters: () => set({ selectedChatType: new Set(), selectedEmbeddingsStatus: new Set() }),
  hasActiveFilters: () => get().selectedChatType.size > 0 || get().selectedEmbeddingsStatus.size > 0,
  setSortBy: (sortBy) => set({ sortBy }),
  toggleSortOrder: () => set((s) => ({ sortOrder: s.sortOrder === "asc" ? "desc" : "asc" })),
}));
