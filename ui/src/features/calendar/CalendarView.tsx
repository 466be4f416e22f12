// CalendarView "Calendario": the user's Microsoft 365 events read live for the month, week or year shown, with a
// search over all events, filters by event type and calendar, and each event's details.
import { useEffect, useRef, useState } from "react";
import { DropdownMenu } from "radix-ui";
import { toast } from "sonner";
import { AlertCircle, CalendarX, ChevronLeft, ChevronRight, ExternalLink, Filter, Loader2, MoreHorizontal, RefreshCw, Video } from "lucide-react";
import { Button } from "@/components/ui/button";
import { SearchField } from "@/components/SearchField";
import { invoke } from "@/lib/bridge";
import { shownError } from "@/lib/backendText";
import { useEvents } from "@/lib/useEvents";
import { cn } from "@/lib/utils";
import { texts } from "@/texts";
import { eventColor, eventTypeKeys, parseEventTime, weekDays, type CalendarChoice, type CalendarEvent } from "./calendarModel";
import { useCalendarStore, type CalendarMode } from "./calendarStore";
import { EventDetailsDialog, openUrl, timeRange } from "./EventDetailsDialog";
import { LoadingGrid, MonthGrid, WeekGrid, YearGrid, eventActions } from "./calendarGrids";
import { menuContentClass as menuContent, menuItemClass as menuItem, menuLabelClass as menuLabel, menuCheckIndicator as indicator } from "@/components/ui/menu";
import { spanishDateFormat } from "@/lib/dates";

const t = texts.calendar;
export const OUTLOOK_CALENDAR_URL = "https://outlook.office.com/calendar";

/** The calendar list for the filter menu: read at mount, replaced by every announced change. */
function useCalendarSettings(): CalendarChoice[] {
  const [calendars, setCalendars] = useState<CalendarChoice[]>([]);
  useEffect(() => {
    let live = true;
    invoke<{ enabled_calendars: CalendarChoice[] }>("calendar_get_sync_config")
      .then((config) => live && setCalendars(config?.enabled_calendars ?? []))
      .catch((error) => live && toast.error(t.configFailed, { description: shownError(error) }));
    return () => {
      live = false;
    };
  }, []);
  useEvents({
    // The switch-on step announces the bare list; a settings screen would announce the whole object.
    "calendar-config-updated": (payload) => {
      const list = Array.isArray(payload) ? payload : (payload as { enabled_calendars?: unknown } | null)?.enabled_calendars;
      if (Array.isArray(list)) setCalendars(list as CalendarChoice[]);
    },
  });
  const main = calendars[0]?.name ?? null;
  useEffect(() => useCalendarStore.getState().setMainCalendar(main), [main]);
  return calendars;
}

/** The week's range, e.g. "28 abr - 4 may 2025" (both ends written in full across years). */
export function weekRangeTitle(date: Date): string {
  const [monday, , , , , , sunday] = weekDays(date);
  const day = (d: Date) => String(d.getDate());
  const dm = (d: Date) => spanishDateFormat({ day: "numeric", month: "short" }).format(d);
  const full = (d: Date) => spanishDateFormat({ day: "numeric", month: "short", year: "numeric" }).format(d);
  if (monday.getFullYear() !== sunday.getFullYear()) return `${full(monday)} - ${full(sunday)}`;
  if (monday.getMonth() !== sunday.getMonth()) return `${dm(monday)} - ${full(sunday)}`;
  return `${day(monday)} - ${full(sunday)}`;
}

function periodTitle(mode: CalendarMode, date: Date): string {
  if (mode === "week") return weekRangeTitle(date);
  if (mode === "year") return String(date.getFullYear());
  return `${spanishDateFormat({ month: "long" }).format(date)} ${date.getFullYear()}`;
}

