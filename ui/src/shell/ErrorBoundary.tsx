import { Component, type ErrorInfo, type ReactNode } from "react";

interface Props { resetKeys: readonly unknown[]; children: ReactNode }
interface State { error: Error | null; showDetails: boolean }

export function keysDiffer(a: readonly unknown[] | undefined, b: readonly unknown[] | undefined): boolean {
  if (!a || !b) return true;
  if (a.length !== b.length) return true;
  return a.some((v, i) => !Object.is(v, b[i]));
}

export class ErrorBoundary extends Component<Props, State> {
  state: State = { error: null, showDetails: false };

  static getDerivedStateFromError(error: unknown): Partial<State> {
    return { error: error instanceof Error ? error : new Error(String(error)) };
  }

  componentDidCatch(error: unknown, info: ErrorInfo) {
    console.error("[ErrorBoundary]", error, info.componentStack);
  }

  componentDidUpdate(prev: Props) {
    if (this.state.error && keysDiffer(prev.resetKeys, this.props.resetKeys)) {
      this.setState({ error: null, showDetails: false });
    }
  }

  render() {
    const { error, showDetails } = this.state;
    if (!error) return this.props.children;
    const details = error.stack ? `${error.message}\n\n${error.stack}` : error.message;
    return (
      <div className="error-boundary">
        <div className="card card-elevated error-card" role="alert">
          <div className="accent-bar" />
          <h2 className="display">Something went wrong</h2>
          <p className="muted">This page hit an unexpected error. Your data is safe — reload to continue.</p>
          <div className="error-actions">
            <button type="button" className="btn btn-primary btn-sm" onClick={() => window.location.reload()}>Reload</button>
            <a className="btn btn-secondary btn-sm" href="/">Go to Projects</a>
            <button type="button" className="btn btn-ghost btn-sm" onClick={() => this.setState({ showDetails: !showDetails })}>
              {showDetails ? "Hide error details" : "Show error details"}
            </button>
          </div>
          {showDetails && <pre className="error-details mono">{details}</pre>}
        </div>
      </div>
    );
  }
}
