import { useCallback, useEffect, useRef, useState } from "react";
import { invoke, type AppSettings, type SpendSummary } from "../../bridge";
import { Badge, Button, Switch } from "../../components/ui";
import { askConfirmation } from "../../dialogs/confirm";
import { DASH } from "../../lib/formats";
import { toast } from "../../lib/toast";
import { SettingRow, SettingsCard } from "./SettingRow";
import { capValid, capValue, costLine, moneyText } from "./settingsModel";
import { openExternal } from "../../lib/openExternal";

type Config = { login: string | null; has_password: boolean; credentials_notice?: string | null };
type TestResult = { ok: boolean; message: string; balance: number | null };

const SIGN_UP_URL = "https://app.dataforseo.com/register";

const MODES = [
  { key: "standard", label: "Standard", price: "$0.0006 / point", hint: "cheapest · ~1 to 45 min" },
  { key: "priority", label: "Priority", price: "$0.0012 / point", hint: "2× standard · results in ~1 min" },
  { key: "live", label: "Live", price: "$0.0020 / point", hint: "fastest · all points at once (~10 s per scan)" },
];

const failText = (e: unknown, fallback: string) => (typeof e === "string" && e ? e : fallback);

export function DataForSeoSection({ work, update, capText, setCapText }: {
  work: AppSettings; update: (patch: Partial<AppSettings>) => void; capText: string; setCapText: (t: string) => void;
}) {
  const [config, setConfig] = useState<Config | null>(null);
  const [login, setLogin] = useState("");
  const [password, setPassword] = useState("");
  const [state, setState] = useState<"idle" | "saving" | "testing">("idle");
  const [result, setResult] = useState<TestResult | null>(null);
  const [spend, setSpend] = useState<SpendSummary | null>(null);
  const [balance, setBalance] = useState<number | null>(null);
  const [refreshing, setRefreshing] = useState(false);
  const alive = useRef(true);

  const loadConfig = useCallback(async (): Promise<Config | null> => {
    try {
      const c = await invoke("get_dataforseo_config");
      if (alive.current) {
        setConfig(c);
        setLogin(c.login ?? "");
      }
      return c;
    } catch (e) {
      console.error("Failed to load DataForSEO config:", e);
      return null;
    }
  }, []);

  const refreshSpend = useCallback(async (withBalance: boolean, hasPassword: boolean) => {
    setRefreshing(true);
    try {
      const s = await invoke("get_spend_summary");
      if (alive.current) setSpend(s);
    } catch (e) {
      console.error("Failed to load API spend:", e);
    }
    if (withBalance) {
      let b: number | null = null;
      if (hasPassword) {
        try {
          const t = await invoke("test_dataforseo");
          b = t.ok ? t.balance : null;
        } catch {
          b = null;
        }
      }
      if (alive.current) setBalance(b);
    }
    if (alive.current) setRefreshing(false);
  }, []);

  useEffect(() => {
    alive.current = true;
    void loadConfig().then((c) => refreshSpend(true, c?.has_password ?? false));
    // Coming back to the window (after topping up the account, say) shows the fresh balance.
    const onFocus = () => void loadConfig().then((c) => refreshSpend(true, c?.has_password ?? false));
    window.addEventListener("focus", onFocus);
    return () => {
      alive.current = false;
      window.removeEventListener("focus", onFocus);
    };
  }, [loadConfig, refreshSpend]);

  const hasPassword = config?.has_password ?? false;

  async function saveAndTest() {
    const l = login.trim();
    const p = password.trim();
    const changed = password !== "" || l !== (config?.login ?? "");
    if (changed && l === "" && p === "" && hasPassword) {
      const ok = await askConfirmation({
        title: "Remove the stored DataForSEO credentials?",
        message: "The login is empty, so saving deletes the stored login and password. DataForSEO scans will fail until new credentials are saved.",
        confirmLabel: "Remove credentials", danger: true,
      });
      if (!ok) return;
    }
    setState(changed ? "saving" : "testing");
    try {
      if (changed) {
        try {
          await invoke("set_dataforseo_credentials", { login: l, password: p });
        } catch (e) {
          setResult({ ok: false, message: failText(e, "Failed to save credentials"), balance: null });
          return;
        }
        toast.success("Credentials saved");
        setPassword("");
        setResult(null);
        const c = await loadConfig();
        void refreshSpend(false, c?.has_password ?? false);
      }
      try {
        const t = await invoke("test_dataforseo");
        setResult(t);
        setBalance(t.ok ? t.balance : null);
      } catch (e) {
        setResult({ ok: false, message: failText(e, "Connection test failed"), balance: null });
        setBalance(null);
      }
    } finally {
      setState("idle");
    }
  }

  const capOk = capValid(capText);
  return (
    <SettingsCard title="DataForSEO" description={(
      <>
        <p>Use the DataForSEO API for all scans instead of local browser scanning. A DataForSEO account (api.dataforseo.com) is required. Pay-as-you-go, ~$0.0006 to $0.002 per grid point.</p>
        <button type="button" className="link-button" onClick={() => openExternal(SIGN_UP_URL)}>
          Need an account? Sign up at DataForSEO →
        </button>
      </>
    )}>
      <SettingRow label="Enable DataForSEO" help="Saved with the Save Settings button below">
        <Switch label="Enable DataForSEO API scans" checked={work.dataforseo_enabled} onChange={(v) => update({ dataforseo_enabled: v })} />
      </SettingRow>
      {work.dataforseo_enabled && !hasPassword && (
        <p className="text-warning">Credentials required: scans will fail until API credentials are saved.</p>
      )}
      <SettingRow label="API Mode" stacked>
        <div className="choice-cards" role="group" aria-label="API Mode">
          {MODES.map((m) => (
            <button key={m.key} type="button" className={`choice-card${work.dataforseo_mode === m.key ? " choice-card-on" : ""}`}
              aria-pressed={work.dataforseo_mode === m.key} onClick={() => update({ dataforseo_mode: m.key })}>
              <span className="choice-title">{m.label}</span>
              <span className="mono choice-hint">{m.price}</span>
              <span className="muted choice-hint">{m.hint}</span>
            </button>
          ))}
        </div>
        <p className="muted mono setting-help">{costLine(work.default_grid_size, work.default_grid_shape, work.dataforseo_mode)}</p>
      </SettingRow>
      <SettingRow label={<label htmlFor="set-cap">AI agent monthly spend cap ($)</label>}
        help="AI agents can't start DataForSEO scans once this month's spend reaches the cap. Empty means no cap. Agents can't change this."
        error={capOk ? null : "Enter 0 or more; leave empty for no cap"}>
        <input id="set-cap" type="number" className="field-input" min={0} step="any" placeholder="No cap" value={capText}
          onChange={(e) => {
            setCapText(e.target.value);
            if (capValid(e.target.value)) update({ dataforseo_monthly_cap_usd: capValue(e.target.value) });
          }} />
      </SettingRow>
      <div className="credentials">
        <h3 className="setting-label">API Credentials {hasPassword && <Badge size="sm" variant="success">✓ Saved</Badge>}</h3>
        {config?.credentials_notice && <p className="text-warning setting-help" data-testid="credentials-notice">{config.credentials_notice}</p>}
        <div className="field">
          <label className="field-label" htmlFor="dfs-login">Login</label>
          <input id="dfs-login" className="field-input" placeholder="DataForSEO login" autoComplete="off" value={login}
            onChange={(e) => setLogin(e.target.value)} />
        </div>
        <div className="field">
          <label className="field-label" htmlFor="dfs-password">API Password <span className="muted">(stored locally, never displayed again)</span></label>
          <input id="dfs-password" type="password" className="field-input" autoComplete="new-password"
            placeholder={hasPassword ? "••••••••" : "DataForSEO password"} value={password} onChange={(e) => setPassword(e.target.value)} />
        </div>
        <div className="settings-buttons">
          <Button size="sm" disabled={state !== "idle" || (!hasPassword && password.trim() === "")} onClick={() => void saveAndTest()}>
            {state === "saving" ? "Saving & Testing..." : state === "testing" ? "Testing..." : "Save & Test"}
          </Button>
          <span className="muted setting-help">Applies immediately</span>
        </div>
        {result && (
          <p className={result.ok ? "text-accent" : "text-bad"} role="status">{result.ok ? "✓" : "✗"} {result.message}</p>
        )}
      </div>
      <SettingRow label="Total spend"><span className="mono">{moneyText(spend?.total_usd)}</span></SettingRow>
      <SettingRow label="This month"><span className="mono">{moneyText(spend?.month_usd)}</span></SettingRow>
      <SettingRow label="Last scan"><span className="mono">{moneyText(spend?.last_scan_usd)}</span></SettingRow>
      <SettingRow label="DataForSEO scans"><span className="mono">{spend ? spend.scan_count : DASH}</span></SettingRow>
      <SettingRow label="Account balance"><span className="mono">{moneyText(balance)}</span></SettingRow>
      <SettingRow label="API Spend" help="Costs are recorded from DataForSEO's per-task billing reports.">
        <Button size="sm" variant="secondary" disabled={refreshing} onClick={() => void refreshSpend(true, hasPassword)}>
          {refreshing ? "Refreshing..." : "Refresh"}
        </Button>
      </SettingRow>
    </SettingsCard>
  );
}
