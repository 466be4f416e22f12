// EventDetailsDialog "Detalles del evento": one event's time, place, attendees, meeting link and description. It
// shows the event it was given at once and then reads it in full (with inline pictures, or else without); when both
// reads fail it keeps what it has. The description is cleaned by an allow-list before it is shown; its links open
// in the user's browser.
import { useEffect, useMemo, useState } from "react";
import { toast } from "sonner";
import { Copy, ExternalLink, MapPin, Video } from "lucide-react";
import { Button } from "@/components/ui/button";
import { Dialog, DialogContent, DialogDescription, DialogHeader, DialogTitle } from "@/components/ui/dialog";
import { Tooltip } from "@/components/ui/menu";
import { errorText, invoke } from "@/lib/bridge";
import { shownError } from "@/lib/backendText";
import { logger } from "@/lib/logger";
import { texts } from "@/texts";
import { meetingLink, parseEventTime, sanitizeDescription, type CalendarEvent } from "./calendarModel";
import { spanishDateFormat } from "@/lib/dates";

const t = texts.calendar;

export const openUrl = (url: string, failure: string) =>
  invoke("open_url_in_browser", { url }).catch((error) => toast.error(failure, { description: shownError(error) }));

const hm = (d: Date) => `${String(d.getHours()).padStart(2, "0")}:${String(d.getMinutes()).padStart(2, "0")}`;
export function timeRange(e: CalendarEvent): string {
  return e.is_all_day ? t.allDay : `${hm(parseEventTime(e.start_datetime))} - ${hm(parseEventTime(e.end_datetime))}`;
}

/**
 * The cleaned description, drawn inside a box that paints nothing outside itself (so no inline style can cover the
 * app). A link opens in the user's browser and the dialog stays; the page's content policy adds that no script
 * in it runs and no remote picture loads.
 */
function Description({ html }: { html: string }) {
  const clean = useMemo(() => sanitizeDescription(html), [html]);
  const onClick = (event: React.MouseEvent) => {
    const link = (event.target as Element).closest("a");
    if (!link) return;
    event.preventDefault();
    const href = link.getAttribute("href");
    if (href) void openUrl(href, t.openLinkFailed);
  };
  return (
    <div
      data-testid="event-description" onClick={onClick} dangerouslySetInnerHTML={{ __html: clean }}
      className="relative isolate max-h-80 overflow-auto rounded border p-2 text-sm [contain:paint] [overflow-wrap:anywhere] [&_a]:text-link [&_a]:underline [&_img]:h-auto [&_img]:max-w-full [&_li]:ml-5 [&_ol]:list-decimal [&_ul]:list-disc"
    />
  );
}

export function EventDetailsDialog({ event, onClose }: { event: CalendarEvent | null; onClose(): void }) {
  const [shown, setShown] = useState<CalendarEvent | null>(event);
  const [loading, setLoading] = useState(false);

  useEffect(() => {
    setShown(event);
    if (!event) return;
    let live = true;
    setLoading(true);
    (async () => {
      let full: CalendarEvent | null = null;
      try {
        full = await invoke<CalendarEvent>("calendar_get_event_with_images", { eventId: event.id });
      } catch (error) {
        logger.warn("EventDetailsDialog", "Event with images failed, reading details", { error: errorText(error) });
        try {
          full = await invoke<CalendarEvent>("calendar_get_event_details", { eventId: event.id });
        } catch (again) {
          logger.warn("EventDetailsDialog", "Event details failed", { error: errorText(again) });
        }
      }
      if (!live) return;
      // The full read has no list-only fields (cancelled, attendee count): the given event supplies them.
      if (full) setShown({ ...event, ...full });
      setLoading(false);
    })();
    return () => {
      live = false;
    };
  }, [event]);

  const e = shown;
  const link = e ? meetingLink(e) : null;
  const attendees = e?.attendees ?? [];
  const start = e ? parseEventTime(e.start_datetime) : null;
  return (
    <Dialog open={event !== null} onOpenChange={(open) => !open && onClose()}>
      <DialogContent className="max-h-[90vh] max-w-2xl overflow-y-auto">
        <DialogHeader>
          <DialogTitle>{t.dialogTitle}</DialogTitle>
          <DialogDescription className="sr-only">{t.dialogTitle}</DialogDescription>
        </DialogHeader>
        {e && start && (
          <div className="flex flex-col gap-4" data-testid="event-details">
            <div>
              <h2 className={e.is_cancelled ? "text-lg font-semibold line-through opacity-60" : "text-lg font-semibold"}>{e.subject}</h2>
              <p className="text-sm text-muted-foreground">
                {spanishDateFormat({ dateStyle: "medium" }).format(start)}, {timeRange(e)}
              </p>
              {e.location && <p className="flex items-center gap-1 text-sm text-muted-foreground"><MapPin className="size-3.5" aria-hidden />{e.location}</p>}
            </div>
            <div className="flex flex-wrap gap-2">
              {e.web_link && (
                <Button variant="outline" size="sm" onClick={() => void openUrl(e.web_link!, t.openInOutlookFailed)}>
                  <ExternalLink className="size-4" />{t.openInOutlook}
                </Button>
              )}
              {e.is_online_meeting && link && (
                <Button size="sm" onClick={() => void invoke("open_url_in_browser", { url: link }).catch((error) => logger.error("EventDetailsDialog", "Join failed", { error: errorText(error) }))}>
                  <Video className="size-4" />{t.join}
                </Button>
              )}
            </div>
            <section>
              {loading ? (
                <div aria-label={t.loadingAttendees} className="h-10 animate-pulse rounded bg-muted" />
              ) : (
                <>
                  <h3 className="mb-1 text-sm font-medium">{t.invited(attendees.length)}</h3>
                  <ul className="flex flex-col gap-1">
                    {attendees.map((a, i) => {
                      const organizer = !!a.email && a.email.toLowerCase() === (e.organizer_email ?? "").toLowerCase();
                      return (
                        <li key={`${a.email}-${i}`} className="flex items-center gap-2 text-sm">
                          <div className="min-w-0 flex-1">
                            <p className={organizer ? "truncate font-semibold" : "truncate"}>
                              {a.name || a.email}
                              {organizer && <span className="ml-2 rounded bg-secondary px-1.5 py-0.5 text-xs">{t.organizer}</span>}
                            </p>
                            <p className="truncate text-xs text-muted-foreground">{a.email}</p>
                          </div>
                          <Tooltip side="left" content={t.copyEmail(a.name || a.email)}>
                            <Button
                              variant="ghost" size="icon" aria-label={t.copyEmail(a.name || a.email)}
                              onClick={() => void navigator.clipboard?.writeText(a.email).then(() => toast.success(t.emailCopied, { description: a.email }))}
                            >
                              <Copy className="size-4" />
                            </Button>
                          </Tooltip>
                        </li>
                      );
                    })}
                  </ul>
                </>
              )}
            </section>
            {loading ? (
              <div aria-label={t.loadingDescription} className="h-24 animate-pulse rounded bg-muted" />
            ) : e.body_content ? (
              <section>
                <h3 className="mb-1 text-sm font-medium">{t.description}</h3>
                <Description html={e.body_content} />
              </section>
            ) : null}
          </div>
        )}
      </DialogContent>
    </Dialog>
  );
}
