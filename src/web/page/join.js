// Sends the typed join code; on success the page itself is loaded.
const form = document.getElementById("join");
form.addEventListener("submit", async (e) => {
  e.preventDefault();
  const code = document.getElementById("code").value;
  const r = await fetch("/join", { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify({ code }) });
  if (r.ok) { location.href = "/"; return; }
  document.getElementById("said").textContent = (await r.text()).trim();
});
