import { useEffect, useRef } from "react";
import type { ScanResult } from "../bridge";
import type { CompetitorRecord } from "../heatmap/ScanHeatmap";
import { markerLabel } from "../heatmap/markers";
import { decodeName } from "../lib/names";
import { labelColor, rankColor } from "../heatmap/rankBands";
import { useEscapeKey } from "../lib/keyboard";
import { matchCompetitor, mapsLink, topResultEntries } from "./pointDetailModel";
import "./pointDetail.css";
import { openExternal } from "../lib/openExternal";

/** Scrolls the screen so that the panel's head is below the page's sticky head, when it is not. */
export function revealHead(el: HTMLElement) {
  const screen = el.closest(".screen");
  const head = screen?.querySelector(".page-header")?.getBoundingClientRect().bottom ?? 0;
  if (el.getBoundingClientRect().top >= Math.max(0, head)) return;
  el.style.scrollMarginTop = `${Math.max(0, head - (screen?.getBoundingClientRect().top ?? 0)) + 8}px`;
  el.scrollIntoView?.({ block: "start" });
}

/**
 * Holds the panel's head (and its close button) just below the page's sticky head while the
 * panel's top is scrolled under it: the head sticks inside the panel by that much.
 */
export function holdHead(el: HTMLElement) {
  const head = el.closest(".screen")?.querySelector(".page-header")?.getBoundingClientRect().bottom ?? 0;
  const under = head - el.getBoundingClientRect().top;
  // The head's own padding keeps its content off the page head's edge.
  el.style.setProperty("--point-detail-head-top", under > 0 ? `${Math.ceil(under)}px` : "0px");
}

export function GridPointDetail({ result, businessName, topResultsCount, topResultsCap, competitors, onSelectCompetitor, onClose }: {
  result: ScanResult; businessName: string; topResultsCount: number; topResultsCap: number;
  competitors?: readonly CompetitorRecord[]; onSelectCompetitor?: (key: string | null) => void; onClose: () => void;
}) {
  useEscapeKey(onClose);
  const panel = useRef<HTMLDivElement>(null);
  // A tall map scrolled down (a small window) would open the panel with its head above the view
  // or under the page's sticky head: bring the head, and its close button, into view.
  // Measured again for each point shown, once the layout has settled, and whenever the panel or
  // the window changes size (the map grows to its grid, the window is made smaller).
  useEffect(() => {
    const el = panel.current;
    if (!el) return;
    const reveal = () => {
      revealHead(el);
      holdHead(el);
    };
    // Any later scroll (the screen's, as a marker pressed through the accessibility tree makes
    // once the panel is open, or the user's) is not undone: the head is held below the page head.
    const hold = () => holdHead(el);
    reveal();
    const frame = requestAnimationFrame(reveal);
    const ro = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(reveal);
    ro?.observe(el);
    window.addEventListener("resize", reveal);
    document.addEventListener("scroll", hold, { capture: true, passive: true });
    return () => {
      cancelAnimationFrame(frame);
      ro?.disconnect();
      window.removeEventListener("resize", reveal);
      document.removeEventListener("scroll", hold, { capture: true });
    };
  }, [result]);
  const entries = topResultEntries(result.top_results);
  const rank = result.found ? result.rank : null;
  const color = rankColor(rank);
  return (
    <div className="point-detail" role="dialog" aria-label="Rank Details" ref={panel}>
      <div className="point-detail-head">
        <span className="rank-badge" style={{ background: color, color: labelColor(color) }}>{markerLabel(rank, topResultsCap)}</span>
        <div>
          <strong>Rank Details</strong>
          <div>Grid Point Results</div>
          <div className="field-hint">{result.latitude.toFixed(5)}, {result.longitude.toFixed(5)}</div>
        </div>
        <button type="button" className="icon-btn" aria-label="Close" onClick={onClose}>×</button>
      </div>
      <div className="point-box">
        <div className="field-hint">Your Business</div>
        <strong className="rank-pill" style={{ background: color, color: labelColor(color) }}>Rank {rank ?? "N/F"}</strong>
        <div>{decodeName(businessName)}</div>
        {!result.found && <div className="warning">Not found in top {topResultsCap} results</div>}
      </div>
      <h4>Top {topResultsCount} Search Results</h4>
      {entries.length === 0 ? <p className="field-hint">No results data available</p> : (
        <ol className="point-results">
          {entries.map((e, i) => {
            const mine = result.found && result.rank === i + 1;
            const match = onSelectCompetitor ? matchCompetitor(e, competitors ?? []) : null;
            const url = mapsLink(e.place_url);
            return (
              <li key={i} className={mine ? "mine" : ""}>
                <span className="pos-badge">{i + 1}</span>
                <div>
                  <div>{decodeName(e.name)}</div>
                  {(e.rating != null || e.review_count != null) && (
                    <div className="field-hint">
                      {e.rating != null && `${e.rating.toFixed(1)} `}
                      {e.rating != null && "★★★★★".split("").map((s, k) => <span key={k} style={{ opacity: k < Math.round(e.rating ?? 0) ? 1 : 0.3 }}>{s}</span>)}
                      {e.review_count != null && ` (${e.review_count.toLocaleString("en-US")})`}
                    </div>
                  )}
                  {(match || url) && (
                    <div className="point-links">
                      {match && <button type="button" className="link-btn" title="Show this business's rank at every grid point"
                        onClick={() => onSelectCompetitor?.(match.is_target ? null : match.key)}>View grid</button>}
                      {url && <button type="button" className="link-btn" title="Open this business in Google Maps"
                        onClick={() => openExternal(url)}>Open in Maps ↗</button>}
                    </div>
                  )}
                  {mine && <div className="accent">✓ Your Business</div>}
                </div>
              </li>
            );
          })}
        </ol>
      )}
      {result.error && <div className="point-box error-box"><strong>Scan Error</strong><div>{result.error}</div></div>}
    </div>
  );
}
