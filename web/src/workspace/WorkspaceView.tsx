// The "Kavio-Workspace" view: the session sidebar, one built-in chat panel
// per session (all kept mounted), the expert gallery and the automations.
import { useCallback, useEffect, useRef, useState } from "react";
import { cmd } from "../bridge";
import { AutomationsView } from "../automation/AutomationsView";
import { failedCount, type AutomationList } from "../automation/model";
import { BuiltinChatPanel } from "../chat/BuiltinChatPanel";
import { ExpertGallery } from "../experts/ExpertGallery";
import { findExpert, type Expert } from "../experts/catalog";
import { useI18n } from "../i18n";
import { WorkbenchProvider, useWorkbench } from "./WorkbenchProvider";
import { WorkspaceSidebar, type WorkspaceMode } from "./WorkspaceSidebar";
import "./workspace.css";

export interface WorkspaceViewProps {
  pendingExpert: { id: string } | null;
  onExpertTaken: () => void;
  onToast: (text: string) => void;
  onInstallClaude?: () => void;
}

async function homeFolder(): Promise<string> {
  try {
    const env = await cmd.get_env<{ home_dir?: string | null }>();
    return env?.home_dir ?? "";
  } catch {
    return "";
  }
}

function Workspace({ pendingExpert, onExpertTaken, onToast, onInstallClaude }: WorkspaceViewProps) {
  const { t } = useI18n();
  const wb = useWorkbench();
  const { tasks, activeId, loaded } = wb.state;
  const [view, setView] = useState<WorkspaceMode>("chat");
  const [failed, setFailed] = useState(0);
  const seeded = useRef(false);

  useEffect(() => {
    const fetchBadge = () =>
      cmd.list_automations<AutomationList>()
        .then((r) => setFailed(failedCount(r)))
        .catch(() => {});
    void fetchBadge();
    const timer = setInterval(fetchBadge, 60_000);
    return () => clearInterval(timer);
  }, [view]);

  useEffect(() => {
    if (!loaded || tasks.length > 0 || seeded.current) return;
    seeded.current = true;
    void homeFolder().then((home) => (home ? wb.addTask(home, "manual", true) : undefined));
  }, [loaded, tasks.length, wb]);

  const summon = useCallback(
    async (expert: Expert) => {
      const home = await homeFolder();
      await wb.addExpertTask({ id: expert.id, name: expert.name }, home || ".");
      cmd.install_skill_pack().catch(() => {});
      setView("chat");
    },
    [wb],
  );

  const taken = useRef<unknown>(null);
  useEffect(() => {
    if (!loaded || !pendingExpert || taken.current === pendingExpert) return;
    taken.current = pendingExpert;
    const expert = findExpert(pendingExpert.id);
    onExpertTaken();
    if (expert) void summon(expert);
  }, [loaded, pendingExpert, onExpertTaken, summon]);

  return (
    <div className="ws-view" data-page="chat">
      <WorkspaceSidebar view={view} onView={setView} badges={{ automation: failed }} />
      <div className="ws-content">
        {view === "experts" ? (
          <div className="ws-scroll">
            <h2>{t("AI 专家")}</h2>
            <p className="ws-muted">{t("挑一个专家 → 当场在这个工作台开一个绑好它的会话，直接干活出成果")}</p>
            <ExpertGallery dense summon={(e) => void summon(e)} />
          </div>
        ) : null}
        {view === "automation" ? (
          <div className="ws-scroll">
            <AutomationsView onToast={onToast} />
          </div>
        ) : null}
        {tasks.length === 0 && view === "chat" ? (
          <div className="bc-empty">{t("左侧「新建项目」选个文件夹，开始干活")}</div>
        ) : null}
        {tasks.map((task) => (
          <div key={task.id} className="ws-session" hidden={view !== "chat" || task.id !== activeId} data-session-panel={task.id}>
            <BuiltinChatPanel
              sessionId={task.id}
              initialWorkspace={task.dir}
              expert={findExpert(task.expert)}
              name={task.name}
              onToast={onToast}
              onInstallClaude={onInstallClaude}
              onStatus={(s) => wb.setTaskStatus(task.id, s)}
            />
          </div>
        ))}
      </div>
    </div>
  );
}

export function WorkspaceView(props: WorkspaceViewProps) {
  return (
    <WorkbenchProvider>
      <Workspace {...props} />
    </WorkbenchProvider>
  );
}
