import { PageFrame } from "../shell/PageFrame";

export interface SkillsProps {
  /** Switches to the AI tools home. */
  onGoMyAI: () => void;
}

// Shown below the skill pack panel in the skills view, which marks the view's root.
export default function Skills(_props: SkillsProps) {
  return <PageFrame title="技能市场" />;
}
