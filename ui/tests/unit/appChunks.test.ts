import { beforeEach, describe, expect, it, vi } from "vitest";

type AuthPatch = Partial<{ isAuthenticated: boolean; loading: boolean }>;

describe("the signed-in screens' chunk", () => {
  let fetched = 0;
  beforeEach(() => {
    vi.resetModules();
    fetched = 0;
    // A module is evaluated once per fetch of its chunk.
    vi.doMock("@/features/shell/MainLayout", () => {
      fetched++;
      return { MainLayout: () => null };
    });
  });

  // From the page's start (the stored sign-in being checked), the store's successive states.
  it.each<[string, AuthPatch[], number]>([
    ["stays away while the stored sign-in is checked", [], 0],
    ["stays away from a page left on the sign-in screen", [{ loading: false }], 0],
    ["is fetched once a stored session is found", [{ isAuthenticated: true, loading: false }], 1],
    ["is fetched when a sign-in begins on the sign-in screen", [{ loading: false }, { loading: true }], 1],
    ["is fetched once for a sign-in that ends signed in",
      [{ loading: false }, { loading: true }, { isAuthenticated: true, loading: false }], 1],
  ])("%s", async (_, steps, expected) => {
    const { useAuthStore } = await import("@/features/auth/authStore");
    await import("@/features/shell/AppContent");
    for (const step of steps) useAuthStore.setState(step);
    await vi.waitFor(() => expect(fetched).toBe(expected), { timeout: 30_000 });
    await new Promise((r) => setTimeout(r, 20));
    expect(fetched).toBe(expected);
  });

  // The screens' code arrives during the page's warm-up, when the stored sign-in may have been found already.
  it("is fetched when the stored session was found before the screens' code arrived", async () => {
    const { useAuthStore } = await import("@/features/auth/authStore");
    useAuthStore.setState({ isAuthenticated: true, loading: false });
    await import("@/features/shell/AppContent");
    await vi.waitFor(() => expect(fetched).toBe(1), { timeout: 30_000 });
  });
});
