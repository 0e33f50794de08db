import { PageFrame } from "../shell/PageFrame";

export interface QuillbenchProps {
  openedDir: string | null;
  homeDir: string | null;
  onToast: (text: string) => void;
  onGoManage: () => void;
}

export default function Quillbench(_props: QuillbenchProps) {
  return <PageFrame page="workbench" title="Quillbench" />;
}
