// A large account for the project-list tests and figures: `count` projects
// written straight into the database of a data folder that a first start of
// the program created, two in three with a completed scan (so every saved
// sort has figures to order by, and ties and projects without figures).
import { execFileSync } from "node:child_process";
import { mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { startProgram } from "./harness.mjs";

const NAMES = ["alder", "Birch", "cedar", "Élan", "delta", "Oak"];

// Project i as the seed writes it, for tests to build their expectations
// from. Ids in another order than the names and the update times.
export function seedRow(i) {
  const scanned = i % 3 !== 0;
  return {
    id: `p${i}`,
    name: `${NAMES[i % NAMES.length]} Location ${i}`,
    kind: i % 5 === 4 ? "prospect" : "client",
    updated_at: `2025-01-01T${String(Math.floor(i / 3600) % 24).padStart(2, "0")}:${String(Math.floor(i / 60) % 60).padStart(2, "0")}:${String(i % 60).padStart(2, "0")}+00:00`,
    // The scan's rank at its one stored point is its average rank.
    rank: scanned ? 1 + ((i * 7) % 20) : null,
    completed_at: scanned ? `2025-02-${String(1 + (i % 28)).padStart(2, "0")}T${String(i % 24).padStart(2, "0")}:00:00+00:00` : null,
  };
}

const script = `
import json, sqlite3, sys
db = sqlite3.connect(sys.argv[1])
rows = json.loads(sys.stdin.read())
projects, scans, results = [], [], []
for r in rows:
    i = int(r["id"][1:])
    ranks = "[" + ",".join(str(1 + (i * 7 + k) % 20) if (i + k) % 4 else "null" for k in range(49)) + "]"
    projects.append((r["id"], r["name"], f"Business {i}", f"Street {i}", 52.5, 13.4,
                     '["plumber","emergency plumber","boiler repair"]', 7, 500.0, "square", ranks,
                     "2025-01-01T00:00:00+00:00", r["updated_at"], r["kind"]))
    if r["rank"] is not None:
        scans.append((f"s{i}", r["id"], "plumber", "completed", 1, 1, r["completed_at"], r["completed_at"]))
        results.append((f"r{i}", f"s{i}", 52.5, 13.4, r["rank"], 1, "[]", r["completed_at"], 1))
db.executemany("INSERT INTO projects (id, name, business_name, address, latitude, longitude, keywords, grid_size, "
               "grid_spacing_meters, grid_shape, last_scan_ranks, created_at, updated_at, kind) "
               "VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?)", projects)
db.executemany("INSERT INTO scans (id, project_id, keyword, status, total_points, completed_points, started_at, "
               "completed_at) VALUES (?,?,?,?,?,?,?,?)", scans)
db.executemany("INSERT INTO scan_results (id, scan_id, latitude, longitude, rank, found, top_results, scanned_at, "
               "is_center) VALUES (?,?,?,?,?,?,?,?,?)", results)
db.commit()
`;

// A data folder holding `count` seeded projects (XDG_DATA_HOME for startProgram).
export async function seededDataFolder(count) {
  const data = mkdtempSync(join(tmpdir(), "korvessa-list-data-"));
  const first = await startProgram({ XDG_DATA_HOME: data });
  await first.stop();
  const rows = Array.from({ length: count }, (_, i) => seedRow(i));
  execFileSync("python3", ["-c", script, join(data, "com.korvessa.desktop", "korvessa.db")], { input: JSON.stringify(rows) });
  return { data, rows };
}
