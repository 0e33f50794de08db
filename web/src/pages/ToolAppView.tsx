import { PageFrame } from "../shell/PageFrame";

export interface ToolAppViewProps {
  /** The tool app's id, which is also its view id. */
  appId: string;
  /** The tool app's display name. */
  name: string;
  /** Whether the view is shown (the page stays mounted while hidden). */
  active: boolean;
  onToast: (text: string) => void;
}

export default function ToolAppView({ appId, name }: ToolAppViewProps) {
  return <PageFrame page={appId} title={name} />;
}
