import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { BUILT_IN_DOMAINS, isAllowedEmail } from "@/features/auth/allowedDomains";
import { LOGIN_TIMEOUT_MS, resetAuthStore, useAuthStore } from "@/features/auth/authStore";
import { capitalizeWords, displayName, initials, safePicture } from "@/features/auth/displayName";
import { validateEmail } from "@/features/auth/LoginCard";
import { workLine } from "@/features/settings/AccountTab";
import { logger } from "@/lib/logger";
import { failWith, installFakeBridge, type FakeBridge } from "./fakeBridge";

const auth = () => useAuthStore.getState();
const user = (email: string) => ({ email, name: "Ana López", given_name: "ana" });
const names = (fake: FakeBridge) => fake.calls.map((c) => c.cmd);

beforeEach(() => {
  resetAuthStore();
  for (const level of ["info", "warn", "error", "debug"] as const) vi.spyOn(logger, level).mockImplementation(() => undefined);
});
afterEach(() => {
  vi.useRealTimers();
  delete window.__LUMORA__;
});

describe("allowed domains and names", () => {
  it.each([
    ["ana@lumora.edu.example", true],
    ["  ANA@Lumora.Example  ", true],
    ["x@servicios.lumora.edu.example", true],
    ["x@evil-lumora.example", false],
    ["x@lumora.example.evil.com", false],
    ["x@gmail.com", false],
    ["lumora.example", false],
    ["x@", false],
  ])("%s passes the domain test: %s", (email, ok) => {
    expect(isAllowedEmail(email, BUILT_IN_DOMAINS)).toBe(ok);
  });

  it.each([
    ["", "Ingresa tu email institucional."],
    ["   ", "Ingresa tu email institucional."],
    ["ana.lumora.example", "Ingresa un email válido."],
    ["ana@gmail.com", "Dominio no autorizado. Usa tu correo institucional de Lumora."],
    [" ana@lumora.example ", null],
  ])("the card's check of %j", (email, message) => {
    expect(validateEmail(email, BUILT_IN_DOMAINS)).toBe(message);
  });

  it.each([
    [{ email: "a@x", given_name: "maría josé", name: "zzz" }, "María José"],
    [{ email: "a@x", given_name: "ÁNGEL", name: null }, "Ángel"],
    [{ email: "a@x", given_name: "", name: "  éMILE zola" }, "Émile"],
    [{ email: "pedro.ruiz@x", given_name: null, name: null }, "pedro.ruiz"],
  ])("display name of %j", (u, expected) => {
    expect(displayName(u)).toBe(expected);
  });

  it("capitalises word by word, an accented letter never starting a new word", () => {
    expect(capitalizeWords("maría  josé-luisa ñandú")).toBe("María  José-luisa Ñandú");
    expect(initials("maría josé pérez")).toBe("MJ");
  });

  it.each([
    ["Docente", "Ingeniería", "Docente · Ingeniería"],
    [null, "Ingeniería", "Ingeniería"],
    ["Docente", "", "Docente"],
    [null, null, null],
  ])("work line of %j / %j", (title, dept, expected) => {
    expect(workLine(title, dept)).toBe(expected);
  });
});

