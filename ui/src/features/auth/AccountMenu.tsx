// AccountMenu: the avatar button of the title bar with the user's name, refresh and sign-out.
import { LogOut, RefreshCw } from "lucide-react";
import { DropdownMenu, DropdownMenuContent, DropdownMenuItem, DropdownMenuSeparator, DropdownMenuTrigger } from "@/components/ui/menu";
import { texts } from "@/texts";
import { useAuth } from "./AuthProvider";
import { displayName, safePicture, type MicrosoftUser } from "./displayName";

function Avatar({ user, size }: { user: MicrosoftUser | null; size: string }) {
  const picture = safePicture(user?.picture);
  if (picture) return <img src={picture} alt="" className={`${size} rounded-full object-cover`} />;
  return (
    <span className={`${size} flex items-center justify-center rounded-full bg-muted text-xs font-semibold`}>
      {(user?.name?.trim()[0] ?? user?.email?.[0] ?? "?").toLocaleUpperCase("es")}
    </span>
  );
}

export function AccountMenu() {
  const { user, refreshSession, logout } = useAuth();
  return (
    <DropdownMenu>
      <DropdownMenuTrigger aria-label="Cuenta" className="rounded-full outline-none focus-visible:ring-2 focus-visible:ring-ring">
        <Avatar user={user} size="size-7" />
      </DropdownMenuTrigger>
      <DropdownMenuContent align="end" className="min-w-56">
        <div className="flex items-center gap-2 px-2 py-1.5">
          <Avatar user={user} size="size-8" />
          <div className="min-w-0">
            <p className="truncate text-sm font-medium">{user ? displayName(user) : ""}</p>
            <p className="truncate text-xs text-muted-foreground">{user?.email}</p>
          </div>
        </div>
        <DropdownMenuSeparator />
        <DropdownMenuItem onSelect={() => void refreshSession()}>
          <RefreshCw />
          {texts.auth.refresh}
        </DropdownMenuItem>
        <DropdownMenuItem className="text-destructive" onSelect={() => void logout()}>
          <LogOut />
          {texts.auth.logout}
        </DropdownMenuItem>
      </DropdownMenuContent>
    </DropdownMenu>
  );
}
