import { useEffect, useState } from "react";
import { Link } from "react-router";
import { invoke, type Project } from "../bridge";
import welcome from "../assets/welcome.svg";
import { Button } from "../components/ui";
import { readFlags, setFlag } from "../lib/store";
import { toast } from "../lib/toast";
import { DOCS_URL } from "../shell/links";
import { openExternal } from "../lib/openExternal";

export const AGENT_SUFFIX = "This user is brand new to Korvessa: create their first project and run a single grid scan, then explain what the heatmap shows.";

export function onboardingSteps(projects: readonly Project[], heatmapViewed: boolean) {
  return [
    { title: "Create your first project", description: "Add a business and the keywords you want to track", done: projects.length > 0 },
    { title: "Run your first scan", description: "Local scans take a few minutes. API scans take seconds once connected",
      done: projects.some((p) => (p.last_scan_ranks ?? []).some((r) => r !== null)) },
    { title: "Open your heatmap", description: "See where the business ranks across the whole grid", done: heatmapViewed },
  ];
}

const openDocs = () => openExternal(DOCS_URL);

export function OnboardingChecklist({ projects }: { projects: readonly Project[] }) {
  const [flags, setFlags] = useState<{ dismissed: boolean; viewed: boolean; celebrated: boolean } | null>(null);
  const [prompt, setPrompt] = useState<string | null>(null);
  const [token, setToken] = useState<string | null | undefined>(undefined);
  useEffect(() => {
    let live = true;
    readFlags(["onboarding_dismissed", "onboarding_heatmap_viewed", "onboarding_celebrated"]).then(
      (f) => { if (live) setFlags({ dismissed: f.onboarding_dismissed, viewed: f.onboarding_heatmap_viewed, celebrated: f.onboarding_celebrated }); },
      () => { if (live) setFlags({ dismissed: false, viewed: false, celebrated: false }); });
    return () => { live = false; };
  }, []);
  const steps = onboardingSteps(projects, flags?.viewed ?? false);
  const allDone = steps.every((s) => s.done);
  const showList = flags !== null && !flags.dismissed && !allDone;
  useEffect(() => {
    if (!showList) return;
    let live = true;
    invoke("get_setup_prompt").then((r) => { if (live) setPrompt(r.prompt); }, () => {});
    invoke("get_mcp_info").then((r) => { if (live) setToken(r.token ?? null); }, () => {});
    return () => { live = false; };
  }, [showList]);

  if (!flags || flags.dismissed) return null;
  if (allDone) {
    if (flags.celebrated) return null;
    return (
      <div className="card card-elevated onboarding">
        <img src={welcome} alt="" width={96} />
        <h3>You're all set</h3>
        <p>You created your first project, ran your first scan, and opened your heatmap. Korvessa is yours from here.</p>
        <button type="button" className="link-btn" onClick={openDocs}>Explore the docs</button>
        <Button onClick={() => {
          setFlags({ ...flags, celebrated: true });
          setFlag("onboarding_celebrated").catch((e: unknown) => console.error("Failed to persist onboarding celebration:", e));
        }}>Done</Button>
      </div>
    );
  }
  return (
    <div className="card card-elevated onboarding">
      <div className="onboarding-head">
        <h3>Getting started</h3>
        <button type="button" className="icon-btn" aria-label="Dismiss getting started" onClick={() => {
          setFlags({ ...flags, dismissed: true });
          setFlag("onboarding_dismissed").catch((e: unknown) => console.error("Failed to persist onboarding dismissal:", e));
        }}>×</button>
      </div>
      <ol className="onboarding-steps">
        {steps.map((s) => (
          <li key={s.title} className={s.done ? "done" : ""}>
            <span className="step-ring" aria-label={s.done ? "Done" : "Not done"}>{s.done ? "✓" : ""}</span>
            <div><strong>{s.title}</strong><div className="field-hint">{s.description}</div></div>
          </li>
        ))}
      </ol>
      <div className="onboarding-foot">
        Rather hand this to your AI agent?{" "}
        <Button size="sm" variant="secondary" disabled={!prompt || !token} onClick={() => {
          navigator.clipboard.writeText(`${prompt}\n\n${AGENT_SUFFIX}`).then(
            () => toast.success("Agent setup prompt copied"),
            (e: unknown) => { console.error("Clipboard write failed:", e); toast.error("Failed to copy"); });
        }}>Copy agent setup prompt</Button>
        {token === null && <Link to="/aimcp"> Generate a token first</Link>}
      </div>
      <button type="button" className="link-btn" onClick={openDocs}>Read the docs</button>
    </div>
  );
}
