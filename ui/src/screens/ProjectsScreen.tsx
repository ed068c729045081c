import { PageHeader } from "../components/PageHeader";

export default function ProjectsScreen() {
  return (
    <div className="screen">
      <PageHeader title="Projects" />
      <div className="screen-body" />
    </div>
  );
}
