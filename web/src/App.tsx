import { useEffect } from "react";

import { getBridge } from "./bridge";

export const BRIDGE_PRESENT_TEXT = "后端连接：已就绪";
export const BRIDGE_ABSENT_TEXT = "后端连接：不可用";

export default function App() {
  const present = getBridge() !== undefined;
  // Rendered: the overlay that hid the empty page can go, and the shell may
  // show the window (it was created hidden, so no animation frame runs yet).
  useEffect(() => {
    document.getElementById("boot-overlay")?.remove();
    getBridge()
      ?.invoke("main_window_ready")
      .catch(() => undefined);
  }, []);
  return (
    <main className="app">
      <h1 className="app-title">Brevandor</h1>
      <p id="bridge-status" className="app-status" data-bridge={present ? "present" : "absent"}>
        {present ? BRIDGE_PRESENT_TEXT : BRIDGE_ABSENT_TEXT}
      </p>
    </main>
  );
}
