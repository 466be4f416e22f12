// The window speaks Spanish while the back end speaks its own words: the stand-in host sends the pipeline's progress,
// the task manager's names and progress, a file's failure reason, and English errors of the mail and calendar
// commands, exactly as the back end words them; every text then visible in the sync popover, the notification
// centre, the files view and the mail and calendar error states must read as Spanish.
import { test } from "node:test";
import assert from "node:assert/strict";
import { openApp, waitFor } from "./harness.mjs";
import { fail, filesBackEnd } from "./fakeFiles.mjs";
import { englishOnScreen } from "./spanishCheck.mjs";

async function assertSpanish(app, where) {
  const english = await englishOnScreen(app.page);
  if (english.length) await app.shot(`spanish-failure-${where}`);
  assert.deepEqual(english, [], `English on screen in ${where}`);
}

test("the sync popover, notification centre, files, mail and calendar show the back end's texts in Spanish", async () => {
  const files = filesBackEnd(4);
  const listed = files.get_all_files;
  files.get_all_files = (args) => {
    const answer = listed(args);
    answer.value = answer.value.map((f, i) =>
      i === 0 ? { ...f, has_embeddings: false, needs_embedding: true, embedding_error: "Extraction failed: PDF could not be read" } : f);
    return answer;
  };
  const app = await openApp({
    seed: (h) => {
      h.state.storedUser = h.userFor("ana@lumora.edu.example");
      h.state.integrations.outlook_enabled = true;
      h.state.overrides = {
        ...files,
        email_get_local_emails: () => fail("User not authenticated. Please sign in with Microsoft."),
        calendar_get_events_by_period: () => fail("Graph API returned error: 503 - Service Unavailable"),
      };
    },
  });
  const { page, host } = app;
  try {
    await app.goto();
    await page.locator('main[data-view="chat"]').waitFor();

    // The sync popover opens by itself with the pipeline's progress line.
    host.emit("pipeline://started", { integration: "email" });
    host.emit("pipeline://progress", { integration: "email", phase: "sync", pipelinePhase: "syncing", resource: "", resource_id: "",
      current: 3, total: 12, percentage: 25, message: "Storing 12 items...", cancellable: true });
    await page.getByText("Guardando 12 elementos…").waitFor();
    await assertSpanish(app, "sync-popover");
    await app.shot("80-spanish-sync-popover");
    host.emit("pipeline://completed", { integration: "email", success: true, items_synced: 12, items_deleted: 0, items_failed: 0, errors: [] });
    await page.getByText("Guardando 12 elementos…").waitFor({ state: "detached" });

    // A model download as the task manager reports it, then a failed one.
    host.emit("task-status-update", { id: "t1", status: "running", display_name: "Downloading MobileNet V3",
      progress: { current: 45, total: 100, percentage: 45, message: "Downloading MobileNet V3 - 45.0%" } });
    host.emit("task-notification", { id: "t2", status: "failed", display_name: "Downloading FastEmbed model", error: "Download failed: HTTP error: 404" });
    await page.getByRole("button", { name: "Notificaciones" }).click();
    await page.getByText("Falló: descarga del modelo de búsqueda").waitFor();
    await page.getByText(/Descargando MobileNet V3 - 45,0 %/).waitFor();
    await assertSpanish(app, "notification-centre");
    await app.shot("81-spanish-notification-centre");
    await page.keyboard.press("Escape");

    // A file whose extraction failed gives its reason in Spanish.
    await page.getByRole("button", { name: "Mis archivos" }).first().click();
    await page.locator('main[data-view="files"]').waitFor();
    const card = page.locator('[data-file-path$=".pdf"]').first();
    await card.focus();
    await page.keyboard.press("Enter");
    await page.getByRole("dialog", { name: "Detalles" }).waitFor();
    await page.getByRole("tab", { name: "Info" }).click();
    await page.getByText("La extracción falló: no se pudo leer el PDF.").waitFor();
    await assertSpanish(app, "file-details");
    await app.shot("82-spanish-file-failure");
    await page.keyboard.press("Escape");
    await page.getByRole("dialog").waitFor({ state: "detached" });

    // Signed out of Microsoft 365 as far as the mail command knows.
    await page.getByRole("navigation", { name: "Barra lateral" }).getByRole("button", { name: "Email" }).click();
    await page.getByText("No has iniciado sesión. Inicia sesión con Microsoft.").first().waitFor();
    await assertSpanish(app, "mail-error");
    await app.shot("83-spanish-mail-error");

    // Graph down while the calendar loads.
    await page.getByRole("navigation", { name: "Barra lateral" }).getByRole("button", { name: "Calendario" }).click();
    await page.getByText("Microsoft 365 no está disponible en este momento.", { exact: false }).first().waitFor();
    await assertSpanish(app, "calendar-error");
    await app.shot("84-spanish-calendar-error");

    await waitFor(() => host.calls("calendar_get_events_by_period").length > 0);
    assert.deepEqual(app.problems, [], "no script error, policy violation or remote request");
  } finally {
    await app.close();
  }
});
