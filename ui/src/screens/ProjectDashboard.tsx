import { PageHeader } from "../components/PageHeader";

export default function ProjectDashboard() {
  return (
    <div className="screen">
      <PageHeader title="Project" backTo="/" backLabel="Projects" />
      <div className="screen-body" />
    </div>
  );
}
