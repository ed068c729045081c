// Opening a web address outside the app. The desktop window hands it to the
// system's browser; a page that already is a browser tab (browser mode)
// opens a new tab itself, since the program may run where no desktop is.
import { hostKind, invoke } from "../bridge";
import { toast } from "./toast";

export function openExternal(url: string): void {
  if (hostKind() === "browser") {
    const tab = window.open(url, "_blank");
    if (tab) {
      tab.opener = null;
      return;
    }
    toast.error("Couldn't open a new tab", { description: `The browser blocked it. The address is ${url}` });
    return;
  }
  invoke("open_url", { url }).catch((e: unknown) => {
    console.error("Failed to open link:", e);
    toast.failure("Couldn't open the link", e);
  });
}
