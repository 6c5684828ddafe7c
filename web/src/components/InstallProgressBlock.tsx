// The phase, the bytes so far and a bar, while an install runs.
import type { InstallProgress } from "../bridge/types";
import { phaseLabel, progressPercent, progressText } from "./pluginDisplay";

export default function InstallProgressBlock({ progress }: { progress: InstallProgress }) {
  return (
    <div>
      <div className="progress-row">
        <span>{phaseLabel(progress.phase)}</span>
        <span>{progressText(progress)}</span>
      </div>
      <div className="progress-bar">
        <div className="progress-bar-fill" style={{ width: `${progressPercent(progress)}%` }} />
      </div>
    </div>
  );
}
