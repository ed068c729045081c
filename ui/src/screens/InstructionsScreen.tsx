import { PageHeader } from "../components/PageHeader";

export default function InstructionsScreen() {
  return (
    <div className="screen">
      <PageHeader title="Instructions" />
      <div className="screen-body" />
    </div>
  );
}