describe("start-up check", () => {
  it.each([
    ["a session in memory", { get_current_user: () => user("ana@lumora.example") }, true, null, []],
    ["a restored session", { get_current_user: () => null, restore_microsoft_session: () => user("ana@lumora.example") }, true, null, []],
    ["no stored session", { get_current_user: () => null, restore_microsoft_session: failWith("No stored tokens") }, false, null, []],
    ["a session of a refused domain", { get_current_user: () => user("eve@gmail.com") }, false, "El dominio de tu cuenta no está autorizado. Usa tu correo institucional de Lumora.", ["logout_microsoft"]],
    ["a restored session of a refused domain", { get_current_user: () => null, restore_microsoft_session: () => user("eve@gmail.com") }, false, "El dominio de tu cuenta no está autorizado. Usa tu correo institucional de Lumora.", ["logout_microsoft"]],
    ["a failing back end", { get_current_user: failWith("boom") }, false, "Error al verificar la sesión", []],
  ])("%s", async (_name, handlers, signedIn, error, extra) => {
    const fake = installFakeBridge(handlers);
    await auth().checkSession();
    expect([auth().isAuthenticated, auth().loading, auth().error]).toEqual([signedIn, false, error]);
    expect(names(fake).filter((n) => n === "logout_microsoft")).toEqual(extra);
  });

  it("the check begun while the page loads is reused by the provider, and runs again only when something changed", async () => {
    const fake = installFakeBridge({ get_current_user: () => null, restore_microsoft_session: failWith("No stored tokens") });
    const early = auth().ensureSessionChecked(BUILT_IN_DOMAINS);
    expect(auth().ensureSessionChecked([...BUILT_IN_DOMAINS])).toBe(early);
    await early;
    expect(names(fake)).toEqual(["get_current_user", "restore_microsoft_session"]);
    expect(auth().loading).toBe(false);
    await auth().ensureSessionChecked(["@otro.example"]);
    expect(auth().domains).toEqual(["@otro.example"]);
    expect(names(fake)).toHaveLength(4);
    auth().cancelLogin();
    await auth().ensureSessionChecked(["@otro.example"]);
    expect(names(fake)).toHaveLength(6);
  });

  it("an older check answering late changes nothing", async () => {
    let answer!: (u: unknown) => void;
    installFakeBridge({ get_current_user: () => new Promise((r) => (answer = r)) });
    const first = auth().checkSession();
    window.__LUMORA__!.invoke = async () => user("ana@lumora.example");
    await auth().checkSession();
    answer(user("eve@gmail.com"));
    await first;
    expect(auth().user?.email).toBe("ana@lumora.example");
  });
});

describe("browser sign-in", () => {
  function loginBridge(complete: (args: Record<string, unknown>) => unknown = () => user("ana@lumora.example")) {
    return installFakeBridge({
      start_microsoft_login: () => "https://login.example/authorize?state=s1",
      complete_microsoft_login: complete,
    });
  }
  const settle = () => new Promise((r) => setTimeout(r, 0));

  it("opens the browser, completes once with code and state, and ignores a duplicate callback", async () => {
    const fake = loginBridge();
    await auth().loginWithMicrosoft("ana@lumora.example");
    expect(fake.calls.find((c) => c.cmd === "plugin:opener|open_url")?.args).toEqual({ url: "https://login.example/authorize?state=s1" });
    expect(auth().loading).toBe(true);
    fake.fire("microsoft-oauth-callback", { code: "c", state: "s1" });
    fake.fire("microsoft-oauth-callback", { code: "c", state: "s1" });
    await settle();
    expect(fake.calls.filter((c) => c.cmd === "complete_microsoft_login").map((c) => c.args)).toEqual([{ code: "c", state: "s1" }]);
    expect(logger.warn).toHaveBeenCalledWith("AuthContext", "Ignoring duplicate OAuth callback");
    expect([auth().isAuthenticated, auth().loading]).toEqual([true, false]);
    expect(fake.listenerCount("microsoft-oauth-callback")).toBe(0);
  });

  it.each([
    ["an error from the browser", { error: "access_denied" }, "Error al iniciar sesión: Se canceló o se denegó el acceso."],
    ["no code", { state: "s1" }, "Error al iniciar sesión: No se recibió el código de autorización"],
  ])("%s ends signed out with its text", async (_n, payload, message) => {
    const fake = loginBridge();
    await auth().loginWithMicrosoft("ana@lumora.example");
    fake.fire("microsoft-oauth-callback", payload);
    await settle();
    expect([auth().isAuthenticated, auth().loading, auth().error]).toEqual([false, false, message]);
  });

  it("a failing exchange and a refused domain after sign-in end signed out with their messages", async () => {
    let fake = loginBridge(failWith("Failed to complete authentication: CSRF token mismatch"));
    await auth().loginWithMicrosoft("ana@lumora.example");
    fake.fire("microsoft-oauth-callback", { code: "c", state: "s1" });
    await settle();
    expect(auth().error).toBe("Error al iniciar sesión: No se pudo completar el inicio de sesión. Detalle: El inicio de sesión no es válido. Vuelve a intentarlo.");

    fake = loginBridge(() => user("eve@gmail.com"));
    await auth().loginWithMicrosoft("ana@lumora.example");
    fake.fire("microsoft-oauth-callback", { code: "c", state: "s1" });
    await settle();
    expect([auth().isAuthenticated, auth().error]).toEqual([false, "Solo se permiten correos institucionales de Lumora."]);
    expect(names(fake)).toContain("logout_microsoft");
  });

  it("times out after 300 seconds", async () => {
    vi.useFakeTimers();
    const fake = loginBridge();
    await auth().loginWithMicrosoft("ana@lumora.example");
    vi.advanceTimersByTime(LOGIN_TIMEOUT_MS - 1);
    expect(auth().loading).toBe(true);
    vi.advanceTimersByTime(1);
    expect([auth().loading, auth().error]).toEqual([false, "Tiempo de espera agotado. Por favor, intenta nuevamente."]);
    for (let i = 0; i < 3; i++) await Promise.resolve();
    expect(fake.listenerCount("microsoft-oauth-callback")).toBe(0);
  });

  it("after a cancel, finishing in the browser leaves the page signed out", async () => {
    const fake = loginBridge();
    await auth().loginWithMicrosoft("ana@lumora.example");
    auth().cancelLogin();
    expect([auth().loading, auth().error]).toEqual([false, null]);
    fake.fire("microsoft-oauth-callback", { code: "c", state: "s1" });
    await settle();
    expect(auth().isAuthenticated).toBe(false);
    expect(names(fake)).not.toContain("complete_microsoft_login");
  });

  it("a failure to start ends signed out with its text", async () => {
    installFakeBridge({ start_microsoft_login: failWith("Failed to initialize authentication: no tenant") });
    await auth().loginWithMicrosoft("ana@lumora.example");
    expect(auth().error).toBe("Error al iniciar sesión: No se pudo preparar el inicio de sesión. Detalle: no tenant");
  });
});