function FilterMenu({ calendars }: { calendars: CalendarChoice[] }) {
  const types = useCalendarStore((s) => s.selectedEventTypes);
  const chosen = useCalendarStore((s) => s.selectedCalendars);
  const store = useCalendarStore.getState();
  const active = types.size > 0 || chosen.size > 0;
  return (
    <DropdownMenu.Root>
      <DropdownMenu.Trigger asChild>
        <Button variant="ghost" size="sm">
          {active && <span data-filter-active className="size-1.5 rounded-full bg-primary" />}
          <Filter className="size-4" />{t.filter}
        </Button>
      </DropdownMenu.Trigger>
      <DropdownMenu.Portal>
        <DropdownMenu.Content align="end" sideOffset={6} className={cn(menuContent, "max-h-(--radix-dropdown-menu-content-available-height) overflow-y-auto")}>
          <DropdownMenu.Label className={menuLabel}>{t.eventType}</DropdownMenu.Label>
          {eventTypeKeys.map((key) => (
            <DropdownMenu.CheckboxItem key={key} className={menuItem} checked={types.has(key)} onSelect={(e) => e.preventDefault()} onCheckedChange={() => store.toggleEventType(key)}>
              {indicator}{t.types[key]}
            </DropdownMenu.CheckboxItem>
          ))}
          <DropdownMenu.Separator className="-mx-1 my-1 h-px bg-border" />
          <DropdownMenu.Label className={menuLabel}>{t.calendars}</DropdownMenu.Label>
          {calendars.length === 0 && <p className="px-2 py-1.5 text-sm text-muted-foreground">{t.noCalendars}</p>}
          {calendars.map((c, i) => (
            <DropdownMenu.CheckboxItem key={c.id} className={menuItem} checked={chosen.has(c.name)} onSelect={(e) => e.preventDefault()} onCheckedChange={() => store.toggleCalendar(c.name)}>
              {indicator}
              <span className="flex min-w-0 flex-col">
                <span className="truncate">{c.name}{i === 0 && ` ${t.mainCalendar}`}</span>
                {c.is_shared && c.owner_email && <span className="truncate text-xs text-muted-foreground">{c.owner_email}</span>}
              </span>
            </DropdownMenu.CheckboxItem>
          ))}
          {active && (
            <>
              <DropdownMenu.Separator className="-mx-1 my-1 h-px bg-border" />
              <DropdownMenu.Item className={menuItem} onSelect={() => store.clearAllFilters()}>{t.clearFilters}</DropdownMenu.Item>
            </>
          )}
        </DropdownMenu.Content>
      </DropdownMenu.Portal>
    </DropdownMenu.Root>
  );
}

function startText(e: CalendarEvent): string {
  const options: Intl.DateTimeFormatOptions = e.is_all_day
    ? { weekday: "short", day: "numeric", month: "short", year: "numeric" }
    : { weekday: "short", day: "numeric", month: "short", hour: "2-digit", minute: "2-digit", hourCycle: "h23" };
  return spanishDateFormat(options).format(parseEventTime(e.start_datetime));
}

function EventCard({ event, onOpen }: { event: CalendarEvent; onOpen(e: CalendarEvent): void }) {
  return (
    <li className={cn("flex items-stretch gap-3 rounded-lg border p-3", event.is_cancelled && "opacity-60")} data-event-id={event.id}>
      <span className="w-1 shrink-0 rounded" style={{ background: eventColor(event) }} aria-hidden />
      <button type="button" className="min-w-0 flex-1 text-left outline-none focus-visible:ring-2 focus-visible:ring-ring" onClick={() => onOpen(event)}>
        <p className={cn("flex items-center gap-1 font-medium", event.is_cancelled && "line-through")}>
          <span className="truncate">{event.subject}</span>
          {event.is_online_meeting && <Video className="size-3.5 shrink-0 text-blue-500" aria-label={t.online} />}
        </p>
        <p className="text-xs text-muted-foreground">{event.is_all_day ? startText(event) : `${startText(event)} – ${timeRange(event).split(" - ")[1]}`}</p>
        {event.location && <p className="truncate text-xs text-muted-foreground">{event.location}</p>}
        {event.organizer_name && <p className="truncate text-xs text-muted-foreground">{event.organizer_name}</p>}
        {event.is_shared_calendar && event.calendar_name && <p className="truncate text-xs text-muted-foreground">{event.calendar_name}</p>}
      </button>
      <DropdownMenu.Root>
        <DropdownMenu.Trigger asChild>
          <Button variant="ghost" size="icon" aria-label={t.moreActions}><MoreHorizontal className="size-4" /></Button>
        </DropdownMenu.Trigger>
        <DropdownMenu.Portal>
          <DropdownMenu.Content align="end" sideOffset={6} className={menuContent}>
            {eventActions(event, onOpen).map((a) => (
              <div key={a.label}>
                {a.separated && <DropdownMenu.Separator className="-mx-1 my-1 h-px bg-border" />}
                <DropdownMenu.Item className={menuItem} onSelect={a.run}>{a.label}</DropdownMenu.Item>
              </div>
            ))}
          </DropdownMenu.Content>
        </DropdownMenu.Portal>
      </DropdownMenu.Root>
    </li>
  );
}

function Blocker({ icon, title, text, children }: { icon: React.ReactNode; title: string; text?: string; children?: React.ReactNode }) {
  return (
    <div className="flex flex-1 flex-col items-center justify-center gap-2 p-6 text-center" role="status">
      {icon}
      <p className="font-medium">{title}</p>
      {text && <p className="max-w-md text-sm text-muted-foreground">{text}</p>}
      {children}
    </div>
  );
}

