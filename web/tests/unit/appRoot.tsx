// The application root as the page mounts it, for the tests that drive the
// whole shell against a fake desktop host.
import { render, waitFor } from "@testing-library/react";
import { StrictMode } from "react";
import { expect } from "vitest";
import App from "../../src/App";
import { I18nProvider } from "../../src/i18n";
import type { FakeHost } from "./fakeHost";

export function renderApp() {
  return render(
    <StrictMode>
      <I18nProvider>
        <App />
      </I18nProvider>
    </StrictMode>,
  );
}

/** The view the main area shows, or null before the root has chosen one. */
export function activeView(): string | null {
  return document.querySelector("[data-active-view]")?.getAttribute("data-active-view") ?? null;
}

/** Renders the root and waits until the first tools refresh has chosen the start view. */
export async function startApp(host: FakeHost, expectedView = "myai") {
  const utils = renderApp();
  await waitFor(() => expect(host.callsOf("get_driver_status").length).toBeGreaterThan(0));
  await waitFor(() => expect(activeView()).toBe(expectedView));
  return utils;
}