describe("refresh and sign-out", () => {
  const signedIn = () => useAuthStore.setState({ isAuthenticated: true, user: user("ana@lumora.example"), loading: false, error: null });

  it.each([
    ["true", () => true, true],
    ["false", () => false, false],
    ["a failure", failWith("offline"), false],
  ])("a periodic refresh answering %s keeps the user signed in: %s (no message either way)", async (_n, answer, stays) => {
    const fake = installFakeBridge({ refresh_microsoft_session: answer });
    signedIn();
    await auth().periodicRefresh();
    expect([auth().isAuthenticated, auth().error]).toEqual([stays, null]);
    // Ending the page's session keeps the stored sign-in for the next start.
    expect(names(fake)).not.toContain("logout_microsoft");
  });

  it("a manual refresh replaces the user", async () => {
    installFakeBridge({ refresh_microsoft_session: () => true, get_current_user: () => ({ ...user("ana@lumora.example"), name: "Ana Nueva" }) });
    signedIn();
    await auth().refreshSession();
    expect(auth().user?.name).toBe("Ana Nueva");
  });

  it.each([
    ["succeeds", () => null, null],
    ["fails", failWith("x"), "Error al cerrar sesión"],
  ])("signing out that %s ends signed out", async (_n, answer, error) => {
    installFakeBridge({ logout_microsoft: answer });
    signedIn();
    await auth().logout();
    expect([auth().isAuthenticated, auth().loading, auth().error]).toEqual([false, false, error]);
  });
});

describe("profile pictures", () => {
  it.each([
    ["data:image/png;base64,AAAA", true],
    ["blob:http://127.0.0.1/abc", true],
    ["https://graph.example/me/photo", false],
    ["javascript:alert(1)", false],
    ["", false],
  ])("%s is shown: %s", (picture, shown) => {
    expect(safePicture(picture) !== null).toBe(shown);
  });
});
