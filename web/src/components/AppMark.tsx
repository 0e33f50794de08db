// The application's mark: a rounded square with an accent "K" and a spark.
export function AppMark({ size = 24, className }: { size?: number; className?: string }) {
  return (
    <svg
      width={size}
      height={size}
      viewBox="0 0 24 24"
      className={className}
      role="img"
      aria-label="Kavio"
    >
      <rect x="0.75" y="0.75" width="22.5" height="22.5" rx="6" fill="rgb(var(--bg-2))" stroke="rgb(var(--bg-4))" strokeWidth="1.5" />
      <g fill="none" stroke="rgb(var(--accent))" strokeWidth="2" strokeLinecap="round" strokeLinejoin="round">
        <path d="M8 6.5v11" />
        <path d="M15.5 6.5 8.5 12.5l7 5" />
        <path d="M17.5 5.5v2M16.5 6.5h2" strokeWidth="1.4" />
      </g>
    </svg>
  );
}
