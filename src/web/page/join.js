// Sends the typed join code; on success the page itself is loaded.
const form = document.getElementById("join");
const said = document.getElementById("said");
const go = document.getElementById("join-go");

form.addEventListener("submit", async (e) => {
  e.preventDefault();
  said.textContent = "";
  go.disabled = true;
  try {
    const r = await fetch("/join", {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ code: document.getElementById("code").value }),
    });
    if (r.ok) {
      location.assign("/");
      return;
    }
    said.textContent = (await r.text()).trim() || "Tallywick did not answer.";
  } catch {
    said.textContent = "Tallywick did not answer.";
  } finally {
    go.disabled = false;
  }
});
