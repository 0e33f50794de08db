/** Set by the build from the desktop program's project version. */
declare const __APP_VERSION__: string;
