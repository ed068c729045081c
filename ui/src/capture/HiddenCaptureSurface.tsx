import { useEffect, useRef, useState } from "react";
import { invoke, listen, resolveReportAsset } from "../bridge";
import { CaptureQueue } from "./captureQueue";
import { loadCaptureRenderer, SURFACE_HEIGHT, SURFACE_WIDTH, type CaptureRenderer } from "./captureRenderer";
import { loadCaptureData, parseCaptureRequest, type CaptureData } from "./captureRequest";

const api = {
  getScan: (id: string) => invoke("get_scan", { scanId: id }),
  getResults: (id: string) => invoke("get_scan_results", { scanId: id }),
  getSettings: () => invoke("get_settings"),
  getProject: (id: string) => invoke("get_project", { id }),
};

/** Answers the back end's report grid-image requests off-screen, one at a time. */
export function HiddenCaptureSurface() {
  const [job, setJob] = useState<{ seq: number; data: CaptureData; renderer: CaptureRenderer } | null>(null);
  const onElement = useRef<((el: HTMLElement) => void) | null>(null);

  useEffect(() => {
    let alive = true;
    let renderer: CaptureRenderer | null = null;
    const queue = new CaptureQueue({
      load: (req) => loadCaptureData(req, api),
      show: async (seq, data) => {
        const r = await loadCaptureRenderer();
        renderer = r;
        return new Promise<HTMLElement>((resolve) => {
          onElement.current = resolve;
          if (alive) setJob({ seq, data, renderer: r });
        });
      },
      hide: () => {
        onElement.current = null;
        if (alive) setJob(null);
      },
      capture: (el) => (renderer ? renderer.capture(el) : Promise.resolve({ pngBase64: null, tiles: "unknown" as const })),
      cleanup: (el) => renderer?.cleanup(el),
      answer: (a) => resolveReportAsset(a),
      wait: (ms) => new Promise((r) => setTimeout(r, ms)),
      timer: (fn, ms) => {
        const t = setTimeout(fn, ms);
        return () => clearTimeout(t);
      },
    });
    let off: (() => void) | null = null;
    listen("report-asset-request", (e) => {
      const req = parseCaptureRequest(e.payload);
      if (req) queue.push(req);
    }).then((o) => {
      if (alive) off = o;
      else o();
    }).catch((err) => console.error("[HiddenCaptureSurface] report-asset-request listen error:", err));
    return () => {
      alive = false;
      queue.dispose();
      off?.();
    };
  }, []);

  if (!job) return null;
  return (
    <div key={job.data.requestId} aria-hidden="true" data-capture-surface=""
      ref={(el) => {
        if (el && onElement.current) {
          onElement.current(el);
          onElement.current = null;
        }
      }}
      style={{ position: "fixed", left: -120000, top: 0, width: SURFACE_WIDTH, height: SURFACE_HEIGHT, zIndex: -1, pointerEvents: "none", overflow: "hidden" }}>
      {job.renderer.render(job.data)}
    </div>
  );
}
