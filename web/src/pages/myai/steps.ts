// The getting-started card's three steps and which one is current.
import type { FullDeviceKey, FullSetupState } from "../../shell/startupFlows";

export interface StepState {
  done: [boolean, boolean, boolean];
  /** Index of the first step not done, or null when all are done. */
  current: number | null;
}

export function gettingStarted(
  hasMainTool: boolean,
  setupState: FullSetupState | null,
  deviceKey: FullDeviceKey | null,
): StepState {
  const done: [boolean, boolean, boolean] = [
    hasMainTool,
    Boolean(setupState?.has_driver),
    Boolean(setupState?.charged || deviceKey?.charged),
  ];
  const index = done.indexOf(false);
  return { done, current: index < 0 ? null : index };
}
