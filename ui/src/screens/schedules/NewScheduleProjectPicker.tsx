import { useState } from "react";
import type { Project } from "../../bridge";
import { Modal } from "../../components/Modal";
import { Button } from "../../components/ui";
import { useModalDismiss } from "../../lib/keyboard";

export function NewScheduleProjectPicker({ projects, onCancel, onContinue }: {
  projects: readonly Project[]; onCancel: () => void; onContinue: (projectId: string) => void;
}) {
  const [chosen, setChosen] = useState(projects[0]?.id ?? "");
  const dismiss = useModalDismiss(onCancel);
  const known = projects.some((p) => p.id === chosen);
  return (
    <Modal backdrop={dismiss} aria-labelledby="pick-project-title">
      <h2 id="pick-project-title" className="display modal-title">New schedule</h2>
      <div className="field">
        <label className="field-label" htmlFor="pick-project">Project</label>
        <select id="pick-project" className="field-input" data-autofocus value={chosen} onChange={(e) => setChosen(e.target.value)}>
          {projects.map((p) => <option key={p.id} value={p.id}>{p.name}</option>)}
        </select>
      </div>
      <div className="modal-actions">
        <Button variant="secondary" onClick={onCancel}>Cancel</Button>
        <Button variant="primary" disabled={!known} onClick={() => onContinue(chosen)}>Continue</Button>
      </div>
    </Modal>
  );
}
