// The month, week and year grids of the calendar view (weeks start on Monday, dates in "es-MX"), their loading
// placeholders, and the event item with its context menu.
import { useEffect, useRef } from "react";
import { ContextMenu } from "radix-ui";
import { cn } from "@/lib/utils";
import { texts } from "@/texts";
import {
  HOUR_PX, allDayEventsOn, eventColor, eventsStartingOn, layoutTimedEvents, monthCells, parseEventTime, sameDay, weekDays, weekdayIndex,
  type CalendarEvent,
} from "./calendarModel";
import { openUrl } from "./EventDetailsDialog";
import { menuContentClass as menuContent, menuItemClass as menuItem } from "@/components/ui/menu";
import { spanishDateFormat } from "@/lib/dates";

const t = texts.calendar;
const MAX_IN_CELL = 3;

type Open = (e: CalendarEvent) => void;

/** The actions of one event, for the grid's context menu and the search card's "more" menu. */
export function eventActions(e: CalendarEvent, open: Open): { label: string; run(): void; separated?: boolean }[] {
  const out: { label: string; run(): void; separated?: boolean }[] = [];
  if (e.is_online_meeting && e.online_meeting_url) out.push({ label: t.joinMeeting, run: () => void openUrl(e.online_meeting_url!, t.joinMeetingFailed) });
  if (e.web_link) out.push({ label: t.openInOutlook, run: () => void openUrl(e.web_link!, t.openInOutlookFailed) });
  out.push({ label: t.details, run: () => open(e), separated: out.length > 0 });
  return out;
}

export function EventContextMenu({ event, onOpen, children }: { event: CalendarEvent; onOpen: Open; children: React.ReactNode }) {
  return (
    <ContextMenu.Root>
      <ContextMenu.Trigger asChild>{children}</ContextMenu.Trigger>
      <ContextMenu.Portal>
        <ContextMenu.Content className={menuContent}>
          {eventActions(event, onOpen).map((a) => (
            <div key={a.label}>
              {a.separated && <ContextMenu.Separator className="-mx-1 my-1 h-px bg-border" />}
              <ContextMenu.Item className={menuItem} onSelect={a.run}>{a.label}</ContextMenu.Item>
            </div>
          ))}
        </ContextMenu.Content>
      </ContextMenu.Portal>
    </ContextMenu.Root>
  );
}

function EventItem({ event, onOpen }: { event: CalendarEvent; onOpen: Open }) {
  return (
    <EventContextMenu event={event} onOpen={onOpen}>
      <button
        type="button" data-event-id={event.id} title={event.subject} onClick={() => onOpen(event)}
        className={cn("flex w-full min-w-0 items-center gap-1 rounded px-1 text-left text-xs outline-none hover:bg-accent focus-visible:ring-2 focus-visible:ring-ring", event.is_cancelled && "line-through opacity-60")}
      >
        <span className="size-1.5 shrink-0 rounded-full" style={{ background: eventColor(event) }} aria-hidden />
        <span className="truncate">{event.subject}</span>
      </button>
    </EventContextMenu>
  );
}

const weekdayHeadings = () => {
  const f = spanishDateFormat({ weekday: "short" });
  return Array.from({ length: 7 }, (_, i) => f.format(new Date(2024, 0, 1 + i)));
};

export function MonthGrid({ date, events, onOpen }: { date: Date; events: CalendarEvent[]; onOpen: Open }) {
  const cells = monthCells(date.getFullYear(), date.getMonth());
  const today = new Date();
  return (
    <div className="flex min-h-0 flex-1 flex-col" data-testid="month-grid">
      <div className="grid grid-cols-7 border-b text-center text-xs font-medium text-muted-foreground">
        {weekdayHeadings().map((d, i) => <div key={i} className="py-1">{d}</div>)}
      </div>
      <div className="grid min-h-0 flex-1 grid-cols-7 overflow-y-auto" style={{ gridAutoRows: "minmax(5.5rem, 1fr)" }}>
        {cells.map(({ date: day, inMonth }) => {
          const list = inMonth ? eventsStartingOn(events, day) : [];
          const isToday = sameDay(day, today);
          return (
            <div
              key={day.toISOString()} data-day={inMonth ? day.getDate() : undefined}
              className={cn("flex min-w-0 flex-col gap-0.5 border-b border-r p-1", !inMonth && "bg-muted/40 text-muted-foreground", isToday && "bg-primary/5")}
            >
              <span className={cn("flex size-6 items-center justify-center self-end rounded-full text-xs", isToday && "bg-primary text-primary-foreground")}>{day.getDate()}</span>
              {list.slice(0, MAX_IN_CELL).map((e) => <EventItem key={e.id} event={e} onOpen={onOpen} />)}
              {list.length > MAX_IN_CELL && <span className="px-1 text-xs text-muted-foreground">{t.more(list.length - MAX_IN_CELL)}</span>}
            </div>
          );
        })}
      </div>
    </div>
  );
}

