const PATHS: Record<string, string> = {
  footprint: "M8 3c1.7 0 3 1.8 3 4s-1.3 4-3 4-3-1.8-3-4 1.3-4 3-4zM16 9c1.7 0 3 1.8 3 4s-1.3 4-3 4-3-1.8-3-4 1.3-4 3-4zM7 14v7M17 19v2",
  climbing: "M4 20l5-6 4 3 7-10M15 7h5v5",
  resting: "M3 17h18M6 17c0-3 2.7-5 6-5s6 2 6 5M9 8h3l-3 3h3",
  happy: "M12 21a9 9 0 1 0 0-18 9 9 0 0 0 0 18zM8 14s1.5 2 4 2 4-2 4-2M9 9h.01M15 9h.01",
  thinking: "M12 17a6 6 0 1 0 0-12 6 6 0 0 0 0 12zM10 10h.01M14 10h.01M18 19h.01M20 21h.01",
};

export function MascotIcon({ variant = "footprint", size = 20 }: { variant?: "footprint" | "climbing" | "resting" | "happy" | "thinking"; size?: number }) {
  return (
    <svg width={size} height={size} viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth={2} strokeLinecap="round" strokeLinejoin="round" aria-hidden="true">
      <path d={PATHS[variant]} />
    </svg>
  );
}
