// What the AI settings page shows, loaded from the back end: the provider
// list (with the removed and the addable ones), the driver status of every AI
// tool, the device key, the cloud usage trend and the local usage of the
// days chosen.
import { useCallback, useEffect, useRef, useState } from "react";
import { cmd } from "../../bridge";
import { useLocalStore } from "../../store";
import {
  toDeviceKey,
  toDriver,
  toIds,
  toLocalUsage,
  toProviders,
  toTrend,
  type DeviceKeyInfo,
  type DriverInfo,
  type LocalUsage,
  type Provider,
  type UsageTrend,
} from "./types";

const TREND_DAYS = 14;

export function useManagerData(onDeviceKeyChange: ((key: DeviceKeyInfo) => void) | undefined) {
  const [providers, setProviders] = useState<Provider[]>([]);
  const [hidden, setHidden] = useState<string[]>([]);
  const [addable, setAddable] = useState<Provider[]>([]);
  const [driver, setDriver] = useState<DriverInfo | null>(null);
  const [deviceKey, setDeviceKey] = useState<DeviceKeyInfo | null>(null);
  const [trend, setTrend] = useState<UsageTrend | null>(null);
  const [usage, setUsage] = useState<LocalUsage | null>(null);
  // Read by the loaders, which must see a new choice at once.
  const [{ usageDays }, daysStore] = useLocalStore(() => ({ usageDays: 30 }));
  const alive = useRef(true);
  const latest = useRef({ onDeviceKeyChange });
  latest.current = { onDeviceKeyChange };

  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  const load = useCallback(async () => {
    const [list, status, nextTrend, hiddenIds, addableList] = await Promise.all([
      cmd.list_providers().then(toProviders, () => []),
      cmd.get_driver_status().then(toDriver, () => null),
      cmd.get_usage_trend({ days: TREND_DAYS }).then(toTrend, () => null),
      cmd.hidden_providers().then(toIds, () => []),
      cmd.addable_providers().then(toProviders, () => []),
    ]);
    if (!alive.current) return;
    setProviders(list);
    setDriver(status);
    setTrend(nextTrend);
    setHidden(hiddenIds);
    setAddable(addableList);
  }, []);

  const loadUsage = useCallback(async (days?: number) => {
    try {
      const reply = toLocalUsage(await cmd.query_local_usage({ days: days ?? daysStore.get().usageDays }));
      if (alive.current) setUsage(reply);
    } catch {
      // no usage: the spending part stays hidden
    }
  }, []);

  const loadTrend = useCallback(async () => {
    try {
      const next = toTrend(await cmd.get_usage_trend({ days: TREND_DAYS }));
      if (alive.current && next) setTrend(next);
    } catch {
      // the chart keeps what it has
    }
  }, []);

  /** Loads the device key and hands it on; null for a reply that is no record, rejected as the command is. */
  const loadDeviceKey = useCallback(async () => {
    const key = toDeviceKey(await cmd.get_device_key());
    if (key && alive.current) {
      setDeviceKey(key);
      latest.current.onDeviceKeyChange?.(key);
    }
    return key;
  }, []);

  useEffect(() => {
    void load();
    void (async () => {
      if (await loadDeviceKey().catch(() => null)) void loadTrend();
      // The local usage comes from this machine's session logs, so it is
      // loaded whether or not the cloud answered for the key.
      void loadUsage();
    })();
  }, [load, loadDeviceKey, loadTrend, loadUsage]);

  const changeDays = (next: number) => {
    daysStore.set({ usageDays: next });
    void loadUsage(next);
  };

  return {
    providers,
    setProviders,
    hidden,
    addable,
    driver,
    deviceKey,
    trend,
    usage,
    usageDays,
    changeDays,
    load,
    loadUsage,
    loadTrend,
    loadDeviceKey,
  };
}
