// ReleaseNotesDialog: the release notes the page carries, newest first; each note's sections under coloured badges,
// their content as Markdown (tables, strike-through, task lists, autolinks; raw HTML never rendered).
import { Fragment, useEffect, useState } from "react";
import { CheckCircle2, Loader2 } from "lucide-react";
import Markdown from "react-markdown";
import remarkGfm from "remark-gfm";
import { Dialog, DialogContent, DialogDescription, DialogTitle } from "@/components/ui/dialog";
import { cn } from "@/lib/utils";
import { texts } from "@/texts";
import { loadReleaseNotes, sectionTone, splitSections, type ReleaseNote } from "./releaseNotes";

const PLUGINS = [remarkGfm];

function Note({ note }: { note: ReleaseNote }) {
  return (
    <article className="flex flex-col gap-2" data-version={note.version}>
      <span className="w-fit rounded border px-1.5 py-0.5 font-mono text-xs">{texts.updates.versionBadge(note.version)}</span>
      <h3 className="text-sm font-semibold">{note.title}</h3>
      <p className="text-sm text-muted-foreground">{note.description}</p>
      {splitSections(note.body).map((section, i) => (
        <section key={i} className="flex flex-col gap-1">
          <span className={cn("flex w-fit items-center gap-1 rounded-full px-2 py-0.5 text-xs font-medium", sectionTone(section.name))} data-section={section.name}>
            <CheckCircle2 className="size-3" />
            {section.name}
          </span>
          <div className="markdown-body text-sm">
            <Markdown remarkPlugins={PLUGINS}>{section.content}</Markdown>
          </div>
        </section>
      ))}
    </article>
  );
}

export default function ReleaseNotesDialog({ open, onOpenChange }: { open: boolean; onOpenChange: (open: boolean) => void }) {
  const [notes, setNotes] = useState<ReleaseNote[] | null>(null);
  useEffect(() => {
    if (!open) return;
    let cancelled = false;
    setNotes(null);
    // A note that fails to load leaves the spinner on.
    loadReleaseNotes().then((loaded) => !cancelled && setNotes(loaded), () => undefined);
    return () => {
      cancelled = true;
    };
  }, [open]);
  return (
    <Dialog open={open} onOpenChange={onOpenChange}>
      <DialogContent className="flex max-h-[80vh] max-w-[calc(100%-2rem)] flex-col sm:max-w-[32rem]">
        <DialogTitle>{texts.updates.releaseNotes}</DialogTitle>
        <DialogDescription className="sr-only">{texts.updates.releaseNotes}</DialogDescription>
        <div className="-mr-2 min-h-0 flex-1 overflow-y-auto pr-2">
          {notes === null ? (
            <div className="flex justify-center py-8" role="status" aria-label={texts.updates.loadingNotes}>
              <Loader2 className="size-6 animate-spin text-muted-foreground" />
            </div>
          ) : notes.length === 0 ? (
            <p className="py-8 text-center text-sm text-muted-foreground">{texts.updates.noNotes}</p>
          ) : (
            <div className="flex flex-col gap-4">
              {notes.map((note) => (
                <Fragment key={note.version}>
                  <Note note={note} />
                  <hr className="border-border" />
                </Fragment>
              ))}
            </div>
          )}
        </div>
      </DialogContent>
    </Dialog>
  );
}
