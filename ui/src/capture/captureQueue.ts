// One capture at a time, in arrival order, each abandoned after a time limit.
import { logMemory } from "../lib/logMemory";
import { answerZoom, type CaptureData, type CaptureRequest, type TileStatus } from "./captureRequest";

export const CAPTURE_WAIT_MS = 2500;
export const CAPTURE_LIMIT_MS = 25000;

export interface CaptureAnswer { requestId: string; pngBase64: string; tiles: TileStatus; theme: string; zoom: string }

export interface CaptureQueueDeps {
  load(req: CaptureRequest): Promise<CaptureData>;
  /** Shows the map for a job and yields its element once it is in the page. */
  show(seq: number, data: CaptureData): Promise<HTMLElement>;
  hide(): void;
  capture(el: HTMLElement): Promise<{ pngBase64: string | null; tiles: TileStatus }>;
  cleanup(el: HTMLElement): void;
  answer(a: CaptureAnswer): Promise<unknown>;
  wait(ms: number): Promise<void>;
  timer(fn: () => void, ms: number): () => void;
}

const TAG = "[HiddenCaptureSurface]";

export class CaptureQueue {
  private waiting: CaptureRequest[] = [];
  private current: number | null = null;
  private seq = 0;
  private stopWatchdog: (() => void) | null = null;

  constructor(private readonly deps: CaptureQueueDeps) {}

  push(req: CaptureRequest): void {
    this.waiting.push(req);
    if (this.current === null) this.next();
  }

  dispose(): void {
    this.waiting = [];
    this.current = null;
    this.stopWatchdog?.();
    this.stopWatchdog = null;
  }

  private next(): void {
    this.stopWatchdog?.();
    this.stopWatchdog = null;
    this.deps.hide();
    const req = this.waiting.shift();
    if (!req) {
      this.current = null;
      return;
    }
    const seq = ++this.seq;
    this.current = seq;
    this.stopWatchdog = this.deps.timer(() => {
      if (this.current !== seq) return;
      console.warn(`${TAG} Timed out waiting for the capture to complete — abandoning the request. The backend's 60s timeout will degrade the report gracefully.`);
      this.next();
    }, CAPTURE_LIMIT_MS);
    void this.run(seq, req).finally(() => {
      if (this.current === seq) this.next();
    });
  }

  private async run(seq: number, req: CaptureRequest): Promise<void> {
    let data: CaptureData;
    try {
      data = await this.deps.load(req);
    } catch (e) {
      if (this.current === seq) console.warn(`${TAG} Abandoning the capture request:`, e instanceof Error ? e.message : String(e));
      return;
    }
    if (this.current !== seq) return;
    let el: HTMLElement | null = null;
    try {
      el = await this.deps.show(seq, data);
      await this.deps.wait(CAPTURE_WAIT_MS);
      if (this.current !== seq) return;
      const { pngBase64, tiles } = await this.deps.capture(el);
      if (!pngBase64) throw new Error("screenshot capture returned no data");
      this.deps.cleanup(el);
      logMemory("report_capture_dom_to_blob_done", { bytes: Math.floor((pngBase64.length * 3) / 4) });
      if (this.current !== seq) return;
      await this.deps.answer({ requestId: req.requestId, pngBase64, tiles, theme: data.theme, zoom: answerZoom(data.zoomOffset) });
    } catch (e) {
      console.error(`${TAG} Report grid capture failed:`, e);
      if (el) this.deps.cleanup(el);
    }
  }
}
