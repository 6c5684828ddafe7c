// The box shown in place of cards: an empty view, or a catalogue that failed to load.
import type { ReactNode } from "react";

interface EmptyStateProps {
  title: string;
  hint: string;
  children?: ReactNode;
}

export default function EmptyState({ title, hint, children }: EmptyStateProps) {
  return (
    <div className="empty-state">
      <div className="empty-state-title">{title}</div>
      <div className="empty-state-hint">{hint}</div>
      {children}
    </div>
  );
}
