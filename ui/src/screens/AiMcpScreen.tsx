import { useCallback, useEffect, useRef, useState } from "react";
import { invoke } from "../bridge";
import { PageHeader } from "../components/PageHeader";
import { Badge, Button } from "../components/ui";
import { askConfirmation } from "../dialogs/confirm";
import { toast } from "../lib/toast";
import {
  ENDPOINT_PLACEHOLDER, INFO_REFRESH_MS, MASKED_TOKEN, START_WAIT_ATTEMPTS, START_WAIT_MS, keepSelection, maskToken, skillFileName, statusBadge,
  type ClientConfig, type McpInfo, type Skill,
} from "./aimcp/mcpModel";
import "./aimcp/aimcp.css";
import { openExternal } from "../lib/openExternal";

const GUIDE_URL = "https://korvessa.com/docs/mcp";

async function copy(text: string | null | undefined, done: string) {
  if (!text) return;
  try {
    await navigator.clipboard.writeText(text);
    toast.success(done);
  } catch (e) {
    console.error("Clipboard write failed:", e);
    toast.error("Failed to copy");
  }
}

function download(text: string, name: string) {
  const url = URL.createObjectURL(new Blob([text], { type: "text/markdown" }));
  const a = document.createElement("a");
  a.href = url;
  a.download = name;
  document.body.appendChild(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 0);
}

