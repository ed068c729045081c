import { PageHeader } from "../components/PageHeader";

export default function LogsScreen() {
  return (
    <div className="screen">
      <PageHeader title="System Log" />
      <div className="screen-body" />
    </div>
  );
}
