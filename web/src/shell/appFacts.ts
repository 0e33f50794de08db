// What the whole application shares about the machine, as the host reported
// it: the environment, the tool list, the driver, the device key, the setup
// state and the update on offer. One store per mounted root; the flows write
// to it through the setters, and every reader sees the same value.
import { createStore, type Store } from "../store";
import type { AppEnv, DeviceKey, DriverStatus, SetupState, ToolRecord, UpdateInfo } from "./types";

export interface AppFacts {
  env: AppEnv | null;
  /** The tools the user sees (hidden ones left out). */
  tools: ToolRecord[];
  openclawInstalled: boolean;
  driver: DriverStatus | null;
  deviceKey: DeviceKey | null;
  setupState: SetupState | null;
  updateInfo: UpdateInfo | null;
}

export interface AppFactsStore {
  store: Store<AppFacts>;
  setDeviceKey: (deviceKey: DeviceKey | null) => void;
  setSetupState: (setupState: SetupState) => void;
  setUpdateInfo: (updateInfo: UpdateInfo) => void;
}

export function createAppFacts(): AppFactsStore {
  const store = createStore<AppFacts>({
    env: null,
    tools: [],
    openclawInstalled: false,
    driver: null,
    deviceKey: null,
    setupState: null,
    updateInfo: null,
  });
  return {
    store,
    setDeviceKey: (deviceKey) => store.set({ deviceKey }),
    setSetupState: (setupState) => store.set({ setupState }),
    setUpdateInfo: (updateInfo) => store.set({ updateInfo }),
  };
}
