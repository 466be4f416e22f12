// The Teams view's left panel: a filter over teams, channels and chats, the teams with their channels, and the
// chats, each with its indexing mark. Teams are read at every mount, chats once per mount of their section.
import { useEffect, useRef, useState } from "react";
import { ContextMenu } from "radix-ui";
import { AlertTriangle, Hash } from "lucide-react";
import { menuContentClass as menuContent, menuItemClass as menuItem } from "@/components/ui/menu";
import { cn } from "@/lib/utils";
import { texts } from "@/texts";
import { useAuthStore } from "@/features/auth/authStore";
import { usePinnedContextStore } from "@/features/chat/pinnedContextStore";
import { chatTitle, initialsOf, shownChannels, shownChats, shownTeams, teamColour, teamInitials, type TeamWithChannels, type TeamsChat } from "./teamsModel";
import { CollapsibleSection, ExpandButton, Placeholders, RagMark, SidebarFilter, StateBlock, sidebarRowClass } from "./teamsParts";
import { useTeamsStore } from "./teamsStore";

const t = texts.teams;
export const TEAMS_SECTION_KEY = "sidebar-teams-open";
export const CHATS_SECTION_KEY = "sidebar-chats-open";

function TeamEntry({ team }: { team: TeamWithChannels }) {
  const [expanded, setExpanded] = useState(false);
  const choice = useTeamsStore((s) => s);
  const channels = shownChannels(team, choice);
  const teamSelected = choice.selectedTeamId === team.id && !choice.selectedChannelId && !choice.selectedChatId;
  return (
    <li>
      <div className="flex items-center gap-0.5">
        <button type="button" data-team-id={team.id} aria-current={teamSelected || undefined} onClick={() => useTeamsStore.getState().selectTeam(team.id)} className={cn(sidebarRowClass(teamSelected), "h-9 flex-1")}>
          <span aria-hidden className={cn("flex size-6 shrink-0 items-center justify-center rounded text-[10px] font-semibold text-white", teamColour(team.display_name))}>
            {teamInitials(team.display_name)}
          </span>
          <span className="truncate">{team.display_name}</span>
        </button>
        {channels.length > 0 && (
          <ExpandButton expanded={expanded} label={expanded ? t.hideChannels(team.display_name) : t.showChannels(team.display_name)} onClick={() => setExpanded(!expanded)} />
        )}
      </div>
      {expanded && channels.length > 0 && (
        <ul className="ml-5 flex flex-col gap-0.5 border-l pl-1">
          {channels.map((channel) => {
            const selected = choice.selectedChannelId === channel.id;
            return (
              <li key={channel.id}>
                <button type="button" data-channel-id={channel.id} aria-current={selected || undefined}
                  onClick={() => useTeamsStore.getState().selectChannel(channel.id, team.id)} className={cn(sidebarRowClass(selected), "h-8")}>
                  <Hash className="size-3.5 shrink-0 text-muted-foreground" aria-hidden />
                  <span className="min-w-0 flex-1 truncate">{channel.display_name}</span>
                  <RagMark item={channel} kind="channel" />
                </button>
              </li>
            );
          })}
        </ul>
      )}
    </li>
  );
}

function TeamsSection({ filter }: { filter: string }) {
  const teams = useTeamsStore((s) => s.teams);
  const loading = useTeamsStore((s) => s.loading);
  useEffect(() => {
    void useTeamsStore.getState().loadTeams();
  }, []);
  const shown = shownTeams(teams, filter);
  let body: React.ReactNode;
  if (loading && teams.length === 0) body = <Placeholders count={3} />;
  else if (teams.length === 0) body = <StateBlock compact title={t.noTeams} description={t.noTeamsHint} />;
  else if (shown.length === 0) body = <p className="px-3 py-2 text-sm text-muted-foreground">{t.noMatch}</p>;
  else body = <ul className="flex flex-col gap-0.5 px-1">{shown.map((team) => <TeamEntry key={team.id} team={team} />)}</ul>;
  return <CollapsibleSection storageKey={TEAMS_SECTION_KEY} title={t.teamsSection} count={t.count(teams.length)}>{body}</CollapsibleSection>;
}