export default function AiMcpScreen() {
  const [info, setInfo] = useState<McpInfo | null>(null);
  const [loading, setLoading] = useState(true);
  const [refreshing, setRefreshing] = useState(false);
  const [rotating, setRotating] = useState(false);
  const [shown, setShown] = useState(false);
  const [configs, setConfigs] = useState<ClientConfig[]>([]);
  const [selected, setSelected] = useState<string | null>(null);
  const [prompt, setPrompt] = useState<string | null>(null);
  const [skills, setSkills] = useState<Skill[]>([]);
  const alive = useRef(true);
  const attempts = useRef(0);
  const lastPort = useRef<number | null>(null);
  const selectedRef = useRef<string | null>(null);
  selectedRef.current = selected;

  const fetchInfo = useCallback(async () => {
    const i = await invoke("get_mcp_info");
    if (alive.current) setInfo(i);
    return i;
  }, []);
  const refreshConfigs = useCallback(async () => {
    const list = await invoke("get_mcp_client_configs");
    if (!alive.current) return;
    setConfigs(list);
    setSelected(keepSelection(list, selectedRef.current));
  }, []);
  const refreshPrompt = useCallback(async () => {
    const p = await invoke("get_setup_prompt");
    if (alive.current) setPrompt(p.prompt);
  }, []);

  useEffect(() => {
    alive.current = true;
    fetchInfo().catch(() => {}).finally(() => alive.current && setLoading(false));
    refreshConfigs().catch(() => {});
    refreshPrompt().catch(() => {});
    invoke("list_mcp_skills").then((l) => alive.current && setSkills(l)).catch(() => {});
    const timer = setInterval(() => void fetchInfo().catch(() => {}), INFO_REFRESH_MS);
    return () => {
      alive.current = false;
      clearInterval(timer);
    };
  }, [fetchInfo, refreshConfigs, refreshPrompt]);

  // No answer yet and not running wait alike, so the first answer does not restart the wait.
  const running = info?.running === true;
  useEffect(() => {
    let cancelled = false;
    const seePort = async (port: number) => {
      if (port === lastPort.current) return;
      await Promise.all([refreshConfigs(), refreshPrompt()]).catch(() => {});
      lastPort.current = port;
    };
    if (running && info) {
      void seePort(info.port);
      return;
    }
    void (async () => {
      while (!cancelled && attempts.current < START_WAIT_ATTEMPTS) {
        attempts.current += 1;
        await new Promise((r) => setTimeout(r, START_WAIT_MS));
        if (cancelled) return;
        try {
          const i = await fetchInfo();
          if (i.running) {
            await seePort(i.port);
            return;
          }
        } catch {
          // keep waiting
        }
      }
    })();
    return () => {
      cancelled = true;
    };
    // The loop follows the running flag only; port changes while running are seen by the next flag change.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [running]);

  async function refresh() {
    setRefreshing(true);
    try {
      await Promise.all([fetchInfo(), refreshConfigs(), refreshPrompt()]);
    } catch (e) {
      console.error("Manual MCP refresh failed:", e);
      toast.failure("Refresh failed", e);
    } finally {
      if (alive.current) setRefreshing(false);
    }
  }

  async function rotate() {
    const had = !!info?.token;
    if (had) {
      const ok = await askConfirmation({
        title: "Rotate the auth token?", message: "Any client still using the old token will stop working until you update it.",
        confirmLabel: "Rotate token", danger: true,
      });
      if (!ok) return;
    }
    setRotating(true);
    try {
      await invoke("rotate_mcp_token");
      await Promise.all([fetchInfo(), refreshConfigs(), refreshPrompt()]);
      // The new token is shown at once, so it can be checked and copied.
      if (alive.current) setShown(true);
      toast.success(had ? "Token rotated" : "Token generated");
    } catch (e) {
      console.error("Failed to rotate MCP token:", e);
      toast.failure("Failed to generate token", e);
    } finally {
      if (alive.current) setRotating(false);
    }
  }

  async function downloadSkill(s: Skill) {
    try {
      const text = s.kind === "operational" ? await invoke("get_mcp_skill_markdown") : await invoke("get_mcp_analyst_skill", { name: s.id });
      download(text, skillFileName(s));
      toast.success(`${s.title} downloaded`);
    } catch (e) {
      console.error(`Failed to download ${s.title}`, e);
      toast.failure(`Failed to download ${s.title}`, e);
    }
  }

  const badge = statusBadge(info);
  const token = info?.token ?? null;
  const config = configs.find((c) => c.id === selected) ?? null;
  const core = skills.find((s) => s.kind === "operational");
  const analysts = skills.filter((s) => s.kind === "analyst");
  const skillRow = (s: Skill) => (
    <div key={s.id} className="skill-row">
      <div className="skill-text">
        <div className="setting-label">{s.title}</div>
        <div className="muted truncate">{s.summary}</div>
      </div>
      <Button size="sm" variant="secondary" title={`Download ${s.title}`} onClick={() => void downloadSkill(s)}>Download</Button>
    </div>
  );

  return (
    <div className="screen">
      <PageHeader title="AI & MCP" subtitle="Agent integration, MCP server, and analyst skills" />
      <div className="screen-body">
        <section className="card card-bordered mcp-card">
          <div className="mcp-head">
            <div>
              <h2 className="display mcp-title">MCP Server</h2>
              {info && !info.running && info.last_error && <p className="text-bad">{info.last_error}</p>}
            </div>
            <div className="mcp-head-right">
              {badge && (
                <Badge variant={badge.tone === "red" ? "danger" : "warning"} title={badge.title} data-testid="mcp-status">
                  {badge.pulse && <span className="usage-dot usage-dot-yellow animate-pulse" aria-hidden="true" />} {badge.text}
                </Badge>
              )}
              <Button size="sm" variant="secondary" disabled={refreshing} onClick={() => void refresh()}
                title="Re-check the server status and refresh the setup prompt and client configs">
                {refreshing ? "Refreshing..." : "Refresh"}
              </Button>
            </div>
          </div>
          <p className="muted">Expose Korvessa to AI agents over a loopback MCP endpoint.</p>
          {info && !info.running && <p className="text-bad">The MCP server is not running. Restart the app to start it again, then reopen this page.</p>}

          <div className="mcp-block">
            <div className="setting-label">Endpoint</div>
            <div className="mcp-row">
              <code className="code-box" data-testid="mcp-endpoint">{info?.endpoint ?? ENDPOINT_PLACEHOLDER}</code>
              <Button size="sm" variant="secondary" disabled={!info} onClick={() => void copy(info?.endpoint, "Endpoint copied")}>Copy</Button>
            </div>
          </div>

          <div className="mcp-block">
            <div className="setting-label">Auth token</div>
            {!token ? (
              <Button disabled={loading || rotating} onClick={() => void rotate()}>{rotating ? "Generating..." : "Generate token"}</Button>
            ) : (
              <>
                <div className="mcp-row">
                  <input className="field-input mono" readOnly aria-label="Auth token" value={shown ? token : MASKED_TOKEN} />
                  <Button size="sm" variant="secondary" onClick={() => setShown((s) => !s)}>{shown ? "Hide" : "Show"}</Button>
                  <Button size="sm" variant="secondary" onClick={() => void copy(token, "Token copied")}>Copy</Button>
                  <Button size="sm" variant="danger" disabled={rotating} onClick={() => void rotate()}>{rotating ? "Rotating..." : "Rotate"}</Button>
                </div>
                <p className="muted setting-help">Keep this token secret. Rotating it immediately invalidates any client still using the old one.</p>
              </>
            )}
          </div>

          {prompt !== null && (
            <div className="mcp-block">
              <div className="setting-label">Connect your AI agent</div>
              <p className="muted">Paste this into your AI agent (Claude, Cursor, Hermes, etc.). It will connect Korvessa and load its skills itself.</p>
              <pre className="prompt-box">{maskToken(prompt, token, shown)}</pre>
              <div className="mcp-row">
                <Button disabled={!token} onClick={() => void copy(prompt, "Prompt copied")}>Copy prompt</Button>
                <span className="text-warning setting-help">
                  {token ? "This prompt contains your auth token. If you share the conversation, rotate the token here first."
                    : "Generate a token first; this prompt needs a real one to connect."}
                </span>
              </div>
              <button type="button" className="link-button" onClick={() => openExternal(GUIDE_URL)}>
                Read the MCP integration guide
              </button>
            </div>
          )}

          {configs.length > 0 && (
            <details className="mcp-block">
              <summary className="setting-label">Manual config (advanced)</summary>
              <div className="mcp-row">
                {configs.map((c) => (
                  <Button key={c.id} size="sm" variant={c.id === selected ? "primary" : "secondary"} aria-pressed={c.id === selected}
                    onClick={() => setSelected(c.id)}>{c.name}</Button>
                ))}
              </div>
              {config && (
                <>
                  {config.config_path ? (
                    <>
                      <div className="setting-label">Config file location</div>
                      <div className="mcp-row">
                        <code className="code-box">{config.config_path}</code>
                        <Button size="sm" variant="secondary" onClick={() => void copy(config.config_path, "Path copied")}>Copy</Button>
                      </div>
                    </>
                  ) : config.merge_note && <p className="text-warning setting-help">{config.merge_note}</p>}
                  <div className="setting-label">Config to paste</div>
                  <pre className="code-box code-pre">{maskToken(config.snippet, token, shown)}</pre>
                  <Button size="sm" variant="secondary" onClick={() => void copy(config.snippet, "Config copied")}>Copy config</Button>
                  {config.config_path && config.merge_note && <p className="text-warning setting-help">{config.merge_note}</p>}
                </>
              )}
            </details>
          )}

          {skills.length > 0 && (
            <details className="mcp-block">
              <summary className="setting-label">Skills (offline copies)</summary>
              <p className="muted setting-help">Your agent loads these automatically via the setup prompt. These downloads are for offline or manual use.</p>
              {core && (<><div className="setting-label">Core skill</div>{skillRow(core)}</>)}
              {analysts.length > 0 && (<><div className="setting-label">Analyst skills</div>{analysts.map(skillRow)}</>)}
            </details>
          )}
        </section>
      </div>
    </div>
  );
}
