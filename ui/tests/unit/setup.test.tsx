import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { SetupDialog } from "@/features/setup/SetupDialog";
import { downloadFailureText, resetSetupStore, useSetupStore } from "@/features/setup/setupStore";
import { ThemeProvider } from "@/features/shell/ThemeProvider";
import { resetAllowedDomainsCache } from "@/features/auth/allowedDomains";
import { texts } from "@/texts";
import { failWith, installFakeBridge, type FakeBridge } from "./fakeBridge";

const user = { current: { email: "ana.perez@lumora.edu.example", name: "Ana Pérez" } as { email: string; name?: string } };
vi.mock("@/features/auth/AuthProvider", () => ({ useAuth: () => ({ user: user.current, isAuthenticated: true, loading: false }) }));

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
const t = texts.setup;
let root: Root | null = null;

beforeEach(() => {
  resetSetupStore();
  resetAllowedDomainsCache();
  user.current = { email: "ana.perez@lumora.edu.example", name: "Ana Pérez" };
});
afterEach(() => {
  act(() => root?.unmount());
  root = null;
  document.body.innerHTML = "";
  delete window.__LUMORA__;
});

const OK = { can_run: true, requirements_met: true, missing_requirements: [], warnings: [] };
const NOT_FOUND = "Command download_fastembed not found";

/** A command answer the test settles itself. */
function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => { resolve = res; reject = rej; });
  return { promise, resolve, reject };
}

const flush = () => act(async () => { for (let i = 0; i < 5; i++) await Promise.resolve(); });
const commands = (fake: FakeBridge) => fake.calls.map((c) => c.cmd).filter((c) => !c.startsWith("log_"));
const task = (id: string, status: string, percentage: number | null = null, message?: string, error?: string) =>
  ({ id, task_type: "DownloadFile", status, progress: percentage === null ? null : { percentage, message }, error });
const apply = (payload: ReturnType<typeof task>) => act(() => useSetupStore.getState().applyTaskEvent(payload));

describe("the requirement checks", () => {
  it.each([
    ["both can run", OK, OK, true, { mobilenetOk: true, fastembedOk: true, fastembedIssues: [] }],
    ["the embedding model cannot", OK, { can_run: false, missing_requirements: ["RAM insuficiente: tu sistema tiene 2 GB"], warnings: ["CPU lenta"] }, false,
      { mobilenetOk: true, fastembedOk: false, fastembedIssues: ["RAM insuficiente: tu sistema tiene 2 GB"], fastembedWarnings: ["CPU lenta"] }],
  ])("%s", async (_name, mobilenet, fastembed, answer, expected) => {
    const fake = installFakeBridge({ check_feature_capability: (a) => (a.featureName === "mobilenet" ? mobilenet : fastembed) });
    expect(await useSetupStore.getState().checkRequirements()).toBe(answer);
    expect(useSetupStore.getState().requirements).toMatchObject({ checked: true, checking: false, ...expected });
    expect(fake.calls.filter((c) => c.cmd === "check_feature_capability").map((c) => c.args.featureName)).toEqual(["mobilenet", "fastembed"]);
  });

  it("treats a failed check as both models unable to run", async () => {
    installFakeBridge({ check_feature_capability: failWith("wmic missing") });
    expect(await useSetupStore.getState().checkRequirements()).toBe(false);
    expect(useSetupStore.getState().requirements).toMatchObject({
      checked: true, mobilenetOk: false, fastembedOk: false, mobilenetIssues: [t.checkFailed], fastembedIssues: [t.checkFailed],
    });
  });
});

