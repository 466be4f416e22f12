// The desktop framework's operations the shell uses: the window, the running version and the default browser.
import { invoke } from "./bridge";

const win = (op: string) => invoke(`plugin:window|${op}`, { label: "main" });

export const desktop = {
  show: () => win("show"),
  setFocus: () => win("set_focus"),
  center: () => win("center"),
  minimize: () => win("minimize"),
  maximize: () => win("maximize"),
  unmaximize: () => win("unmaximize"),
  close: () => win("close"),
  isMaximized: () => win("is_maximized") as Promise<boolean>,
  isFocused: () => win("is_focused") as Promise<boolean>,
  version: () => invoke<string>("plugin:app|version"),
  openUrl: (url: string) => invoke("plugin:opener|open_url", { url }),
};
