// Why a provider's switch is not offered (switchBlockedText), beside its
// disabled button: on AI settings and in every tool page's driver panel,
// which load apart, so it is styled by the shared utility classes only.

export function SwitchBlocked({ reason }: { reason: string | undefined }) {
  if (!reason) return null;
  return (
    <span className="text-xs text-ink-3" data-testid="switch-blocked">
      {reason}
    </span>
  );
}
