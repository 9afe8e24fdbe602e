import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { invoke, openExternalLinks } from "./bridge";
import { App } from "./shell/App";
import "./index.css";

openExternalLinks(document, (address) => invoke("plugin:shell|open", { path: address }));

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