export function WeekGrid({ date, events, onOpen }: { date: Date; events: CalendarEvent[]; onOpen: Open }) {
  const days = weekDays(date);
  const today = new Date();
  const allDay = days.map((d) => allDayEventsOn(events, d));
  const timed = events.filter((e) => !e.is_all_day);
  // Opens on the working day rather than at midnight.
  const hours = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (hours.current) hours.current.scrollTop = 7 * HOUR_PX;
  }, []);
  return (
    <div className="flex min-h-0 flex-1 flex-col" data-testid="week-grid">
      <div className="grid border-b text-center text-xs" style={{ gridTemplateColumns: "3.5rem repeat(7, minmax(0, 1fr))" }}>
        <div />
        {days.map((d, i) => (
          <div key={i} className={cn("py-1", sameDay(d, today) && "bg-primary/5")}>
            <div className="text-muted-foreground">{t.weekdays[i]}</div>
            <div className={cn("mx-auto flex size-6 items-center justify-center rounded-full", sameDay(d, today) && "bg-primary text-primary-foreground")}>{d.getDate()}</div>
          </div>
        ))}
      </div>
      {allDay.some((l) => l.length > 0) && (
        <div className="grid border-b" style={{ gridTemplateColumns: "3.5rem repeat(7, minmax(0, 1fr))" }} data-testid="all-day-row">
          <div className="p-1 text-[10px] text-muted-foreground">{t.allDay}</div>
          {allDay.map((list, i) => (
            <div key={i} className="flex min-w-0 flex-col gap-0.5 border-l p-0.5" data-all-day-column={i}>
              {list.slice(0, MAX_IN_CELL).map((e) => <EventItem key={e.id} event={e} onOpen={onOpen} />)}
              {list.length > MAX_IN_CELL && <span className="text-xs text-muted-foreground">{t.more(list.length - MAX_IN_CELL)}</span>}
            </div>
          ))}
        </div>
      )}
      <div ref={hours} className="min-h-0 flex-1 overflow-y-auto">
        <div className="relative grid" style={{ gridTemplateColumns: "3.5rem repeat(7, minmax(0, 1fr))", height: 24 * HOUR_PX }}>
          <div className="relative">
            {Array.from({ length: 23 }, (_, h) => (
              <span key={h} className="absolute right-1 -translate-y-1/2 text-[10px] text-muted-foreground" style={{ top: (h + 1) * HOUR_PX }}>
                {`${String(h + 1).padStart(2, "0")}:00`}
              </span>
            ))}
          </div>
          {days.map((d, i) => (
            <div key={i} className={cn("relative border-l", sameDay(d, today) && "bg-primary/5")} data-day-column={i}
              style={{ backgroundImage: `repeating-linear-gradient(to bottom, transparent 0, transparent ${HOUR_PX - 1}px, var(--color-border) ${HOUR_PX - 1}px, var(--color-border) ${HOUR_PX}px)` }}>
              {layoutTimedEvents(timed.filter((e) => sameDay(parseEventTime(e.start_datetime), d))).map((p) => (
                <EventContextMenu key={p.event.id} event={p.event} onOpen={onOpen}>
                  <button
                    type="button" data-event-id={p.event.id} title={p.event.subject} onClick={() => onOpen(p.event)}
                    className={cn("absolute overflow-hidden rounded-sm px-1 text-left text-xs outline-none focus-visible:ring-2 focus-visible:ring-ring", p.event.is_cancelled && "line-through opacity-60")}
                    style={{
                      top: p.top + 4, height: Math.max(p.height - 8, 12),
                      left: `calc(${(p.column / p.columns) * 100}% + 1px)`, width: `calc(${100 / p.columns}% - 2px)`,
                      background: `${eventColor(p.event)}20`, borderLeft: `3px solid ${eventColor(p.event)}`,
                    }}
                  >
                    {p.event.subject}
                  </button>
                </EventContextMenu>
              ))}
            </div>
          ))}
        </div>
      </div>
    </div>
  );
}

export function YearGrid({ year, onMonth }: { year: number; onMonth(month0: number): void }) {
  const today = new Date();
  const name = spanishDateFormat({ month: "long" });
  return (
    <div className="grid min-h-0 flex-1 grid-cols-[repeat(auto-fill,minmax(12rem,1fr))] gap-4 overflow-y-auto p-4" data-testid="year-grid">
      {Array.from({ length: 12 }, (_, m) => {
        const first = new Date(year, m, 1);
        const count = new Date(year, m + 1, 0).getDate();
        return (
          <button
            key={m} type="button" onClick={() => onMonth(m)} data-month={m + 1}
            className="flex flex-col justify-start rounded-lg border p-2 text-left outline-none hover:bg-accent focus-visible:ring-2 focus-visible:ring-ring"
          >
            <div className="mb-1 text-sm font-medium capitalize">{name.format(first)}</div>
            <div className="grid grid-cols-7 gap-0.5 text-center text-[10px]">
              {t.yearWeekdays.map((d, i) => <span key={`h${i}`} className="text-muted-foreground">{d}</span>)}
              {Array.from({ length: weekdayIndex(first) }, (_, i) => <span key={`b${i}`} />)}
              {Array.from({ length: count }, (_, i) => {
                const isToday = sameDay(new Date(year, m, i + 1), today);
                return <span key={i} className={cn("rounded-full", isToday && "bg-primary text-primary-foreground")}>{i + 1}</span>;
              })}
            </div>
          </button>
        );
      })}
    </div>
  );
}

export function LoadingGrid({ mode }: { mode: "week" | "month" }) {
  if (mode === "week") {
    return (
      <div aria-label={t.loadingWeek} role="status" className="flex flex-1 flex-col gap-3 p-4">
        {Array.from({ length: 8 }, (_, i) => <div key={i} className="h-8 animate-pulse rounded bg-muted" />)}
      </div>
    );
  }
  return (
    <div aria-label={t.loadingMonth} role="status" className="grid flex-1 grid-cols-7 gap-1 p-2">
      {Array.from({ length: 42 }, (_, i) => <div key={i} className="animate-pulse rounded bg-muted" />)}
    </div>
  );
}
