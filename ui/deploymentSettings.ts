// The deployment's page addresses the window links to, read at build time from the one file that holds every
// deployment value of the program (lib/config/build_settings.h), so a deployment changes them in one place.
import fs from "node:fs";

export const DEPLOYMENT_KEYS = ["quick_guide_url", "user_guide_url", "usage_survey_url"] as const;
export type DeploymentSettings = Record<(typeof DEPLOYMENT_KEYS)[number], string>;

/** The settings named in `DEPLOYMENT_KEYS` from the text of build_settings.h; throws when one is missing or unsafe. */
export function parseDeploymentSettings(header: string): DeploymentSettings {
  const found: Record<string, string> = {};
  for (const m of header.matchAll(/inline\s+constexpr\s+std::string_view\s+(\w+)\s*=\s*"((?:[^"\\]|\\.)*)"\s*;/g)) found[m[1]] = m[2];
  const settings = {} as DeploymentSettings;
  for (const key of DEPLOYMENT_KEYS) {
    const value = found[key];
    if (value === undefined) throw new Error(`build_settings.h has no ${key}`);
    if (!/^https:\/\/[^\s"'<>]+$/.test(value)) throw new Error(`build_settings.h: ${key} is not an https address: ${value}`);
    settings[key] = value;
  }
  return settings;
}

export function readDeploymentSettings(headerPath: URL): DeploymentSettings {
  return parseDeploymentSettings(fs.readFileSync(headerPath, "utf8"));
}