function SearchResults({ onOpen }: { onOpen(e: CalendarEvent): void }) {
  const searching = useCalendarStore((s) => s.isSearching);
  const error = useCalendarStore((s) => s.searchError);
  const results = useCalendarStore((s) => s.searchResults);
  if (searching) return <div className="flex flex-1 items-center justify-center"><Loader2 className="size-6 animate-spin text-muted-foreground" /></div>;
  if (error) return <Blocker icon={<AlertCircle className="size-10 text-destructive" />} title={t.searchErrorTitle} text={error} />;
  if (results.length === 0) return <Blocker icon={<CalendarX className="size-10 text-muted-foreground" />} title={t.noResults} text={t.noResultsHint} />;
  return (
    <div className="min-h-0 flex-1 overflow-y-auto p-3" data-testid="calendar-search-results">
      <p className="mb-2 text-sm text-muted-foreground">{t.results(results.length)}</p>
      <ul className="flex flex-col gap-2">{results.map((e) => <EventCard key={e.id} event={e} onOpen={onOpen} />)}</ul>
    </div>
  );
}

export default function CalendarView() {
  const store = useCalendarStore.getState();
  const mode = useCalendarStore((s) => s.viewMode);
  const date = useCalendarStore((s) => s.selectedDate);
  const events = useCalendarStore((s) => s.filteredEvents);
  const loading = useCalendarStore((s) => s.isLoadingEvents);
  const error = useCalendarStore((s) => s.eventsError);
  const query = useCalendarStore((s) => s.searchQuery);
  const searchActive = useCalendarStore((s) => s.isSearchActive);
  const calendars = useCalendarSettings();
  const [detail, setDetail] = useState<CalendarEvent | null>(null);

  useEffect(() => {
    const s = useCalendarStore.getState();
    void (s.viewMode === "week" ? s.loadWeekEvents() : s.loadEvents());
  }, []);

  // Searches 300 ms after the text last changed; not for the text the view was opened with.
  const first = useRef(true);
  useEffect(() => {
    if (first.current) {
      first.current = false;
      return;
    }
    const timer = setTimeout(() => void useCalendarStore.getState().executeSearch(), 300);
    return () => clearTimeout(timer);
  }, [query]);

  let grid: React.ReactNode;
  if (error) {
    grid = (
      <Blocker icon={<AlertCircle className="size-10 text-destructive" />} title={t.loadFailed} text={error}>
        <Button variant="outline" size="sm" onClick={() => void store.refetchEvents()}>{t.retry}</Button>
      </Blocker>
    );
  } else if (mode === "year") grid = <YearGrid year={date.getFullYear()} onMonth={(m) => { useCalendarStore.setState({ selectedDate: new Date(date.getFullYear(), m, 1) }); store.setViewMode("month"); }} />;
  else if (loading) grid = <LoadingGrid mode={mode} />;
  else if (mode === "week") grid = <WeekGrid date={date} events={events} onOpen={setDetail} />;
  else grid = <MonthGrid date={date} events={events} onOpen={setDetail} />;

  const modes: [CalendarMode, string][] = [["week", t.week], ["month", t.month], ["year", t.year]];
  return (
    <div className="flex h-full min-h-0 flex-col">
      <div className="flex flex-wrap items-center gap-2 border-b p-3">
        <SearchField
          className="min-w-48 flex-1" value={query} placeholder={t.searchPlaceholder} clearLabel={t.clearSearch}
          onChange={(v) => store.setSearchQuery(v)} onClear={() => store.clearSearch()}
        />
        <Button variant="ghost" size="sm" onClick={() => void openUrl(OUTLOOK_CALENDAR_URL, t.openOutlookFailed)}>
          <ExternalLink className="size-4" />{t.openOutlook}
        </Button>
        <Button variant="ghost" size="sm" disabled={loading} onClick={() => void store.refetchEvents()}>
          <RefreshCw className={cn("size-4", loading && "animate-spin")} />{loading ? t.refreshing : t.refresh}
        </Button>
        <FilterMenu calendars={calendars} />
      </div>
      {searchActive ? (
        <SearchResults onOpen={setDetail} />
      ) : (
        <>
          <div className="flex flex-wrap items-center gap-2 border-b px-3 py-2">
            <h2 className={cn("min-w-40 flex-1 text-base font-semibold", mode === "month" && "first-letter:uppercase")} data-testid="calendar-title">{periodTitle(mode, date)}</h2>
            <div role="radiogroup" className="flex gap-0.5 rounded-md bg-muted p-0.5">
              {modes.map(([key, label]) => (
                <Button key={key} size="sm" role="radio" aria-checked={mode === key} variant={mode === key ? "secondary" : "ghost"} className={cn(mode === key && "bg-background shadow")} onClick={() => store.setViewMode(key)}>
                  {label}
                </Button>
              ))}
            </div>
            <Button variant="ghost" size="icon" aria-label={t.previous} onClick={() => store.goToPrevious()}><ChevronLeft className="size-4" /></Button>
            <Button variant="outline" size="sm" onClick={() => store.goToToday()}>{t.today}</Button>
            <Button variant="ghost" size="icon" aria-label={t.next} onClick={() => store.goToNext()}><ChevronRight className="size-4" /></Button>
          </div>
          {grid}
        </>
      )}
      <EventDetailsDialog event={detail} onClose={() => setDetail(null)} />
    </div>
  );
}
