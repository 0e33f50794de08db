// Start-up work of the update flow and of the cloud key, in one place: the
// root calls each once after mounting. The update check fills updateInfo, the
// key and setup-state loads fill deviceKey and setupState; each leaves its slot
// empty until its flow is wired here.
import type { DeviceKey, SetupState, UpdateInfo } from "./types";

/** Starts checking for updates; returns the function that stops the checks. */
export function startUpdateCheck(_setUpdateInfo: (info: UpdateInfo) => void): () => void {
  return () => {};
}

/** Loads the device's cloud key. */
export function loadDeviceKey(_setDeviceKey: (key: DeviceKey | null) => void): void {}

/** Loads the setup state. */
export function loadSetupState(_setSetupState: (state: SetupState) => void): void {}
