import { memo } from "react";
import { Link, useNavigate } from "react-router";
import type { Project, ProjectSummary } from "../bridge";
import { CopyIcon, TrashIcon } from "../components/icons";
import { MascotIcon } from "../components/MascotIcon";
import { Badge } from "../components/ui";
import { formatDate, formatDistance, gridLabel } from "../lib/formats";
import { rankColor } from "../heatmap/rankBands";
import { GridThumbnail } from "./GridThumbnail";
import { staggerDelayMs } from "./cardWindow";
import { rankChange } from "./projectList";
import { decodeName } from "../lib/names";

export function RankChangeIndicator({ change }: { change: number | null | undefined }) {
  const c = rankChange(change);
  if (!c) return null;
  return <span className="rank-change" style={{ color: c.color }} title={c.title}>{c.arrow} {c.size}</span>;
}

interface ProjectCardProps {
  project: Project; summary: ProjectSummary | undefined; index: number; animate?: boolean; scanning: boolean; queued: boolean;
  onDuplicate: (project: Project) => void; onDelete: (project: Project) => void;
}

// A card renders again only when one of its props changes: the list passes
// handlers that keep their identity and take the project as an argument, so
// a scroll, a new window of rows or another project's summary leaves it as it is.
export const ProjectCard = memo(function ProjectCard({ project, summary, index, animate = true, scanning, queued, onDuplicate, onDelete }: ProjectCardProps) {
  const navigate = useNavigate();
  const to = `/project/${project.id}`;
  const ranks = project.last_scan_ranks ?? [];
  const keywords = project.keywords ?? [];
  const shape = project.grid_shape ?? "square";
  return (
    <div className={`card card-elevated project-card${scanning ? " project-card-scanning" : ""}`} style={animate ? { animationDelay: `${staggerDelayMs(index)}ms` } : { animation: "none" }}
      onClick={() => navigate(to)}>
      <div className="project-card-head">
        <div className="project-card-title">
          <Link to={to} className="project-card-name" title={project.name} onClick={(e) => e.stopPropagation()}>{project.name}</Link>
          <div className="project-card-business" title={decodeName(project.business_name)}>{decodeName(project.business_name)}</div>
          {project.kind === "prospect" && <Badge size="sm" variant="info">Prospect</Badge>}
          {scanning ? <Badge size="sm" variant="warning"><span className="pulse-dot" /> Scanning</Badge> : queued && <Badge size="sm">Queued</Badge>}
        </div>
        <div className="project-card-actions">
          <button type="button" className="icon-btn" title="Duplicate project" aria-label={`Duplicate project ${project.name}`}
            onClick={(e) => { e.stopPropagation(); onDuplicate(project); }}><CopyIcon /></button>
          <button type="button" className="icon-btn" title="Delete project" aria-label={`Delete project ${project.name}`}
            onClick={(e) => { e.stopPropagation(); onDelete(project); }}><TrashIcon /></button>
        </div>
      </div>
      <div className="project-card-grid">
        <span className="chip"><MascotIcon variant="footprint" size={14} /> {gridLabel(project.grid_size, shape)}</span> • {formatDistance(project.grid_spacing_meters)}
      </div>
      <div className="project-card-keywords">
        {keywords.slice(0, 2).map((k) => <Badge key={k} size="sm">{k}</Badge>)}
        {keywords.length > 2 && <span>+{keywords.length - 2}</span>}
      </div>
      <div className="project-card-thumb">
        {ranks.length > 0 ? <GridThumbnail ranks={ranks} size={project.grid_size} shape={shape} /> : <MascotIcon variant="resting" size={40} />}
      </div>
      <div className="project-card-foot">
        <span>
          {summary?.avg_rank != null ? (
            <>Avg rank <strong style={{ color: rankColor(summary.avg_rank) }}>{summary.avg_rank.toFixed(1)}</strong> <RankChangeIndicator change={summary.avg_change} /></>
          ) : "Not scanned yet"}
        </span>
        <span>
          {summary?.last_scan_at ? `Scanned ${formatDate(summary.last_scan_at)}` : `Updated ${formatDate(project.updated_at)}`}
          {summary?.next_run_at ? ` · next ${formatDate(summary.next_run_at, { year: false })}` : ""}
        </span>
      </div>
    </div>
  );
});
