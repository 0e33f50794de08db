// Start-up work of the update flow and of the cloud key, in one place: the
// root calls each once after mounting (the key and setup state again for every
// new setup run). The records these flows read are declared here in full.
import { cmd } from "../bridge";
import type { DeviceKey, SetupState, UpdateInfo } from "./types";

/** One entry of the change log. */
export interface VersionNote {
  version: string;
  date?: string | null;
  notes?: string | null;
}

/** The whole reply of `check_update`. */
export interface FullUpdateInfo extends UpdateInfo {
  current?: string;
  latest?: string | null;
  notes?: string | null;
  download_url?: string | null;
  history?: VersionNote[] | null;
  failed_attempts?: number | null;
  fail_reason?: string | null;
  installer_url?: string | null;
  /** False when no version source answered: `latest` is then only the running version, not known to be the newest. */
  checked?: boolean | null;
}

/** The balance of a key. */
export interface Balance {
  tokens?: number;
  cny?: number;
  text?: string | null;
}

/** The whole reply of `get_device_key`. */
export interface FullDeviceKey extends DeviceKey {
  key?: string;
  balance?: Balance | null;
  charged?: boolean;
}

/** The whole reply of `get_setup_state`. */
export interface FullSetupState extends SetupState {
  has_tool?: boolean;
  has_driver?: boolean;
  charged?: boolean;
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

/**
 * Starts checking for updates: once now, then every two hours. Each reply
 * replaces the information; a failure leaves the previous one. Returns the
 * function that stops the checks.
 */
/** How often the update information is asked for again while the page lives. */
const UPDATE_CHECK_MS = 7_200_000;

export function startUpdateCheck(setUpdateInfo: (info: UpdateInfo) => void): () => void {
  let stopped = false;
  const check = () => {
    void cmd
      .check_update<FullUpdateInfo>()
      .then((info) => {
        if (!stopped && isRecord(info)) setUpdateInfo(info);
      })
      .catch(() => {});
  };
  check();
  const timer = setInterval(check, UPDATE_CHECK_MS);
  return () => {
    stopped = true;
    clearInterval(timer);
  };
}

/** Loads the device's cloud key; a failure stores none. */
export function loadDeviceKey(setDeviceKey: (key: DeviceKey | null) => void): Promise<void> {
  return cmd
    .get_device_key<FullDeviceKey>()
    .then((key) => setDeviceKey(isRecord(key) ? key : null))
    .catch(() => setDeviceKey(null));
}

/** Loads the setup state; a failure keeps the previous value. */
export function loadSetupState(setSetupState: (state: SetupState) => void): Promise<void> {
  return cmd
    .get_setup_state<FullSetupState>()
    .then((state) => {
      if (isRecord(state)) setSetupState(state);
    })
    .catch(() => {});
}
