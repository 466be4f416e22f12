/** A OneDrive `remote_path` as the user knows it: without the drive's "/drive/root:" prefix. */
export const drivePath = (path: string | null | undefined) => (path ? path.replace(/^\/drive\/root:/, "") || "/" : "");

/** A cited file's path as shown: a OneDrive file's as "OneDrive/{its folders}/{name}", any other as it is. */
export const shownCitedPath = (path: string) => (path.startsWith("OneDrive:") ? `OneDrive${drivePath(path.slice("OneDrive:".length))}` : path);
