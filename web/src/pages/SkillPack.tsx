import { PageFrame } from "../shell/PageFrame";
import type { PageProps } from "../shell/types";

export default function SkillPack({ viewId }: PageProps) {
  return <PageFrame page={viewId} title="AI 技能 / 上手" />;
}
