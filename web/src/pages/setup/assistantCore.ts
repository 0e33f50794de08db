// The setup assistant's ground: the state the view reads (messages, the
// current choices, the busy flag, the key field) kept in the script's store,
// which the view reads with useStore, the view's calls, and the steps every
// phase of the script uses (messages, logs, questions, the key field, the
// machine check, the device key). The script itself is in ./assistant.ts.
import { cmd, listen } from "../../bridge";
import type { TranslateFn } from "../../i18n";
import { openRechargePage } from "../../lib/ui";
import { createStore, type Store } from "../../store";
import {
  WIZARD_EVENT,
  balanceText,
  keepContextLines,
  keepLogLines,
  logLine,
  type Balance,
  type DeviceKeyRecord,
  type ProviderEntry,
  type StackDetect,
  type TestReply,
  type WizardLine,
} from "./model";

export type ChoiceTone = "gold" | "plain" | "default";

/** A text of the conversation, put into words in the language shown when it is drawn. */
export type Text = (t: TranslateFn) => string;

export interface Choice {
  label: Text;
  value: string;
  tone: ChoiceTone;
}

export interface LinkTest {
  label: Text;
  result: TestReply;
}

export type Message =
  | { id: number; kind: "user"; text: Text }
  | { id: number; kind: "bot"; text: Text }
  | { id: number; kind: "detect"; detect: StackDetect }
  | { id: number; kind: "log"; log: string[]; logDone: boolean; logOk: boolean }
  | { id: number; kind: "tests"; tests: LinkTest[]; balance: Balance | null };

/** A message before it gets its id. */
export type NewMessage = Message extends infer M ? (M extends Message ? Omit<M, "id"> : never) : never;

export interface KeyField {
  placeholder: Text;
  /** The link button under the field: its label and the address it opens. */
  link: { label: Text; url: string } | null;
}

export interface AssistantState {
  messages: Message[];
  choices: Choice[] | null;
  busy: boolean;
  keyField: KeyField | null;
  provider: ProviderEntry | null;
}

export interface AssistantOptions {
  /** A tool id, "all" or null. */
  preselect: string | null;
  /** The tools refresh, after each successful install and at the end. */
  onFinished?: () => void;
  /** Switches to the workspace; without it the wrap-up asks nothing. */
  onGoWorkspace?: () => void;
  /** Whether the machine is Windows (the environment tools and the Codex desktop app). */
  windows?: boolean;
  /** Opens an address in the browser. */
  openUrl?: (url: string) => Promise<void>;
  /** Opens the top-up page. */
  openRecharge?: (url: string | null) => Promise<void>;
  /** Waits; the desktop-app re-check waits between its looks. */
  sleep?: (ms: number) => Promise<void>;
}

/** Thrown through the script once the assistant is gone, so nothing runs on after it. */
export class Stopped extends Error {
  constructor() {
    super("stopped");
  }
}

export function errorText(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  return String(error);
}

export function asList(value: unknown): string[] {
  return Array.isArray(value) ? value.filter((v): v is string => typeof v === "string") : [];
}

export const defaultSleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

/** A button of a question: its label, the value a press records and its tone. */
export type MenuItem = [label: string, value: string, tone?: ChoiceTone];

/** The label of the answer with this value, for the echo. */
export function labelOf(menu: (t: TranslateFn) => MenuItem[], value: string): Text {
  return (t) => menu(t).find(([, v]) => v === value)?.[0] ?? value;
}

/** What the guide flow ended with. */
export type GuideEnd = "left" | "retry";

export abstract class AssistantCore {
  /** What the view draws; the view reads it with useStore. */
  readonly store: Store<AssistantState> = createStore<AssistantState>({
    messages: [],
    choices: null,
    busy: false,
    keyField: null,
    provider: null,
  });
  protected nextId = 1;
  protected stopped = false;
  protected unlisten: (() => void) | null = null;

