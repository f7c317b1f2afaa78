document.addEventListener("contextmenu", (e) => e.preventDefault());
const root = document.getElementById("radar-root");
if (root) root.textContent = "Match statistics";
