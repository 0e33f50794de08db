// The place at the bottom of the advanced page that holds the safe uninstall
// panel (`SafeUninstall`, props `onToast`: the footprint scan with its
// per-item removal and the full uninstall). Until that panel exists the place
// stays empty; mounting it here is the only change the page needs.
export interface SafeUninstallSlotProps {
  onToast: (text: string) => void;
}

export function SafeUninstallSlot(_props: SafeUninstallSlotProps) {
  return <div data-slot="safe-uninstall" hidden />;
}
