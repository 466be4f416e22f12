// An image scaled into its box that opens enlarged over the window on click (Escape or a click closes it).
import { useState } from "react";
import { Dialog as DialogPrimitive } from "radix-ui";
import { texts } from "@/texts";

export function ZoomableImage({ src, alt, children }: { src: string; alt: string; children?: React.ReactNode }) {
  const [open, setOpen] = useState(false);
  return (
    <>
      <button type="button" className="relative flex h-48 w-full cursor-zoom-in items-center justify-center overflow-hidden rounded-md bg-muted/40 outline-none focus-visible:ring-2 focus-visible:ring-ring" onClick={() => setOpen(true)}>
        <img src={src} alt={alt} className="max-h-full max-w-full object-contain" />
        {children}
      </button>
      <DialogPrimitive.Root open={open} onOpenChange={setOpen}>
        <DialogPrimitive.Portal>
          <DialogPrimitive.Overlay className="fixed inset-0 z-[60] bg-black/80" />
          <DialogPrimitive.Content
            aria-describedby={undefined}
            className="fixed inset-0 z-[60] flex cursor-zoom-out items-center justify-center p-8 outline-none"
            onClick={() => setOpen(false)}
          >
            <DialogPrimitive.Title className="sr-only">{alt}</DialogPrimitive.Title>
            <img src={src} alt={alt} className="max-h-full max-w-full object-contain" />
            <DialogPrimitive.Close className="sr-only">{texts.files.zoomClose}</DialogPrimitive.Close>
          </DialogPrimitive.Content>
        </DialogPrimitive.Portal>
      </DialogPrimitive.Root>
    </>
  );
}
