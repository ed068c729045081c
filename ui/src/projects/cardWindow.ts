// Which cards of a long project list are in the document: the rows in view
// and a few either side, with room kept above and below for the rest so the
// scroll bar and scroll position stay those of the whole list.

// Shorter lists are rendered whole.
export const WINDOW_FROM = 60;
export const OVERSCAN_ROWS = 4;
// A card's height with its gap before one has been measured.
export const ROW_GUESS_PX = 260;
// Cards fade in one after another, 50 ms apart, but no later than the
// twelfth: with thousands of cards the last of the first screen would
// otherwise wait for seconds.
export const STAGGER_STEP_MS = 50;
export const STAGGER_CAP = 12;

export function staggerDelayMs(index: number): number {
  return Math.min(index, STAGGER_CAP) * STAGGER_STEP_MS;
}

// The grid's columns at a window width (the stylesheet's breakpoints).
export function columnsFor(width: number): number {
  return width >= 1536 ? 3 : width >= 1024 ? 2 : 1;
}

export interface CardRange {
  first: number; // index of the first card rendered
  end: number; // one past the last
  padTop: number; // px above the first rendered row
  padBottom: number; // px below the last
}

// viewTop: the top of the view relative to the top of the grid (negative
// while the grid starts below it); viewHeight: the view's height.
export function cardRange(count: number, columns: number, rowHeight: number, viewTop: number, viewHeight: number,
  overscan = OVERSCAN_ROWS): CardRange {
  if (count < WINDOW_FROM) return { first: 0, end: count, padTop: 0, padBottom: 0 };
  const rows = Math.ceil(count / columns);
  const h = rowHeight > 0 ? rowHeight : ROW_GUESS_PX;
  const view = viewHeight > 0 ? viewHeight : 1000;
  const firstRow = Math.min(rows - 1, Math.max(0, Math.floor(viewTop / h) - overscan));
  const endRow = Math.min(rows, Math.max(firstRow + 1, Math.ceil((viewTop + view) / h) + overscan));
  return {
    first: firstRow * columns,
    end: Math.min(count, endRow * columns),
    padTop: firstRow * h,
    padBottom: (rows - endRow) * h,
  };
}
