// CalendarStore: the calendar view's period, mode, loaded events, filters and search. Events are read live for
// each month shown (a week across two months reads both); nothing is stored locally. Kept while the app runs, so
// the view comes back on the same mode and date.
import { create } from "zustand";
import { errorText, invoke } from "@/lib/bridge";
import { shownError } from "@/lib/backendText";
import { logger } from "@/lib/logger";
import { texts } from "@/texts";
import { filterEvents, hitToEvent, monthsOfWeek, type CalendarEvent, type CalendarSearchHit, type EventTypeKey } from "./calendarModel";

export type CalendarMode = "week" | "month" | "year";

interface CalendarState {
  selectedDate: Date;
  viewMode: CalendarMode;
  events: CalendarEvent[];
  filteredEvents: CalendarEvent[];
  isLoadingEvents: boolean;
  eventsError: string | null;
  selectedEventTypes: Set<EventTypeKey>;
  selectedCalendars: Set<string>;
  mainCalendar: string | null;
  searchQuery: string;
  searchResults: CalendarEvent[];
  isSearching: boolean;
  searchError: string | null;
  isSearchActive: boolean;
  setViewMode(mode: CalendarMode): void;
  setSelectedDate(date: Date): void;
  goToPrevious(): void;
  goToNext(): void;
  goToToday(): void;
  loadEvents(): Promise<void>;
  loadWeekEvents(): Promise<void>;
  refetchEvents(): Promise<void>;
  toggleEventType(key: EventTypeKey): void;
  toggleCalendar(name: string): void;
  clearAllFilters(): void;
  setMainCalendar(name: string | null): void;
  setSearchQuery(text: string): void;
  clearSearch(): void;
  executeSearch(): Promise<void>;
}

// Only the newest load may write: a slow answer for a month the user already left is dropped.
let loadSeq = 0;
let searchSeq = 0;

function shifted(date: Date, mode: CalendarMode, step: 1 | -1): Date {
  if (mode === "week") return new Date(date.getFullYear(), date.getMonth(), date.getDate() + 7 * step);
  if (mode === "year") return new Date(date.getFullYear() + step, date.getMonth(), 1);
  return new Date(date.getFullYear(), date.getMonth() + step, 1);
}

export const useCalendarStore = create<CalendarState>()((set, get) => {
  const refilter = (patch: Partial<CalendarState> = {}) => {
    const s = { ...get(), ...patch };
    set({ ...patch, filteredEvents: filterEvents(s.events, s.selectedEventTypes, s.selectedCalendars, s.mainCalendar) });
  };
  // `refresh`: asked for by the user, so the back end reads Graph past the months it keeps for a while.
  const load = async (months: { year: number; month: number }[], refresh = false) => {
    const seq = ++loadSeq;
    set({ isLoadingEvents: true, eventsError: null });
    try {
      const answers = await Promise.all(months.map((m) => invoke<CalendarEvent[]>("calendar_get_events_by_period", refresh ? { ...m, refresh } : m)));
      if (seq !== loadSeq) return;
      const byId = new Map<string, CalendarEvent>();
      for (const list of answers) for (const e of list ?? []) if (!byId.has(e.id)) byId.set(e.id, e);
      refilter({ events: [...byId.values()], isLoadingEvents: false });
    } catch (error) {
      if (seq !== loadSeq) return;
      set({ events: [], filteredEvents: [], isLoadingEvents: false, eventsError: shownError(error) });
    }
  };
  const reload = () => {
    const mode = get().viewMode;
    if (mode === "week") return get().loadWeekEvents();
    if (mode === "month") return get().loadEvents();
    return Promise.resolve();
  };
  return {
    selectedDate: new Date(),
    viewMode: "month",
    events: [],
    filteredEvents: [],
    isLoadingEvents: false,
    eventsError: null,
    selectedEventTypes: new Set(),
    selectedCalendars: new Set(),
    mainCalendar: null,
    searchQuery: "",
    searchResults: [],
    isSearching: false,
    searchError: null,
    isSearchActive: false,
    setViewMode(viewMode) {
      set({ viewMode, eventsError: null });
      void reload();
    },
    setSelectedDate(selectedDate) {
      set({ selectedDate });
      void (get().viewMode === "week" ? get().loadWeekEvents() : get().loadEvents());
    },
    goToPrevious() {
      set({ selectedDate: shifted(get().selectedDate, get().viewMode, -1) });
      void reload();
    },
    goToNext() {
      set({ selectedDate: shifted(get().selectedDate, get().viewMode, 1) });
      void reload();
    },
    goToToday() {
      set({ selectedDate: new Date() });
      void reload();
    },
    loadEvents: () => {
      const d = get().selectedDate;
      return load([{ year: d.getFullYear(), month: d.getMonth() + 1 }]);
    },
    loadWeekEvents: () => load(monthsOfWeek(get().selectedDate)),
    refetchEvents: () => {
      const d = get().selectedDate;
      return load(get().viewMode === "week" ? monthsOfWeek(d) : [{ year: d.getFullYear(), month: d.getMonth() + 1 }], true);
    },
    toggleEventType(key) {
      const next = new Set(get().selectedEventTypes);
      if (!next.delete(key)) next.add(key);
      refilter({ selectedEventTypes: next });
    },
    toggleCalendar(name) {
      const next = new Set(get().selectedCalendars);
      if (!next.delete(name)) next.add(name);
      refilter({ selectedCalendars: next });
    },
    clearAllFilters: () => set((s) => ({ selectedEventTypes: new Set(), selectedCalendars: new Set(), filteredEvents: s.events })),
    setMainCalendar: (mainCalendar) => refilter({ mainCalendar }),
    setSearchQuery: (searchQuery) => set({ searchQuery, isSearchActive: searchQuery.trim() !== "" }),
    clearSearch() {
      ++searchSeq;
      set({ searchQuery: "", searchResults: [], searchError: null, isSearchActive: false, isSearching: false });
    },
    async executeSearch() {
      const query = get().searchQuery.trim();
      const seq = ++searchSeq;
      if (!query) {
        set({ searchResults: [], searchError: null, isSearching: false });
        return;
      }
      set({ isSearching: true, searchError: null });
      try {
        const hits = await invoke<CalendarSearchHit[]>("calendar_search_events", { query });
        if (seq === searchSeq) set({ searchResults: (hits ?? []).map(hitToEvent), isSearching: false });
      } catch (error) {
        logger.error("calendar-store", "Calendar search failed:", { error: errorText(error) });
        if (seq === searchSeq) set({ searchResults: [], searchError: texts.calendar.searchFailed, isSearching: false });
      }
    },
  };
});
