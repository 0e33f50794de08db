// "My Kavio": the name, owner, role and notes this machine's Kavio gives every
// AI, the named credentials (values never shown), the AI-facing manual
// (llms.txt / llms-full.txt) and the pointer that links it into the AI tools'
// global memory files.
import { IdCard } from "lucide-react";
import { useCallback, useEffect, useRef, useState } from "react";
import { cmd, invoke } from "../bridge";
import { useI18n, type TextVars } from "../i18n";
import { PageHeader } from "../shell/PageHeader";
import { errorText } from "../shell/events";
import { useLocalStore } from "../store";
import type { PageProps } from "../shell/types";
import { DiscoverySection, IdentityForm, ManualCard, ManualViewer, SecretsSection } from "./identity/sections";
import {
  EMPTY_FIELDS,
  fieldsOf,
  normalizeStatus,
  type IdentityFields,
  type IdentityStatus,
} from "./identity/types";
import "./identity/identity.css";

interface ManualText {
  text: string;
  full: boolean;
}

export default function Identity({ viewId, onToast }: PageProps) {
  const { t } = useI18n();
  const [status, setStatus] = useState<IdentityStatus | null>(null);
  const [loading, setLoading] = useState(true);
  const [busy, setBusy] = useState<string | null>(null);
  const [fields, setFields] = useState<IdentityFields>(EMPTY_FIELDS);
  // Whether the form holds edits; read at once by the reload, which keeps them.
  const [{ dirty }, dirtyStore] = useLocalStore(() => ({ dirty: false }));
  const [newName, setNewName] = useState("");
  const [hasValue, setHasValue] = useState(false);
  const [manual, setManual] = useState<ManualText | null>(null);

  const valueRef = useRef<HTMLInputElement | null>(null);
  const latest = useRef({ t, onToast });
  latest.current = { t, onToast };
  const say = useCallback((source: string, vars?: TextVars) => {
    latest.current.onToast(latest.current.t(source, vars));
  }, []);

  const markDirty = (next: boolean) => dirtyStore.set({ dirty: next });

  // One operation's marker; a later operation's marker is never cleared by an earlier one ending.
  const run = useCallback(async (marker: string, body: () => Promise<void>) => {
    setBusy(marker);
    try {
      await body();
    } finally {
      setBusy((current) => (current === marker ? null : current));
    }
  }, []);

  const load = useCallback(
    async (fill: boolean) => {
      setLoading(true);
      try {
        const next = normalizeStatus(await cmd.identity_status());
        setStatus(next);
        if (next.error !== null) say("读取身份失败: {e}", { e: next.error });
        else if (fill && !dirtyStore.get().dirty) setFields(fieldsOf(next.identity));
      } catch (e) {
        say("读取身份失败: {e}", { e: errorText(e) });
      } finally {
        setLoading(false);
      }
    },
    [say],
  );

  useEffect(() => {
    void load(true);
  }, [load]);

  const edit = (key: keyof IdentityFields, value: string) => {
    setFields((f) => ({ ...f, [key]: value }));
    markDirty(true);
  };

  const save = () =>
    run("save", async () => {
      try {
        await cmd.save_identity({
          patch: { name: fields.name, owner: fields.owner, role: fields.role, notes: fields.notes },
        });
        markDirty(false);
        say("已保存，说明书同步更新了");
        await load(false);
      } catch (e) {
        say("保存失败: {e}", { e: errorText(e) });
      }
    });

  const publish = () =>
    run("publish", async () => {
      try {
        await cmd.publish_identity();
        say("说明书已重新生成");
        await load(false);
      } catch (e) {
        say("生成失败: {e}", { e: errorText(e) });
      }
    });

  const clearSecretInputs = () => {
    setNewName("");
    if (valueRef.current) valueRef.current.value = "";
    setHasValue(false);
  };

  const setSecret = (name: string, value: string) => {
    if (name.trim() === "") return;
    void run("secret:" + name, async () => {
      try {
        await cmd.set_identity_secret({ name, value });
        clearSecretInputs();
        say(value !== "" ? "凭据已保存（值只存本机，不进说明书）" : "凭据已删除");
        await load(false);
      } catch (e) {
        say("操作失败: {e}", { e: errorText(e) });
      }
    });
  };

  const link = (linked: boolean, targets: string[]) =>
    run("link", async () => {
      try {
        await cmd.link_identity({ linked, targets });
        say(linked ? "挂上了 —— 那些 AI 下次开会话就知道有个 Kavio 能用" : "已撤销，你自己的内容原样没动");
        await load(false);
      } catch (e) {
        say("操作失败: {e}", { e: errorText(e) });
      }
    });

  const read = async (full: boolean) => {
    try {
      const text = await cmd.read_llms_doc<unknown>({ full });
      setManual({ text: typeof text === "string" ? text : "", full });
    } catch (e) {
      say("读不到说明书，先点「生成说明书」: {e}", { e: errorText(e) });
    }
  };

  const openDir = () => {
    invoke("open_install_dir").catch(() => {});
  };

  return (
    <section data-page={viewId} className="col idp-page">
      <PageHeader
        icon={<IdCard size={22} />}
        title="我的 Kavio"
        subtitle="给这台机器上的 Kavio 起个名字、定个职责，并生成一份「给 AI 看的说明书」—— 让客户自己装的 Claude Code、Codex 或任何别家 AI，都能发现并调用它。"
      />

      {loading && status === null ? (
        <div className="row text-sm text-ink-3 idp-loading">
          <span className="spinner" />
          {t("读取中…")}
        </div>
      ) : null}

      {status !== null || !loading ? (
        <>
          <ManualCard
            status={status}
            publishing={busy === "publish"}
            onPublish={() => void publish()}
            onRead={(full) => void read(full)}
            onOpenDir={openDir}
          />
          <DiscoverySection
            rows={status?.discovery ?? []}
            linkedCount={status?.linkedCount ?? 0}
            linking={busy === "link"}
            onLink={(linked, targets) => void link(linked, targets)}
          />
          <IdentityForm fields={fields} dirty={dirty} saving={busy === "save"} onEdit={edit} onSave={() => void save()} />
          <SecretsSection
            secrets={status?.secrets ?? []}
            busy={busy}
            newName={newName}
            hasValue={hasValue}
            valueRef={valueRef}
            onNewName={setNewName}
            onValueInput={(v) => setHasValue(v.trim() !== "")}
            onAdd={() => setSecret(newName.trim(), valueRef.current?.value ?? "")}
            onDelete={(name) => setSecret(name, "")}
          />
          {manual !== null ? (
            <ManualViewer text={manual.text} full={manual.full} onClose={() => setManual(null)} />
          ) : null}
        </>
      ) : null}
    </section>
  );
}
