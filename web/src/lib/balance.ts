// What a reply of get_device_key says of the cloud balance. The back end
// answers `balance: null` when it could not read one (the cloud did not
// answer): that says nothing of the balance, so it is never shown as empty.

export type BalanceState = "charged" | "empty" | "unread";

export function balanceState(key: { charged?: boolean; balance?: unknown } | null | undefined): BalanceState {
  if (key?.charged === true) return "charged";
  return key?.balance ? "empty" : "unread";
}

/** What the pages say of a balance that could not be read, with the way to try again. */
export const UNREAD_BALANCE_TEXT = "连不上zeplon云，余额暂时查不到，稍后点刷新再看";
