interface HeapInfo { usedJSHeapSize?: number; totalJSHeapSize?: number; jsHeapSizeLimit?: number }

const mb = (v: number | undefined) => (typeof v === "number" && Number.isFinite(v) ? Math.round(v / 1024 / 1024) : null);

export function logMemory(label: string, extra: Record<string, unknown> = {}): void {
  const mem = (globalThis.performance as (Performance & { memory?: HeapInfo }) | undefined)?.memory;
  console.info("[MemDebug:UI]", {
    label,
    usedHeapMb: mb(mem?.usedJSHeapSize),
    totalHeapMb: mb(mem?.totalJSHeapSize),
    heapLimitMb: mb(mem?.jsHeapSizeLimit),
    ...extra,
  });
}
