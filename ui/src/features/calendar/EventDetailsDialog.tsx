// EventDetailsDialog "Detalles del evento": one event's time, place, attendees, meeting link and description. It
// shows the event it was given at once and then reads it in full (with inline pictures, or else without); when both
// reads fail it keeps what it has. The description is cleaned and drawn in a sandboxed frame that runs no script
// and may load nothing from the network; its links open in the user's browser.
import { useEffect, useRef, useState } from "react";
import { toast } from "sonner";
import { Copy, ExternalLink, MapPin, Video } from "lucide-react";
import { Button } from "@/components/ui/button";
import { Dialog, DialogContent, DialogDescription, DialogHeader, DialogTitle } from "@/components/ui/dialog";
import { Tooltip } from "@/components/ui/menu";
import { errorText, invoke } from "@/lib/bridge";
import { logger } from "@/lib/logger";
import { texts } from "@/texts";
import { meetingLink, parseEventTime, sanitizeDescription, type CalendarEvent } from "./calendarModel";

const t = texts.calendar;

export const openUrl = (url: string, failure: string) =>
  invoke("open_url_in_browser", { url }).catch((error) => toast.error(failure, { description: errorText(error) }));

const hm = (d: Date) => `${String(d.getHours()).padStart(2, "0")}:${String(d.getMinutes()).padStart(2, "0")}`;
export function timeRange(e: CalendarEvent): string {
  return e.is_all_day ? t.allDay : `${hm(parseEventTime(e.start_datetime))} - ${hm(parseEventTime(e.end_datetime))}`;
}

// Nothing in the frame may reach the network or run: the page's own rules are repeated inside it.
const framePolicy = "default-src 'none'; img-src data:; style-src 'unsafe-inline'";
function frameDocument(html: string): string {
  return `<!doctype html><html><head><meta charset="utf-8"><meta http-equiv="Content-Security-Policy" content="${framePolicy}">` +
    `<style>body{font:14px system-ui,sans-serif;margin:0;padding:8px;color:#111;background:#fff;overflow-wrap:anywhere}img{max-width:100%;height:auto}a{color:#2563eb}</style>` +
    `</head><body>${html}</body></html>`;
}

function Description({ html }: { html: string }) {
  const frame = useRef<HTMLIFrameElement>(null);
  const [height, setHeight] = useState(120);
  const clean = sanitizeDescription(html);
  // The frame shares the page's origin without scripts so that the page can catch its link clicks; nothing
  // inside it can run.
  const onLoad = () => {
    const doc = frame.current?.contentDocument;
    if (!doc) return;
    setHeight(Math.min(Math.max(doc.documentElement.scrollHeight, 40), 400));
    doc.addEventListener("click", (event) => {
      const link = (event.target as Element | null)?.closest?.("a");
      if (!link) return;
      event.preventDefault();
      const href = link.getAttribute("href");
      if (href) void openUrl(href, t.openLinkFailed);
    });
  };
  return (
    <iframe
      ref={frame} title={t.description} sandbox="allow-same-origin" srcDoc={frameDocument(clean)} onLoad={onLoad}
      data-testid="event-description" className="w-full rounded border bg-white" style={{ height }}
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
                {new Intl.DateTimeFormat("es-MX", { dateStyle: "medium" }).format(start)}, {timeRange(e)}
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
