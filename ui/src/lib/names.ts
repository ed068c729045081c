// Business names as Maps data carries them may hold a few HTML entities
// ("JOE'S PIZZA &amp; GRILL"). Every place that shows such a name decodes it
// with this one rule, once, and shows the result as text, never as markup.
const ENTITIES: Record<string, string> = { "&amp;": "&", "&lt;": "<", "&gt;": ">", "&#39;": "'", "&#x27;": "'", "&quot;": '"', "&apos;": "'" };

export const decodeName = (s: string): string => s.replace(/&(amp|lt|gt|#39|#x27|quot|apos);/g, (m) => ENTITIES[m] ?? m);
