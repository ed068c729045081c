import { PageHeader } from "../components/PageHeader";

export default function SettingsScreen() {
  return (
    <div className="screen">
      <PageHeader title="Settings" />
      <div className="screen-body" />
    </div>
  );
}
