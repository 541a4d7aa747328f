import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import App from "./App";
import "./styles.css";

const root = document.getElementById("root");
if (root) {
  createRoot(root).render(
    <StrictMode>
      <App />
    </StrictMode>,
  );
}
// The first frame is painted; the overlay that hid the empty page can go.
requestAnimationFrame(() => document.getElementById("boot-overlay")?.remove());
