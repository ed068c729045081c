import { invoke } from "../bridge";
import { toast } from "../lib/toast";

export const pathTail = (path: string) => path.split(/[\\/]/).filter(Boolean).slice(-3).join(" › ");

export function exportSavedNotice(title: string, path: string): void {
  toast.success(title, {
    description: pathTail(path),
    duration: 8000,
    action: {
      label: "Show in folder",
      onClick: () => {
        invoke("reveal_export", { path }).catch((e: unknown) => {
          console.error("Failed to reveal export:", e);
          toast.failure("Couldn't open the folder", e);
        });
      },
    },
  });
}