  // Run context.
  protected detect: StackDetect | null = null;
  protected readonly installed = new Set<string>();
  protected provider: ProviderEntry | null = null;
  protected apiKey: string | null = null;
  protected deviceKey: DeviceKeyRecord | null = null;
  protected lastLines: string[] = [];
  protected choiceResolver: ((value: string) => void) | null = null;
  protected keyResolver: ((key: string) => void) | null = null;
  protected fillingLog: number | null = null;
  protected installAllThenConnect = false;

  protected readonly opts: AssistantOptions;
  protected readonly windows: boolean;
  protected readonly openUrl: (url: string) => Promise<void>;
  protected readonly openRecharge: (url: string | null) => Promise<void>;
  protected readonly sleep: (ms: number) => Promise<void>;

  constructor(opts: AssistantOptions) {
    this.opts = opts;
    this.windows = opts.windows ?? false;
    this.openUrl = opts.openUrl ?? (() => Promise.resolve());
    this.openRecharge = opts.openRecharge ?? ((url) => openRechargePage(url));
    this.sleep = opts.sleep ?? defaultSleep;
  }

  // ------------------------------------------------------------ view side

  /** A button press: records the value and lets the script go on. */
  choose(value: string): void {
    const resolve = this.choiceResolver;
    if (!resolve || this.stopped) return;
    this.choiceResolver = null;
    this.update({ choices: null });
    resolve(value);
  }

  /** The key field's submit: a text that is empty after trimming is ignored. */
  submitKey(text: string): void {
    const key = text.trim();
    const resolve = this.keyResolver;
    if (!resolve || key === "" || this.stopped) return;
    this.keyResolver = null;
    this.update({ keyField: null });
    resolve(key);
  }

  /** Starts the run once: follows the progress event, then runs the script. */
  async start(): Promise<void> {
    try {
      const unlisten = await listen<WizardLine>(WIZARD_EVENT, (e) => this.onWizard(e.payload));
      if (this.stopped) unlisten();
      else this.unlisten = unlisten;
      this.check();
      await this.run();
    } catch (e) {
      if (!(e instanceof Stopped)) throw e;
    } finally {
      this.update({ busy: false });
    }
  }

  /** Ends the run: the script stops at its next step and the event is dropped. */
  stop(): void {
    this.stopped = true;
    this.unlisten?.();
    this.unlisten = null;
  }

  // ------------------------------------------------------------ state

  protected update(patch: Partial<AssistantState>): void {
    if (this.stopped) return;
    this.store.set(patch);
  }

  protected check(): void {
    if (this.stopped) throw new Stopped();
  }

  protected push(message: NewMessage): number {
    this.check();
    const id = this.nextId++;
    this.update({ messages: [...this.store.get().messages, { ...message, id } as Message] });
    return id;
  }

  protected say(text: Text): void {
    this.push({ kind: "bot", text });
  }

  protected echo(text: Text): void {
    this.push({ kind: "user", text });
  }

  protected busy(on: boolean): void {
    this.update({ busy: on });
  }

  protected patchLog(id: number, change: (m: Extract<Message, { kind: "log" }>) => Partial<Message>): void {
    this.update({
      messages: this.store.get().messages.map((m) => (m.id === id && m.kind === "log" ? ({ ...m, ...change(m) } as Message) : m)),
    });
  }

  protected addLog(): number {
    const id = this.push({ kind: "log", log: [], logDone: false, logOk: false });
    this.fillingLog = id;
    return id;
  }

  protected finishLog(id: number, ok: boolean): void {
    this.patchLog(id, () => ({ logDone: true, logOk: ok }));
  }

  protected appendLog(id: number, line: string): void {
    this.patchLog(id, (m) => ({ log: keepLogLines([...m.log, line]) }));
  }

  protected onWizard(payload: WizardLine): void {
    if (this.stopped || !payload || typeof payload !== "object") return;
    const line = typeof payload.line === "string" ? payload.line : "";
    this.lastLines = keepContextLines([...this.lastLines, line]);
    if (this.fillingLog !== null) this.appendLog(this.fillingLog, logLine(payload.phase, line));
  }

