import * as React from "react";
import { DropdownMenu as Menu, Popover as PopoverPrimitive } from "radix-ui";
import { Check } from "lucide-react";
import { cn } from "@/lib/utils";

// The look the views' own filter, sort and context menus share.
export const menuContentClass = "z-50 min-w-52 rounded-md border bg-popover p-1 text-popover-foreground shadow-md";
export const menuItemClass =
  "flex cursor-default items-center gap-2 rounded-sm px-2 py-1.5 text-sm outline-none data-[highlighted]:bg-accent data-[disabled]:opacity-50";
export const menuLabelClass = "px-2 py-1 text-xs font-semibold text-muted-foreground";
// The tick of a chosen check or radio item, in a fixed-width slot so labels line up.
export const menuCheckIndicator = (
  <span className="flex size-4 items-center justify-center"><Menu.ItemIndicator><Check className="size-4" /></Menu.ItemIndicator></span>
);

export const DropdownMenu = Menu.Root;
export const DropdownMenuTrigger = Menu.Trigger;
export function DropdownMenuContent({ className, ...props }: React.ComponentProps<typeof Menu.Content>) {
  return (
    <Menu.Portal>
      <Menu.Content
        sideOffset={6}
        className={cn("z-50 min-w-32 rounded-md border bg-popover p-1 text-popover-foreground shadow-md", className)}
        {...props}
      />
    </Menu.Portal>
  );
}
export function DropdownMenuItem({ className, ...props }: React.ComponentProps<typeof Menu.Item>) {
  return (
    <Menu.Item
      className={cn(
        "flex cursor-default items-center gap-2 rounded-sm px-2 py-1.5 text-sm outline-none data-[highlighted]:bg-accent [&_svg]:size-4",
        className,
      )}
      {...props}
    />
  );
}
export const DropdownMenuSeparator = () => <Menu.Separator className="-mx-1 my-1 h-px bg-border" />;

export const Popover = PopoverPrimitive.Root;
export const PopoverTrigger = PopoverPrimitive.Trigger;
export function PopoverContent({ className, ...props }: React.ComponentProps<typeof PopoverPrimitive.Content>) {
  return (
    <PopoverPrimitive.Portal>
      {/* Never taller than the room left in the window: a long panel scrolls instead of hiding its end. */}
      <PopoverPrimitive.Content
        sideOffset={6}
        collisionPadding={8}
        className={cn(
          "z-50 max-h-(--radix-popover-content-available-height) overflow-y-auto rounded-md border bg-popover text-popover-foreground shadow-md outline-none",
          className,
        )}
        {...props}
      />
    </PopoverPrimitive.Portal>
  );
}

// Tooltips live apart so that the page root can hold their provider without the menus.
export { Tooltip, TooltipProvider } from "./tooltip";
