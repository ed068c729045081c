// The basemap archive's byte source, with a memory for an archive that cannot be reached.
import type { RangeResponse, Source } from "pmtiles";

const isAbort = (e: unknown) => e instanceof Error && e.name === "AbortError";

/**
 * A source that stops asking once the archive cannot be reached: offline,
 * every tile of every map would otherwise try (and log) a request of its own.
 * After the first failure it says so once and answers every later request at
 * once with an abort, which the tile renderer finishes quietly as a blank
 * tile.
 */
export class OnceFailingSource implements Source {
  private down = false;

  constructor(private readonly inner: Source, private readonly log: (line: string) => void = (l) => console.warn(l)) {}

  getKey(): string {
    return this.inner.getKey();
  }

  async getBytes(offset: number, length: number, signal?: AbortSignal, etag?: string): Promise<RangeResponse> {
    if (this.down) throw quietAbort();
    try {
      return await this.inner.getBytes(offset, length, signal, etag);
    } catch (e) {
      if (isAbort(e)) throw e;
      if (!this.down) {
        this.down = true;
        this.log(`[Basemap] The basemap cannot be reached (${e instanceof Error ? e.message : String(e)}); maps show no streets until it can`);
      }
      throw quietAbort();
    }
  }
}

// Named as an abort: the tile renderer logs every other failure, once per tile.
function quietAbort(): Error {
  const e = new Error("The basemap cannot be reached");
  e.name = "AbortError";
  return e;
}