describe("the installation sequence", () => {
  it("downloads one model after the other, following the task's progress, and goes on past one it cannot get", async () => {
    const mobilenet = deferred<unknown>();
    const fake = installFakeBridge({
      download_mobilenet: () => mobilenet.promise,
      download_fastembed: failWith(NOT_FOUND),
      download_pdfium: () => ({ success: true, message: "Model already installed", location: null }),
    });
    let outcome: Promise<boolean> | undefined;
    await act(async () => { outcome = useSetupStore.getState().installModels(); });
    expect(useSetupStore.getState()).toMatchObject({ isInstalling: true, mobilenet: { status: "installing", progress: 0 } });
    expect(commands(fake)).toEqual(["download_mobilenet"]);

    await apply(task("t1", "running", 37.4, "Downloading MobileNet V3 - 37.4%"));
    expect(useSetupStore.getState().mobilenet).toMatchObject({ status: "installing", progress: 37.4, message: "Downloading MobileNet V3 - 37.4%" });
    // Other kinds of task never move the download.
    await act(() => useSetupStore.getState().applyTaskEvent({ id: "x", task_type: "generateembeddings", status: "completed" }));
    expect(useSetupStore.getState().mobilenet.status).toBe("installing");
    expect(commands(fake)).toEqual(["download_mobilenet"]);

    await apply(task("t1", "completed", 100));
    await act(async () => mobilenet.resolve({ success: true, message: "Model downloaded successfully (10.00 MB)" }));
    expect(await outcome).toBe(false);
    const s = useSetupStore.getState();
    expect(s.mobilenet).toMatchObject({ status: "completed", progress: 100 });
    expect(s.embeddings).toMatchObject({ status: "error", error: t.downloadUnavailable, detail: "Esta acción no está disponible. Detalle: download_fastembed" });
    expect(s).toMatchObject({ isInstalling: false, installAttempted: true });
    expect(commands(fake)).toEqual(["download_mobilenet", "download_fastembed", "download_pdfium"]);
  });

  it("ends a download on the command's answer even when no task report arrives", async () => {
    installFakeBridge({
      download_mobilenet: () => ({ success: true, message: "Model already installed" }),
      download_fastembed: () => ({ success: true, message: "Model downloaded successfully" }),
    });
    expect(await act(() => useSetupStore.getState().installModels())).toBe(true);
    expect(useSetupStore.getState()).toMatchObject({ mobilenet: { status: "completed" }, embeddings: { status: "completed" } });
  });

  it("does not let a late report of the earlier download finish the next one", async () => {
    const embeddings = deferred<unknown>();
    installFakeBridge({
      download_mobilenet: () => ({ success: true, message: "Model downloaded successfully" }),
      download_fastembed: () => embeddings.promise,
    });
    let outcome: Promise<boolean> | undefined;
    // The first task's report is taken while it is current…
    await act(async () => {
      outcome = useSetupStore.getState().installModels();
      useSetupStore.getState().applyTaskEvent(task("t1", "running", 50));
    });
    await flush();
    expect(useSetupStore.getState().embeddings.status).toBe("installing");
    // …so its late reports are not the embedding model's.
    await apply(task("t1", "completed", 100));
    await apply(task("t1", "failed", null, undefined, "boom"));
    expect(useSetupStore.getState().embeddings).toMatchObject({ status: "installing", progress: 0 });
    await apply(task("t2", "running", 20, "[1/5] model.onnx"));
    await apply(task("t3", "completed", 100));
    expect(useSetupStore.getState().embeddings).toMatchObject({ status: "installing", progress: 20, message: "[1/5] model.onnx" });
    await apply(task("t2", "failed", null, undefined, "Download failed: HTTP 404"));
    expect(useSetupStore.getState().embeddings).toMatchObject({ status: "error", error: t.downloadFailed, detail: "El archivo no está en el servidor de descargas. Detalle: 404" });
    await act(async () => embeddings.resolve({ success: true, message: "late" }));
    expect(await outcome).toBe(false);
    expect(useSetupStore.getState().embeddings.status).toBe("error");
  });

  it("runs the whole sequence again on retry, the image model first", async () => {
    const fake = installFakeBridge({
      download_mobilenet: () => ({ success: false, message: "Download failed: connection refused" }),
      download_fastembed: failWith(NOT_FOUND),
    });
    await act(() => useSetupStore.getState().installModels());
    expect(useSetupStore.getState().mobilenet).toMatchObject({ status: "error", detail: "La descarga falló. Detalle: connection refused" });
    fake.handlers.download_mobilenet = () => ({ success: true, message: "Model already installed" });
    fake.calls.length = 0;
    await act(() => useSetupStore.getState().installModels());
    expect(commands(fake)).toEqual(["download_mobilenet", "download_fastembed", "download_pdfium"]);
    expect(useSetupStore.getState()).toMatchObject({ mobilenet: { status: "completed" }, embeddings: { status: "error" } });
  });

  it.each([
    [NOT_FOUND, t.downloadUnavailable],
    ["Download failed: error sending request: connection refused", t.downloadFailed],
    ["Command download_fastembed failed: boom", t.downloadFailed],
  ])("explains %j in Spanish", (raw, text) => expect(downloadFailureText(raw)).toBe(text));
});

