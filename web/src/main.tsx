// Module entry: error reports first, then the root.
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import App from "./App";
import { ErrorBoundary } from "./boot/ErrorBoundary";
import { installErrorReports } from "./boot/reports";
import { I18nProvider } from "./i18n";
import "./styles/theme.css";

installErrorReports();

const rootElement = document.getElementById("root");
if (rootElement) {
  createRoot(rootElement).render(
    <StrictMode>
      <ErrorBoundary>
        <I18nProvider>
          <App />
        </I18nProvider>
      </ErrorBoundary>
    </StrictMode>,
  );
}
