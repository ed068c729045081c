// Stand-in front end until the real one is built: asks the back end for the
// settings through the host's bridge and shows the answer.
const status = document.getElementById("status");
const out = document.getElementById("settings");

async function main() {
  const host = window.__KORVESSA__;
  if (!host) {
    throw new Error("no bridge to the back end");
  }
  const settings = await host.invoke("get_settings", {});
  out.textContent = JSON.stringify(settings, null, 2);
  status.textContent = "Settings loaded.";
  document.body.dataset.state = "ready";
}

main().catch((err) => {
  status.textContent = "Failed to load settings: " + (err && err.message ? err.message : String(err));
  document.body.dataset.state = "error";
});
