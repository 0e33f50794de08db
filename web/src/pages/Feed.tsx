import { PageFrame } from "../shell/PageFrame";

export interface FeedProps {
  viewId: string;
  /** The feed file to read, e.g. "whats-new.json". */
  slug: string;
  title: string;
  subtitle: string;
}

export default function Feed({ viewId, title, subtitle }: FeedProps) {
  return <PageFrame page={viewId} title={title} subtitle={subtitle} />;
}
