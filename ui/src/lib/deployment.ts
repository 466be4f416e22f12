// The deployment's page addresses, put in by the build from lib/config/build_settings.h (see deploymentSettings.ts).
declare const __LUMORA_DEPLOYMENT__: { quick_guide_url: string; user_guide_url: string; usage_survey_url: string };

export const QUICK_GUIDE_URL: string = __LUMORA_DEPLOYMENT__.quick_guide_url;
export const USER_GUIDE_URL: string = __LUMORA_DEPLOYMENT__.user_guide_url;
export const SURVEY_URL: string = __LUMORA_DEPLOYMENT__.usage_survey_url;
