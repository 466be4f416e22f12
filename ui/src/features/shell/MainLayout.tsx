// MainLayout: the title bar over the sidebar and the content area, which shows the active view. Views other than
// the chat are chunks of their own, fetched when first shown.
import { lazy, Suspense } from "react";
import { TooltipProvider } from "@/components/ui/tooltip";
import { texts } from "@/texts";
import { ChatView } from "@/features/chat/ChatView";
import { SchedulerRoot } from "@/features/scheduler/SchedulerRoot";
import { AppSidebar } from "./AppSidebar";
import { MiniChatDock } from "./MiniChatDock";
import { TitleBar } from "./TitleBar";
import { useViewStore } from "./viewStore";

const FilesView = lazy(() => import("@/features/files/FilesView"));
const OneDriveView = lazy(() => import("@/features/onedrive/OneDriveView"));
const SchedulerView = lazy(() => import("@/features/scheduler/SchedulerView"));
const EmailView = lazy(() => import("@/features/email/EmailView"));
const CalendarView = lazy(() => import("@/features/calendar/CalendarView"));
const TeamsView = lazy(() => import("@/features/teams/TeamsView"));
const OneNoteView = lazy(() => import("@/features/onenote/OneNoteView"));

export function MainLayout({ children, onOpenSettings }: { children?: React.ReactNode; onOpenSettings: () => void }) {
  const activeView = useViewStore((s) => s.activeView);
  // Tooltips are only found on the signed-in screens: their provider (and code) comes with them.
  return (
    <TooltipProvider delayDuration={300}>
    <div className="flex h-screen w-screen flex-col overflow-hidden">
      <TitleBar />
      <SchedulerRoot />
      <div className="flex min-h-0 flex-1">
        <AppSidebar onOpenSettings={onOpenSettings} />
        <main aria-label={texts.views[activeView]} data-view={activeView} className="flex min-w-0 flex-1 flex-col overflow-hidden" style={{ height: "var(--content-height)" }}>
          {activeView === "chat" ? (
            <ChatView />
          ) : activeView === "files" ? (
            <Suspense fallback={null}>
              <FilesView />
            </Suspense>
          ) : activeView === "scheduler" ? (
            <Suspense fallback={null}>
              <SchedulerView />
            </Suspense>
          ) : activeView === "onedrive" ? (
            <Suspense fallback={null}>
              <OneDriveView />
            </Suspense>
          ) : activeView === "outlook" ? (
            <Suspense fallback={null}>
              <EmailView />
            </Suspense>
          ) : activeView === "calendar" ? (
            <Suspense fallback={null}>
              <CalendarView />
            </Suspense>
          ) : activeView === "teams" ? (
            <Suspense fallback={null}>
              <TeamsView />
            </Suspense>
          ) : activeView === "onenote" ? (
            <Suspense fallback={null}>
              <OneNoteView />
            </Suspense>
          ) : (
            <div className="flex h-full items-start p-6">
              <h1 className="text-xl font-semibold">{texts.views[activeView]}</h1>
            </div>
          )}
        </main>
      </div>
      {activeView !== "chat" && <MiniChatDock />}
      {children}
    </div>
    </TooltipProvider>
  );
}