let finished = 0;
async function mountDialog(handlers: Record<string, (a: Record<string, unknown>) => unknown>) {
  finished = 0;
  const fake = installFakeBridge({ get_allowed_domains: () => ["@lumora.edu.example", "@lumora.example"], ...handlers });
  const host = document.createElement("div");
  document.body.appendChild(host);
  root = createRoot(host);
  await act(async () => root!.render(<ThemeProvider><SetupDialog open onFinished={() => finished++} /></ThemeProvider>));
  await flush();
  return fake;
}
const button = (text: string) => [...document.querySelectorAll("button")].find((b) => b.textContent?.trim() === text) as HTMLButtonElement | undefined;
const click = async (text: string) => {
  await act(async () => button(text)!.click());
  await flush();
};
const bodyText = () => document.body.textContent ?? "";

describe("the set-up dialog", () => {
  it("refuses an address outside the institution's domains", async () => {
    user.current = { email: "ana@gmail.com" };
    await mountDialog({});
    expect(bodyText()).toContain(t.unauthorizedTitle);
    expect(bodyText()).toContain("(@lumora.edu.example, @lumora.example)");
    expect(bodyText()).toContain(t.defaultName);
    expect(button(t.continue)!.disabled).toBe(true);
  });

  it("saves the address and moves on even when saving fails", async () => {
    const fake = await mountDialog({ save_user_email: failWith("Failed to save user email"), check_feature_capability: () => new Promise(() => undefined) });
    expect(bodyText()).toContain("AP");
    await click(t.continue);
    expect(fake.calls.find((c) => c.cmd === "save_user_email")?.args).toEqual({ email: "ana.perez@lumora.edu.example" });
    expect(useSetupStore.getState().currentStep).toBe("installation");
    expect(bodyText()).toContain(t.checkingText);
  });

  it("lists only the model that cannot run and offers no installation", async () => {
    useSetupStore.setState({ currentStep: "installation" });
    await mountDialog({
      check_feature_capability: (a) => (a.featureName === "fastembed" ? { can_run: false, missing_requirements: ["RAM insuficiente: tu sistema tiene 2 GB"], warnings: [] } : OK),
    });
    expect(bodyText()).toContain(t.requirementsTitle);
    expect(bodyText()).toContain(t.embeddingsLabel);
    expect(bodyText()).not.toContain(t.mobilenetLabel);
    expect(button(t.installButton)).toBeUndefined();
    expect(button(t.retry)).toBeDefined();
  });

  it("finishes without the models that could not be downloaded and restarts only once marked complete", async () => {
    useSetupStore.setState({ currentStep: "installation" });
    const fake = await mountDialog({
      check_feature_capability: () => OK,
      download_mobilenet: () => ({ success: true, message: "Model downloaded successfully (10.00 MB)" }),
      download_fastembed: failWith("Installation failed: Failed to download onnx/model.onnx: Failed to send download request"),
      mark_setup_complete: failWith("Failed to write setup marker"),
    });
    expect(button(t.continue)).toBeUndefined();
    await click(t.installButton);
    expect(document.querySelector('[data-model="mobilenet"]')?.getAttribute("data-status")).toBe("completed");
    expect(document.querySelector('[data-model="embeddings"]')?.getAttribute("data-status")).toBe("error");
    expect(bodyText()).toContain(t.installErrorTitle);
    expect(bodyText()).toContain(t.downloadFailed);
    // The back end's cause is shown in its Spanish form; its own English words only after "Detalle:".
    expect(bodyText()).toContain("No se pudo conectar con el servidor de descargas. Revisa la conexión a internet.");
    expect(bodyText()).not.toContain("Installation failed");
    expect(bodyText()).toContain(t.continueWithout);
    expect(button(t.retry)).toBeDefined();
    await click(t.continue);
    expect(bodyText()).toContain(t.tutorialTitle);
    // Only one model was installed: the tips do not speak of both.
    expect(bodyText()).toContain(t.tipFirstTextPartly);
    expect(bodyText()).not.toContain(t.tipFirstText);

    // A failed marker keeps the program running and the button usable.
    await click(t.restartButton);
    expect(commands(fake).filter((c) => c === "mark_setup_complete" || c.startsWith("plugin:process"))).toEqual(["mark_setup_complete"]);
    expect(button(t.restartButton)!.disabled).toBe(false);
    fake.handlers.mark_setup_complete = () => null;
    await click(t.restartButton);
    expect(commands(fake).filter((c) => c === "mark_setup_complete" || c.startsWith("plugin:process"))).toEqual(["mark_setup_complete", "mark_setup_complete", "plugin:process|restart"]);
  });

  // The image model is read when the program starts; the embedding model on first use.
  it.each<[string, Record<string, (a: Record<string, unknown>) => unknown>, boolean]>([
    ["the image model downloaded now", { download_mobilenet: () => ({ success: true, message: "Model downloaded successfully (10.00 MB)" }), download_fastembed: () => ({ success: true, message: "FastEmbed model installed successfully (~464 MB)" }) }, true],
    ["the image model already there, the embedding model downloaded", { download_mobilenet: () => ({ success: true, message: "Model already installed" }), download_fastembed: () => ({ success: true, message: "FastEmbed model installed successfully (~464 MB)" }) }, false],
    ["both already there", { download_mobilenet: () => ({ success: true, message: "Model already installed" }), download_fastembed: () => ({ success: true, message: "Model already installed" }) }, false],
    ["nothing could be downloaded", { download_mobilenet: failWith("Download failed: connection refused"), download_fastembed: failWith(NOT_FOUND) }, false],
    ["only the embedding model downloaded", { download_mobilenet: failWith("Download failed: connection refused"), download_fastembed: () => ({ success: true, message: "FastEmbed model installed successfully (~464 MB)" }) }, false],
  ])("the last step after %s asks for a restart: %s", async (_name, downloads, restart) => {
    useSetupStore.setState({ currentStep: "installation" });
    const fake = await mountDialog({ check_feature_capability: () => OK, download_pdfium: () => ({ success: true, message: "Model already installed" }), mark_setup_complete: () => null, ...downloads });
    await click(t.installButton);
    await click(t.continue);
    expect(bodyText().includes(t.restartTitle)).toBe(restart);
    expect(bodyText().includes("es necesario reiniciar la aplicación")).toBe(restart);
    expect(button(t.restartButton) !== undefined).toBe(restart);
    expect(button(t.finishButton) !== undefined).toBe(!restart);
    await click(restart ? t.restartButton : t.finishButton);
    const ends = commands(fake).filter((c) => c === "mark_setup_complete" || c.startsWith("plugin:process"));
    expect(ends).toEqual(restart ? ["mark_setup_complete", "plugin:process|restart"] : ["mark_setup_complete"]);
    expect(finished).toBe(restart ? 0 : 1);
  });

  it("asks for a restart when the image model's task report ends its download before the answer", async () => {
    const mobilenet = deferred<unknown>();
    useSetupStore.setState({ currentStep: "installation" });
    await mountDialog({ check_feature_capability: () => OK, download_mobilenet: () => mobilenet.promise, download_fastembed: failWith(NOT_FOUND), download_pdfium: () => null });
    await click(t.installButton);
    apply(task("m", "running", 40));
    apply(task("m", "completed", 100));
    await flush();
    await click(t.continue);
    expect(bodyText()).toContain(t.restartTitle);
  });

  it("stays open with its button usable when the set-up cannot be marked complete", async () => {
    useSetupStore.setState({ currentStep: "tutorial", mobilenet: { status: "error", progress: 0 }, embeddings: { status: "completed", progress: 100 } });
    await mountDialog({ mark_setup_complete: failWith("Failed to write setup marker") });
    expect(bodyText()).not.toContain(t.restartTitle);
    await click(t.finishButton);
    expect(finished).toBe(0);
    expect(button(t.finishButton)!.disabled).toBe(false);
  });

  it("with no model installed, the last step does not speak of installed models", async () => {
    useSetupStore.setState({ currentStep: "tutorial", mobilenet: { status: "error", progress: 0 }, embeddings: { status: "error", progress: 0 } });
    await mountDialog({});
    expect(bodyText()).toContain(t.tutorialTitleWithout);
    expect(bodyText()).toContain(t.tipFirstTextWithout);
    expect(bodyText()).not.toContain(t.tutorialTitle);
    expect(bodyText()).not.toContain("acabas de instalar");
    expect(bodyText()).not.toContain(t.restartTitle);
  });

  it("releases its task subscription when it unmounts", async () => {
    const fake = await mountDialog({});
    expect(fake.listenerCount("task-status-update")).toBe(1);
    act(() => root!.unmount());
    root = null;
    await flush();
    expect(fake.listenerCount("task-status-update")).toBe(0);
  });
});
