import { StrictMode } from "react";
import { createRoot } from "react-dom/client";

document.addEventListener("contextmenu", (e) => e.preventDefault());

function App() {
  return <main style={{ color: "#e7e5e4", fontFamily: "sans-serif", padding: 24 }}>Quorvellan Polymarket</main>;
}

const root = document.getElementById("root");
if (root) createRoot(root).render(<StrictMode><App /></StrictMode>);