  /** Awaits a command; once the assistant is gone, the script ends here. */
  protected async call<T>(p: Promise<T>): Promise<T> {
    try {
      return await p;
    } finally {
      this.check();
    }
  }

  /** Shows the buttons and waits for a press. */
  protected async ask(menu: (t: TranslateFn) => MenuItem[]): Promise<string> {
    this.check();
    const value = new Promise<string>((resolve) => {
      this.choiceResolver = resolve;
    });
    // The values and tones do not depend on the language; the labels are drawn in the one shown.
    const choices = menu((source) => source).map(([, v, tone], i) => ({
      label: (t: TranslateFn) => menu(t)[i]![0],
      value: v,
      tone: tone ?? "default",
    }));
    this.update({ busy: false, choices });
    const chosen = await value;
    this.check();
    return chosen;
  }

  /** Shows the key field and waits for a key. */
  protected async askKey(provider: ProviderEntry | null): Promise<string> {
    this.check();
    const cloud = provider?.builtin_recharge === true;
    const url = provider?.key_url ?? "";
    const field: KeyField = {
      placeholder: (t) => (provider?.key_hint ? provider.key_hint : t("粘贴 API Key")),
      link: url
        ? {
            label: (t) =>
              cloud
                ? t("打开zeplon云充值页（获取 / 充值 Key）")
                : t("去 {name} 申请 Key", { name: provider?.name ?? "" }),
            url,
          }
        : null,
    };
    const key = new Promise<string>((resolve) => {
      this.keyResolver = resolve;
    });
    this.update({ busy: false, keyField: field });
    const typed = await key;
    this.check();
    return typed;
  }

  /** Opens a link of the key field. */
  openLink(url: string): void {
    void this.openUrl(url).catch(() => {});
  }

  protected async detectStack(): Promise<StackDetect | null> {
    try {
      const d = await this.call(cmd.detect_stack<StackDetect>());
      if (d && typeof d === "object") this.detect = d;
      return d ?? null;
    } catch (e) {
      if (e instanceof Stopped) throw e;
      return null;
    }
  }

  /**
   * Waits for the device key to be charged: "去充值" opens the top-up page,
   * "查余额" asks the balance again (saying it arrived, or not yet). Gives the
   * charged record, or null when the user takes the third way out.
   */
  protected async untilCharged(
    device: DeviceKeyRecord,
    texts: {
      recharge: (t: TranslateFn) => string;
      arrived: (t: TranslateFn, bal: string) => string;
      notYet: (t: TranslateFn) => string;
      other: (t: TranslateFn) => string;
      otherEcho: (t: TranslateFn) => string;
    },
  ): Promise<DeviceKeyRecord | null> {
    for (;;) {
      const answer = await this.ask((t) => [
        [texts.recharge(t), "recharge", "gold"],
        [t("我已充值，查余额"), "check"],
        [texts.other(t), "other", "plain"],
      ]);
      if (answer === "recharge") {
        this.echo((t) => t("去充值"));
        await this.openRecharge(this.deviceKey?.recharge_url ?? device.recharge_url);
        this.check();
      } else if (answer === "check") {
        this.echo((t) => t("查余额"));
        const now = await this.deviceKeyRecord();
        if (now?.charged) {
          this.say((t) => texts.arrived(t, balanceText(now, t)));
          return now;
        }
        this.say(texts.notYet);
      } else {
        this.echo(texts.otherEcho);
        return null;
      }
    }
  }

  protected async deviceKeyRecord(): Promise<DeviceKeyRecord | null> {
    this.busy(true);
    try {
      const key = await this.call(cmd.get_device_key<DeviceKeyRecord | null>());
      this.deviceKey = key && typeof key.key === "string" ? key : null;
    } catch (e) {
      if (e instanceof Stopped) throw e;
      this.deviceKey = null;
    } finally {
      this.busy(false);
    }
    return this.deviceKey;
  }

  /** The script itself. */
  protected abstract run(): Promise<void>;
}
