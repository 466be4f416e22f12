import fs from "node:fs";
import path from "node:path";
import { describe, expect, it } from "vitest";
import { parseDeploymentSettings } from "../../deploymentSettings";
import { QUICK_GUIDE_URL, SURVEY_URL, USER_GUIDE_URL } from "@/lib/deployment";
import { repoRoot } from "./backendSources";

describe("the deployment's page addresses", () => {
  it("come from the build settings header into the page", () => {
    const header = fs.readFileSync(path.join(repoRoot, "lib/config/build_settings.h"), "utf8");
    const settings = parseDeploymentSettings(header);
    expect([QUICK_GUIDE_URL, USER_GUIDE_URL, SURVEY_URL]).toEqual([settings.quick_guide_url, settings.user_guide_url, settings.usage_survey_url]);
  });

  it.each([
    ["a missing address", 'inline constexpr std::string_view quick_guide_url = "https://a.example/g";', /no user_guide_url/],
    ["an address that is not https",
      'inline constexpr std::string_view quick_guide_url = "http://a.example/g";\\n' +
      'inline constexpr std::string_view user_guide_url = "https://a.example/m";\\n' +
      'inline constexpr std::string_view usage_survey_url = "https://a.example/s";', /quick_guide_url is not an https address/],
  ])("refuses %s", (_name, header, error) => {
    expect(() => parseDeploymentSettings(header.replace(/\\n/g, "\n"))).toThrow(error);
  });

  it("reads addresses written across lines", () => {
    const header = [
      "inline constexpr std::string_view quick_guide_url =", '    "https://a.example/g";',
      'inline constexpr std::string_view user_guide_url = "https://a.example/m";',
      'inline constexpr std::string_view usage_survey_url = "https://a.example/s";',
    ].join("\n");
    expect(parseDeploymentSettings(header)).toEqual({ quick_guide_url: "https://a.example/g", user_guide_url: "https://a.example/m", usage_survey_url: "https://a.example/s" });
  });
});
