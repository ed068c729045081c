// Line icons drawn inline: symbol characters are missing from many systems' fonts.
import type { SVGProps } from "react";

type IconProps = Omit<SVGProps<SVGSVGElement>, "children"> & { size?: number };

function icon(paths: string[]) {
  return function Icon({ size = 16, ...rest }: IconProps) {
    return (
      <svg viewBox="0 0 24 24" width={size} height={size} fill="none" stroke="currentColor" strokeWidth={2}
        strokeLinecap="round" strokeLinejoin="round" aria-hidden="true" focusable="false" className="icon" {...rest}>
        {paths.map((d) => <path key={d} d={d} />)}
      </svg>
    );
  };
}

export const CopyIcon = icon(["M9 9h11v11H9z", "M5 15H4V4h11v1"]);
export const TrashIcon = icon(["M4 7h16", "M10 11v6", "M14 11v6", "M6 7l1 13h10l1-13", "M9 7V4h6v3"]);
export const EditIcon = icon(["M4 20h4L19 9l-4-4L4 16z", "M13.5 6.5l4 4"]);
export const PauseIcon = icon(["M9 5v14", "M15 5v14"]);
export const PlayIcon = icon(["M7 4l13 8-13 8z"]);
export const CloseIcon = icon(["M6 6l12 12", "M18 6L6 18"]);
