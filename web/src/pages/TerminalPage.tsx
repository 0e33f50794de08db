import { PageFrame } from "../shell/PageFrame";

export interface TerminalPageProps {
  /** Whether the view is shown (the page stays mounted while hidden). */
  active: boolean;
  /** A command line to run once, or null. */
  pendingCmd: string | null;
  /** Called once the page has taken the pending command. */
  onConsumedCmd: () => void;
}

export default function TerminalPage(_props: TerminalPageProps) {
  return <PageFrame page="terminal" title="终端" />;
}
