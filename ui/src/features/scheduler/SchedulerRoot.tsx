// SchedulerRoot: mounted once with the signed-in layout, whichever view is shown. Announces scheduled runs and
// background tasks, and keeps the integrations' automatic-synchronisation schedules in step.
import { useTaskListeners } from "@/features/tasks/taskNotices";
import { useCronNotifications } from "./cronNotices";
import { useIntegrationSchedules } from "./integrationSchedules";

export function SchedulerRoot() {
  useCronNotifications();
  useTaskListeners();
  useIntegrationSchedules();
  return null;
}