function ChatEntry({ chat, userName }: { chat: TeamsChat; userName: string | null }) {
  const selected = useTeamsStore((s) => s.selectedChatId === chat.id);
  const inContext = usePinnedContextStore((s) => s.pinnedItems.some((i) => i.id === chat.id && i.type === "teams_chat"));
  const title = chatTitle(chat, userName);
  const pin = () =>
    usePinnedContextStore.getState().addItem({
      id: chat.id, type: "teams_chat", title: chatTitle(chat, null),
      preview: t.chatPinPreview(chat.chat_type === "group" ? t.groupPreview : t.oneOnOnePreview, chat.message_count),
    });
  return (
    <li>
      <ContextMenu.Root>
        <ContextMenu.Trigger asChild>
          <button type="button" data-chat-id={chat.id} aria-current={selected || undefined} onClick={() => useTeamsStore.getState().selectChat(chat.id)}
            className={cn(sidebarRowClass(selected), "relative py-1.5")}>
            <span aria-hidden className={cn("flex size-8 shrink-0 items-center justify-center rounded-full text-xs font-semibold text-white", chat.chat_type === "group" ? "bg-purple-500" : "bg-blue-500")}>
              {initialsOf(title)}
            </span>
            <span className="flex min-w-0 flex-1 flex-col pr-4">
              <span className="truncate">{title}</span>
              {chat.last_message_preview && <span className="truncate text-xs font-normal text-muted-foreground">{chat.last_message_preview}</span>}
              {chat.still_reading && <span data-still-reading className="truncate text-xs font-normal italic text-muted-foreground">{t.chatStillReading}</span>}
            </span>
            <RagMark item={chat} kind="chat" className="absolute right-1 top-1" />
          </button>
        </ContextMenu.Trigger>
        <ContextMenu.Portal>
          <ContextMenu.Content className={menuContent}>
            <ContextMenu.Item className={menuItem} disabled={inContext} onSelect={pin}>{inContext ? t.inContext : t.addChatToContext}</ContextMenu.Item>
          </ContextMenu.Content>
        </ContextMenu.Portal>
      </ContextMenu.Root>
    </li>
  );
}

function ChatsSection({ filter }: { filter: string }) {
  const state = useTeamsStore();
  const userName = useAuthStore((s) => s.user?.name ?? null);
  const asked = useRef(false);
  useEffect(() => {
    if (asked.current || useTeamsStore.getState().loading) return;
    asked.current = true;
    void useTeamsStore.getState().loadChats();
  }, [state.loading]);
  const shown = shownChats(state.chats, filter, state, userName);
  let body: React.ReactNode;
  if (state.loading && state.chats.length === 0) body = <Placeholders count={5} height="h-12" />;
  else if (state.error) body = <StateBlock compact tone="error" icon={AlertTriangle} title={t.chatsFailed} description={state.error} />;
  else if (state.chats.length === 0) body = <StateBlock compact title={t.noChats} description={t.noChatsHint} />;
  else if (shown.length === 0) body = <p className="px-3 py-2 text-sm text-muted-foreground">{t.noMatch}</p>;
  else body = <ul className="flex flex-col gap-0.5 px-1">{shown.map((chat) => <ChatEntry key={chat.id} chat={chat} userName={userName} />)}</ul>;
  return <CollapsibleSection storageKey={CHATS_SECTION_KEY} title={t.chatsSection} count={t.count(state.chats.length)}>{body}</CollapsibleSection>;
}

export function TeamsSidebar() {
  const [filter, setFilter] = useState("");
  return (
    <aside aria-label={t.sidebarLabel} className="flex w-[min(calc(16rem+40px),38%)] shrink-0 flex-col border-r">
      <SidebarFilter value={filter} onChange={setFilter} placeholder={t.filterPlaceholder} />
      <div className="flex min-h-0 flex-1 flex-col gap-2 overflow-y-auto py-2">
        <TeamsSection filter={filter} />
        <ChatsSection filter={filter} />
      </div>
    </aside>
  );
}
