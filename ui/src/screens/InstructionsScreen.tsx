import { PageHeader } from "../components/PageHeader";
import { MascotIcon } from "../components/MascotIcon";
import "./instructions/instructions.css";

export const STEPS: { title: string; detail: string }[] = [
  { title: "Create Project", detail: "Go to Projects and click New Project." },
  { title: "Add Business Details", detail: "Choose whether this is a Client or a Prospect, then enter company name, keywords, and business address, and geocode." },
  { title: "Explore the Project Dashboard", detail: "Every project has a home: stats, a keyword-grouped scan history with rank trends, deltas, and schedules, all in one place." },
  { title: "Run Scans", detail: "Start a single keyword or Scan All. Local browser scans always work; or connect a DataForSEO key in Settings for Live, Priority, or budget Standard API scans." },
  { title: "Review Results & Competitors", detail: "Open any scan for the ranking heatmap and the businesses listed at each point. The Top Competitors panel shows who else dominates the grid; click a competitor to see the map from their side." },
  { title: "Connect Your AI Agent", detail: "Open AI & MCP and paste the setup prompt into your agent (Claude, Cursor, and others). It connects to Korvessa, loads its own skills, and builds your client and prospect reports." },
  { title: "Automate & Export", detail: "Schedule recurring scans and export the map image, or use your connected AI agent for CSV and report exports. Optionally keep only the newest N scans per keyword (Settings) to stay tidy." },
];

export default function InstructionsScreen() {
  return (
    <div className="screen">
      <PageHeader title="Instructions" subtitle="Simple workflow to get scan results" />
      <div className="screen-body">
        <section className="card card-bordered instructions-card">
          <header className="instructions-head">
            <p className="instructions-kicker">Get Started</p>
            <h2 className="display instructions-title">Welcome to Korvessa!</h2>
            <p className="muted">Follow these {STEPS.length} simple steps to analyze your Google Business Profile rankings across geographic locations.</p>
          </header>
          <ol className="instructions-steps">
            {STEPS.map((s, i) => (
              <li key={s.title} className="instructions-step">
                <span className="instructions-num">{i + 1}</span>
                <div>
                  <h3 className="instructions-step-title">{s.title}</h3>
                  <p className="muted">{s.detail}</p>
                </div>
              </li>
            ))}
          </ol>
          <footer className="instructions-foot">
            <span className="instructions-mark"><MascotIcon variant="footprint" /></span>
            <p className="muted">Tip: Keep the same scan setup each run so trend comparisons stay consistent; competitor trends get sharper with every scan.</p>
          </footer>
        </section>
      </div>
    </div>
  );
}
