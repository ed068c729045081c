import { PageHeader } from "../components/PageHeader";

export default function AiMcpScreen() {
  return (
    <div className="screen">
      <PageHeader title="AI & MCP" />
      <div className="screen-body" />
    </div>
  );
}
