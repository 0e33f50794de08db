// The running application's version, shown in the sidebar and the tray's "about".
// The build takes it from the desktop program's own project version.
export const APP_VERSION: string = __APP_VERSION__;
