import { PageHeader } from "../components/PageHeader";

export default function SchedulesScreen() {
  return (
    <div className="screen">
      <PageHeader title="Schedules" />
      <div className="screen-body" />
    </div>
  );
}
