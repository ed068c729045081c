import { useCallback, useDeferredValue, useEffect, useLayoutEffect, useRef, useState, type ReactNode, type RefObject } from "react";
import type { Project } from "../bridge";
import { cardRange, columnsFor, ROW_GUESS_PX, WINDOW_FROM } from "./cardWindow";

// The card grid. A long list renders only the rows in view (and a few more),
// so thousands of projects cost what a screenful does; scrolling, keyboard
// focus moving down the list (the browser scrolls it into view) and a new
// search or sort bring the other rows in.
export function ProjectGrid({ projects, scroller, renderCard }: {
  projects: Project[];
  scroller: RefObject<HTMLElement | null>;
  renderCard: (project: Project, index: number, animate: boolean) => ReactNode;
}) {
  const grid = useRef<HTMLDivElement>(null);
  const [columns, setColumns] = useState(() => columnsFor(window.innerWidth));
  const [rowHeight, setRowHeight] = useState(ROW_GUESS_PX);
  const [view, setView] = useState({ top: 0, height: window.innerHeight });
  // Cards of the first screen fade in; cards scrolled into view later do not.
  const firstScreenEnd = useRef<number | null>(null);
  const windowed = projects.length >= WINDOW_FROM;
  // What the range was computed with, for the scroll handler: a scroll that
  // leaves the same rows in the document renders nothing.
  const geometry = useRef({ count: projects.length, columns, rowHeight });
  useLayoutEffect(() => {
    geometry.current = { count: projects.length, columns, rowHeight };
  }, [projects.length, columns, rowHeight]);

  const measureView = useCallback(() => {
    const g = grid.current;
    const s = scroller.current;
    if (!g) return;
    const viewTop = s ? s.getBoundingClientRect().top : 0;
    const height = s && s.clientHeight > 0 ? s.clientHeight : window.innerHeight;
    const top = Math.round(viewTop - g.getBoundingClientRect().top);
    setView((v) => {
      if (v.top === top && v.height === height) return v;
      const { count, columns: c, rowHeight: h } = geometry.current;
      const was = cardRange(count, c, h, v.top, v.height);
      const now = cardRange(count, c, h, top, height);
      return was.first === now.first && was.end === now.end && was.padTop === now.padTop && was.padBottom === now.padBottom
        ? v : { top, height };
    });
  }, [scroller]);

  useEffect(() => {
    if (!windowed) return;
    let frame = 0;
    const onScroll = () => {
      if (frame) return;
      frame = window.requestAnimationFrame(() => {
        frame = 0;
        measureView();
      });
    };
    const onResize = () => {
      setColumns(columnsFor(window.innerWidth));
      onScroll();
    };
    const s = scroller.current;
    s?.addEventListener("scroll", onScroll, { passive: true });
    window.addEventListener("resize", onResize);
    measureView();
    return () => {
      s?.removeEventListener("scroll", onScroll);
      window.removeEventListener("resize", onResize);
      if (frame) window.cancelAnimationFrame(frame);
    };
  }, [windowed, scroller, measureView]);

  useEffect(() => {
    if (windowed) measureView();
  }, [windowed, columns, rowHeight, projects.length, measureView]);

  // The rows of a new scroll position render at low priority: while the list
  // is scrolled fast the browser keeps drawing frames (the rows kept above and
  // below cover the gap) instead of waiting for every window in between.
  const shownView = useDeferredValue(view);
  const range = cardRange(projects.length, columns, rowHeight, shownView.top, shownView.height);
  if (firstScreenEnd.current === null && projects.length > 0) firstScreenEnd.current = range.end;

  // The rows' pitch: the tallest rendered row with the gap below it. Rows
  // are placed, not in the flow, so a taller row (a wrapped foot line) must
  // widen the pitch or it would run into the next one. Read after each window
  // is drawn, which lays out only the rows in the document; it only grows,
  // except at the first read and when the columns change.
  const hasCards = range.end > range.first;
  const measuredColumns = useRef<number | null>(null);
  useLayoutEffect(() => {
    if (!windowed || !hasCards) return;
    const g = grid.current;
    if (!g) return;
    let tallest = 0;
    for (const row of g.querySelectorAll<HTMLElement>(".project-grid-row")) tallest = Math.max(tallest, row.offsetHeight);
    if (tallest === 0) return;
    const h = tallest + (parseFloat(getComputedStyle(g).rowGap) || 0);
    const relaid = measuredColumns.current !== columns;
    measuredColumns.current = columns;
    setRowHeight((old) => (h > old + 1 || (relaid && Math.abs(h - old) > 1) ? h : old));
  }, [windowed, columns, hasCards, range.first, range.end]);

  const card = (p: Project, index: number) => renderCard(p, index, index < (firstScreenEnd.current ?? 0));
  if (!windowed)
    return <div className="project-grid" ref={grid}>{projects.map(card)}</div>;
  // Each row is placed at its own height: a row that comes or goes moves no
  // other row, so the rows already drawn are not drawn again as the list
  // scrolls (with the rows in the flow, every card was painted anew at every
  // step of the window).
  const rows = [];
  for (let first = range.first; first < range.end; first += columns) {
    const row = Math.floor(first / columns);
    rows.push(
      <div key={row} className="project-grid-row" style={{ top: row * rowHeight }}>
        {projects.slice(first, Math.min(range.end, first + columns)).map((p, i) => card(p, first + i))}
      </div>,
    );
  }
  const total = Math.ceil(projects.length / columns);
  return (
    <div className="project-grid" ref={grid} data-windowed="" style={{ height: total * rowHeight }}>
      {rows}
    </div>
  );
}
