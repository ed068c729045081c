import { PageHeader } from "../components/PageHeader";

export default function ScanView() {
  return (
    <div className="screen">
      <PageHeader title="Scan" backTo="/" backLabel="Projects" />
      <div className="screen-body" />
    </div>
  );
}
