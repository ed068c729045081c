// Loaders for the screens: the latest request wins, older answers are dropped.
import { useCallback, useEffect, useRef, useState } from "react";
import { invoke, type Project, type Scan, type ScanResult } from "../bridge";

function failureText(e: unknown, fixed: string): string {
  return e instanceof Error ? e.message : fixed;
}

export function useProject(id: string | undefined) {
  const [project, setProject] = useState<Project | null>(null);
  const [loading, setLoading] = useState(Boolean(id));
  const [error, setError] = useState<string | null>(null);
  const seq = useRef(0);
  const reload = useCallback(async () => {
    const n = ++seq.current;
    if (!id) {
      setProject(null);
      setLoading(false);
      return;
    }
    setLoading(true);
    try {
      const p = await invoke("get_project", { id });
      if (n !== seq.current) return;
      setProject(p ?? null);
      setError(null);
    } catch (e) {
      if (n !== seq.current) return;
      setError(failureText(e, "Failed to fetch project"));
    } finally {
      if (n === seq.current) setLoading(false);
    }
  }, [id]);
  useEffect(() => {
    void reload();
  }, [reload]);
  return { project, loading, error, reload };
}

export function useProjectScans(projectId: string | undefined) {
  const [scans, setScans] = useState<Scan[]>([]);
  const [loading, setLoading] = useState(Boolean(projectId));
  const [error, setError] = useState<string | null>(null);
  const seq = useRef(0);
  const reload = useCallback(async (): Promise<Scan[]> => {
    const n = ++seq.current;
    if (!projectId) {
      setScans([]);
      setLoading(false);
      return [];
    }
    setLoading(true);
    try {
      const list = await invoke("get_project_scans", { projectId });
      if (n !== seq.current) return [];
      setScans(list);
      setError(null);
      return list;
    } catch (e) {
      if (n === seq.current) setError(failureText(e, "Failed to fetch scans"));
      return [];
    } finally {
      if (n === seq.current) setLoading(false);
    }
  }, [projectId]);
  useEffect(() => {
    void reload();
  }, [reload]);
  return { scans, loading, error, reload };
}

export function useScanResults(scanId: string | undefined) {
  const [state, setState] = useState<{ results: ScanResult[]; scanId: string | null }>({ results: [], scanId: null });
  const [loading, setLoading] = useState(Boolean(scanId));
  const [error, setError] = useState<string | null>(null);
  const seq = useRef(0);
  useEffect(() => {
    const n = ++seq.current;
    if (!scanId) {
      setState({ results: [], scanId: null });
      setLoading(false);
      return;
    }
    setLoading(true);
    invoke("get_scan_results", { scanId })
      .then((results) => {
        if (n !== seq.current) return;
        setState({ results, scanId });
        setError(null);
      })
      .catch((e) => {
        if (n === seq.current) setError(failureText(e, "Failed to fetch results"));
      })
      .finally(() => {
        if (n === seq.current) setLoading(false);
      });
  }, [scanId]);
  return { ...state, loading, error };
}
